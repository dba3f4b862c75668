// Parse from memory and print to a string, the two operations the library needs
// beyond TinyXML. Internal: not exported, so a host whose XML library carries
// functions of the same names keeps its own.
#pragma once

#include <string>
#include <tinyxml.h>

// Parses a zero-terminated text into doc. True when a document was parsed without error.
bool LoadMem(TiXmlDocument& doc, const char* text, TiXmlEncoding encoding = TIXML_ENCODING_UTF8);

// Loads a whole file and parses it with LoadMem.
bool LoadXmlFile(TiXmlDocument& doc, const char* path, TiXmlEncoding encoding = TIXML_ENCODING_UTF8);

// The whole document printed as text.
std::string getXmlString(const TiXmlDocument& doc);
