// Internal: the trimming and the factory values on the TinyXML document alone.
#pragma once

#include <string>

#include "SensorTypes.h"

struct ModuleConfig;

// getDnaStyle and getFctData on the TinyXML document alone, the
// reference that the fast reader must match byte for byte.
int getDnaStyleTinyXml(int p_channelID, const char* szStyle, std::string& strDnaStyle, bool p_bShowWDRFalg,
                       bool p_bShowLDCFlag);
int getFctDataTinyXml(int p_channelID, char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum,
                      bool p_bShowWDRFalg, bool p_bShowLDCFlag);

// mergeStyle on TinyXML documents alone, the reference of the merge on the
// fast reader; and whether mergeStyle takes the fast reader for these texts.
int mergeStyleTinyXml(int p_nChannelID, ModuleConfig* p_pModuleConfig, char** ui_style,
                      char* ui_styleDiversity);
bool mergeTakesFlatPath(const char* szStyle, const char* szDiversity);
