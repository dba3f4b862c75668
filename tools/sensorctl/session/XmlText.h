// TinyXML from and to text, for the tool's own documents.
#pragma once

#include <string>
#include <tinyxml.h>

// Parses `xml` from a copy padded with zero bytes: the parser can read a few
// bytes past a text that ends inside a multi-byte character. False on a
// parse error.
bool parsePaddedXml(TiXmlDocument& doc, const std::string& xml);

// The document printed as TinyXML prints it.
std::string xmlText(const TiXmlDocument& doc);
