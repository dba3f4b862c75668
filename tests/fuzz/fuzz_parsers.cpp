// The parsers alone, without a controller call per input: pair texts, id
// lists and XML documents (parse from memory, the factory records, print and
// parse again).
//
// Input: a selector byte, then the text.
//   selector % 3 == 0: pair text; 1: id list; 2: XML document
#include <tinyxml.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SensorFile.h"
#include "XmlExt.h"

using namespace fuzzsupport;

namespace {

ISensorController* g_pIdParser = nullptr;

void checkIdList(const std::string& text) {
    std::vector<std::string> ids;
    if (g_pIdParser->parseSensorParameter(text, ids)) {
        require(text.front() == '(' && text.back() == ')' && text.find(')') == text.size() - 1,
                "an accepted id list is bracketed with one ')'");
        require(!ids.empty(), "an accepted id list has ids");
    }
}

u32 factoryRecords(const TiXmlDocument& doc, KeyVal* table) {
    u32 count = 0;
    style2KeyVal(const_cast<TiXmlElement*>(doc.RootElement()), table, &count);
    return count;
}

void checkXml(const std::string& text) {
    TiXmlDocument doc;
    if (!LoadMem(doc, text.c_str(), TIXML_ENCODING_UTF8))
        return;
    KeyVal table[SENSOR_FCT_CAPACITY];
    const u32 count = factoryRecords(doc, table);
    require(count <= SENSOR_FCT_CAPACITY, "factory values stay within the table");
    // A printed root element that parses again gives the same records. (TinyXML
    // reads more than it prints back: a declaration with quotes or an entity
    // in a value, an attribute name with bytes outside ASCII, an unquoted
    // value; such a text prints as one that does not parse, or parses to
    // another tree. Left to the XML library.)
    if (doc.RootElement() == nullptr)
        return;
    TiXmlPrinter printer;
    doc.RootElement()->Accept(&printer);
    TiXmlDocument again;
    if (!LoadMem(again, printer.CStr(), TIXML_ENCODING_UTF8) || again.RootElement() == nullptr)
        return;
    // Only where the text parses back to the same tree: it prints the same.
    TiXmlPrinter printerAgain;
    again.RootElement()->Accept(&printerAgain);
    if (printerAgain.Str() != printer.Str())
        return;
    KeyVal tableAgain[SENSOR_FCT_CAPACITY];
    require(factoryRecords(again, tableAgain) == count, "printing keeps the factory records");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeRoot();
    // parseSensorParameter reads no state; a bare controller is enough.
    g_pIdParser = new ISensorController();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t selector = in.byte();
    const std::string text = in.rest();
    switch (selector % 3) {
        case 0:
            checkPairParsers(text);
            break;
        case 1:
            checkIdList(text);
            break;
        default:
            checkXml(text);
            break;
    }
    return 0;
}
