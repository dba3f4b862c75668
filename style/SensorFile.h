// Scheme files, the version stamp, whole-file helpers and the style engine.
#pragma once

#include <string>
#include <tinyxml.h>

#include "ia_interface.h"
#include "SensorTypes.h"

struct ModuleConfig;

// Files
SENSOR_API INT64 getFileLen(const char* file_name);
SENSOR_API int loadFromFile(const char* file_name, char* data, INT64 file_len);
SENSOR_API int saveToFile(char* file_name, char* data, INT64 file_len);
SENSOR_API int keyValFromFile(char* file_name, KeyVal* p_pKeyVal, u32 p_nKeyValNum);
SENSOR_API int keyValToFile(char* file_name, KeyVal* p_pKeyVal, u32 p_nKeyValSum);
SENSOR_API int getVersion(u32* p_pnVersion);
SENSOR_API int setVersion(u32 p_nVersion);
// Internal: a whole file read into a new zero-terminated text (delete[]).
// nRead is the length, or -1 when the file is missing or could not be read
// whole (the text is then empty).
char* loadWholeText(const char* file_name, int& nRead);
// Internal: the version stamp; Failed also for a stamp that is not 4 bytes.
enum class StoredRead;
StoredRead readVersionStamp(u32& p_nVersion);
// Internal: sets a row that already holds values from the records of a scheme
// file (up to SENSOR_FCT_CAPACITY), by key, so a short file or one of another
// layout leaves the row's keys and order intact. Returns the number of
// records whose keys the row lacks.
u32 schemeRowFromBytes(const std::string& p_strBytes, KeyVal* p_pRow, u32 p_nCount);
// Internal: writes a scheme row over its file. Records of the file whose keys
// the row lacks follow the row's, in the file's order, within
// SENSOR_FCT_CAPACITY records. A file that exists but cannot be read, or that
// the row was not read from (p_bKeepAside), is first renamed to
// "<name>.unreadable" (".unreadable.N" when taken). SNS_SUCCESS or -1.
int schemeRowToFile(const std::string& p_strName, const KeyVal* p_pRow, u32 p_nCount, bool p_bKeepAside);

// Diversity merge
SENSOR_API int getDetailFieldTou32(const char* p_szDetail, const char* p_szField, u32* p_pnVal);
SENSOR_API int getDetailFieldToStr(const char* p_szDetail, const char* p_szField, char* p_szVal);
SENSOR_API int updateStyleTab(TiXmlDocument* doc_style, const char* p_szOperate, const char* p_szTabKey,
                              const TiXmlElement* p_pNewTab);
SENSOR_API int mergeStyle(int p_nChannelID, ModuleConfig* p_pModuleConfig, char** ui_style,
                          char* ui_styleDiversity);

// Capability-driven style
SENSOR_API int getDnaStyle(int p_channelID, const char* szStyle, std::string& strDnaStyle,
                           bool p_bShowWDRFalg, bool p_bShowLDCFlag);
SENSOR_API int doDnaStyle(TiXmlElement* p_pElement, int p_nCmd, const ia_dynamic_params_attr_st* p_pParam);
SENSOR_API int doCustomizeStyle(TiXmlElement* p_pElement, int p_nCmd, ia_dynamic_params_attr_st* p_pParam);
SENSOR_API int getNodebyCmdId(TiXmlElement* p_pElement, int p_nCmd, TiXmlElement*& p_pNode);
SENSOR_API int getDnaValbyCmdId(TiXmlElement* p_pElement, int p_nCmd, int& p_nVal);
SENSOR_API int DeleteNode(TiXmlElement* p_pRoot, TiXmlElement* p_pNode);
SENSOR_API int ModifyNodebyCmdId(TiXmlElement* p_pElement, int p_nCmd);

// Factory values
SENSOR_API int getFctData(int p_channelID, char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum,
                          bool p_bShowWDRFalg, bool p_bShowLDCFlag);
SENSOR_API int style2KeyVal(TiXmlElement* p_pElement, KeyVal* p_pKeyVal, u32* p_pnKeyValNum);

// Internal: getDnaStyle and getFctData on the TinyXML document alone, the
// reference that the fast reader must match byte for byte.
int getDnaStyleTinyXml(int p_channelID, const char* szStyle, std::string& strDnaStyle, bool p_bShowWDRFalg,
                       bool p_bShowLDCFlag);
int getFctDataTinyXml(int p_channelID, char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum,
                      bool p_bShowWDRFalg, bool p_bShowLDCFlag);

// Factory collection capacity (the key-command table's).
#define SENSOR_FCT_CAPACITY 170
