// Internal: the trimming and the factory values on the TinyXML document alone.
#pragma once

#include <string>

#include "SensorTypes.h"

// getDnaStyle and getFctData on the TinyXML document alone, the
// reference that the fast reader must match byte for byte.
int getDnaStyleTinyXml(int p_channelID, const char* szStyle, std::string& strDnaStyle, bool p_bShowWDRFalg,
                       bool p_bShowLDCFlag);
int getFctDataTinyXml(int p_channelID, char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum,
                      bool p_bShowWDRFalg, bool p_bShowLDCFlag);
