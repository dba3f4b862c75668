// XML helpers: parse from memory with a zero-padded copy, print to a string.
#include "XmlExt.h"

#include <cstring>
#include <vector>

#include "StoredFile.h"

namespace {

// The parser steps over a whole UTF-8 sequence once it has seen a lead byte,
// also when the text ends inside it; the padding keeps it on zero bytes.
const size_t kParsePadding = 8;

bool parsePadded(TiXmlDocument& doc, const char* text, size_t length, TiXmlEncoding encoding) {
    std::vector<char> copy(length + kParsePadding, '\0');
    if (length > 0)
        memcpy(copy.data(), text, length);
    doc.Parse(copy.data(), nullptr, encoding);
    return !doc.Error();
}

}  // namespace

bool LoadMem(TiXmlDocument& doc, const char* text, TiXmlEncoding encoding) {
    doc.Clear();
    if (text == nullptr)
        text = "";
    return parsePadded(doc, text, strlen(text), encoding);
}

bool LoadXmlFile(TiXmlDocument& doc, const char* path, TiXmlEncoding encoding) {
    doc.Clear();
    // A read error is a failed load (reported by the reader), never a part of the text.
    std::string content;
    if (readStoredFile(path == nullptr ? "" : path, content) != StoredRead::Whole) {
        doc.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, encoding);
        return false;
    }
    // Parsed as a zero-terminated text, like LoadMem.
    return parsePadded(doc, content.c_str(), strlen(content.c_str()), encoding);
}

std::string getXmlString(const TiXmlDocument& doc) {
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}
