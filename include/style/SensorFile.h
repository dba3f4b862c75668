// The style engine: diversity merge, capability trimming, factory values.
// The scheme-file helpers come with it (SchemeFiles.h).
#pragma once

#include <string>
#include <tinyxml.h>

#include "SchemeFiles.h"
#include "ia_interface.h"
#include "SensorTypes.h"

// Declares the style functions in three groups: merging works on style text and whole documents,
// trimming on TinyXML elements picked by command id, and factory values come out as KeyVal
// records. The forward declaration is enough here because the module configuration is passed by
// pointer only.
struct ModuleConfig;

// Diversity merge
SENSOR_API int getDetailFieldTou32(const char* p_szDetail, const char* p_szField, u32* p_pnVal);
// Copies at most 9 bytes and adds no terminating zero, so the caller passes a zeroed buffer of 10.
// From "(mode=12)" the field "mode" gives "12"; without a match it returns -1 and leaves the
// buffer alone.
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
