// The host's two additions to TinyXML: parse from memory, print to a string.
#pragma once

#include <string>
#include <tinyxml.h>

#include "SensorTypes.h"

// Parses a zero-terminated text into doc. True when a document was parsed without error.
SENSOR_API bool LoadMem(TiXmlDocument& doc, const char* text, TiXmlEncoding encoding = TIXML_ENCODING_UTF8);

// Loads a whole file and parses it with LoadMem.
SENSOR_API bool LoadXmlFile(TiXmlDocument& doc, const char* path, TiXmlEncoding encoding = TIXML_ENCODING_UTF8);

// The whole document printed as text.
SENSOR_API std::string getXmlString(const TiXmlDocument& doc);
