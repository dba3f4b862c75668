// Internal: the trimming as the factory values take it.
#pragma once

#include <string>

class FlatStyle;

// Queries the command list and trims the style: on `flat` when it reads the
// text (true; nothing is printed yet), else (or without `flat`) on a TinyXML
// document printed into `out`.
bool trimmedStyle(int p_channelID, const char* szStyle, bool p_bShowWDRFalg, bool p_bShowLDCFlag,
                  FlatStyle* flat, std::string& out);
