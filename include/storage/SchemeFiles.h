// Scheme files, the version stamp and the whole-file helpers.
#pragma once

#include "SensorTypes.h"

SENSOR_API INT64 getFileLen(const char* file_name);
SENSOR_API int loadFromFile(const char* file_name, char* data, INT64 file_len);
SENSOR_API int saveToFile(char* file_name, char* data, INT64 file_len);
SENSOR_API int keyValFromFile(char* file_name, KeyVal* p_pKeyVal, u32 p_nKeyValNum);
SENSOR_API int keyValToFile(char* file_name, KeyVal* p_pKeyVal, u32 p_nKeyValSum);
SENSOR_API int getVersion(u32* p_pnVersion);
SENSOR_API int setVersion(u32 p_nVersion);

// Records a scheme row holds at most: the factory collection capacity, and the
// key-command table's (SENSOR_KEYCMD_CAPACITY of ISensorController.h).
#define SENSOR_FCT_CAPACITY 170
