/*
 * Clears the caller's document before parsing into it, and prints through a TiXmlPrinter visitor
 * into a string.
 */
#include "XmlText.h"

bool parsePaddedXml(TiXmlDocument& doc, const std::string& xml) {
    doc.Clear();
    std::string padded = xml;
    padded.append(8, '\0');
    doc.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !doc.Error();
}

std::string xmlText(const TiXmlDocument& doc) {
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}
