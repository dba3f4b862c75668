// STUB: replaced by the real implementation.
#include "XmlExt.h"

bool LoadMem(TiXmlDocument& doc, const char* text, TiXmlEncoding encoding) {
    doc.Parse(text, nullptr, encoding);
    return !doc.Error();
}

bool LoadXmlFile(TiXmlDocument& doc, const char* path, TiXmlEncoding encoding) {
    return doc.LoadFile(path, encoding);
}

std::string getXmlString(const TiXmlDocument& doc) {
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}
