// Internal helpers of the file layer, for the library's other layers.
#pragma once

#include "SensorTypes.h"

// saveToFile, synced or not (`durable`); reports as saveToFile.
int saveToFile(char* file_name, char* data, INT64 file_len, bool durable);
