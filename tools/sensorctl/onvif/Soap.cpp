/*
 * Turns the text of a SOAP 1.2 request into a TinyXML tree, picks out its header blocks and
 * operation, and builds answers and faults as envelopes. A Request runs a Reader over the text,
 * which fills the document the Request owns; the constructor then checks the envelope and its
 * header blocks and throws a Fault at the first problem. The pointers it hands out lead into that
 * document, so they end with the Request. Request elements are matched by namespace URI rather
 * than by prefix, while answers use a fixed set of prefixes declared on their root. A Fault
 * becomes XML by way of an Answer.
 */
#include "Soap.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "XmlText.h"

namespace soap {

// These are compared byte for byte with what a request declares, so even one changed character
// would stop its elements from matching.
const char* const kEnv = "http://www.w3.org/2003/05/soap-envelope";
const char* const kTt = "http://www.onvif.org/ver10/schema";
const char* const kTds = "http://www.onvif.org/ver10/device/wsdl";
const char* const kTrt = "http://www.onvif.org/ver10/media/wsdl";
const char* const kTimg = "http://www.onvif.org/ver20/imaging/wsdl";
const char* const kTr2 = "http://www.onvif.org/ver20/media/wsdl";
const char* const kTev = "http://www.onvif.org/ver10/events/wsdl";
const char* const kWsnt = "http://docs.oasis-open.org/wsn/b-2";
const char* const kWsa = "http://www.w3.org/2005/08/addressing";
const char* const kWsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
const char* const kWsu = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

namespace {

const char* const kTer = "http://www.onvif.org/ver10/error";
// Needed to tell a SOAP 1.1 client VersionMismatch instead of the general fault for a wrong
// envelope.
const char* const kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
// Deeper nesting than any request of these services is refused by the reader.
const int kMaxDepth = 32;

// The length of the UTF-8 sequence at t[i], 0 when it is malformed.
size_t utf8Length(const std::string& t, size_t i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could start just overlong forms, and
    // bytes from 0xF5 on would pass U+10FFFF, so none of them may lead.
    size_t n = c < 0x80                 ? 1
               : c >= 0xC2 && c <= 0xDF ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
    if (n == 0 || i + n > t.size()) {
        return 0;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    unsigned long cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(t[i + k]);
        if ((d & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    // Indexed by the length: a code point below the least one for its length is an overlong form.
    // E0 80 80 decodes to 0, below 0x800, and is refused, as are the surrogates.
    static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    return cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : n;
}

bool validUtf8(const std::string& t) {
    for (size_t i = 0; i < t.size();) {
        const size_t n = utf8Length(t, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// The text with every malformed byte as U+FFFD.
std::string cleanUtf8(const std::string& t) {
    if (validUtf8(t)) {
        return t;
    }
    std::string out;
    for (size_t i = 0; i < t.size();) {
        const size_t n = utf8Length(t, i);
        // A malformed sequence costs one byte, and decoding tries again at the next one, so a
        // valid character after it survives. A text of just E2 82, cut short, becomes two U+FFFD.
        out += n == 0 ? std::string("\xEF\xBF\xBD") : t.substr(i, n);
        i += n == 0 ? 1 : n;
    }
    return out;
}

// Looser than XML's rule for names: it stops at white space, control characters and markup, so a
// name like 1a passes. Bytes from 0x80 on pass too, which keeps multibyte names whole. The test
// against ' ' comes first because strchr would find the terminator for a zero byte.
bool nameChar(unsigned char c) {
    return c > ' ' && strchr("<>/=\"'&", c) == nullptr;
}

// Appends code point cp as UTF-8; false for one XML does not allow.
bool appendUtf8(std::string& out, unsigned long cp) {
    // Of the control characters just tab, line feed and carriage return are XML. Surrogates and
    // numbers above 0x10FFFF have no UTF-8 form.
    if (cp == 0 || (cp < 0x20 && cp != 0x9 && cp != 0xA && cp != 0xD) || (cp >= 0xD800 && cp <= 0xDFFF) ||
        cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF) {
        return false;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For 0x20AC the three bytes are 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, that is E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return true;
}

// A SOAP message read into a TinyXML document in one pass, its depth bounded
// as it is read: elements, attributes, text, CDATA, comments, processing
// instructions and the predefined and numeric entities. Document type
// declarations are refused (SOAP has none), and so is malformed UTF-8.
class Reader {
  public:
    Reader(const std::string& t, TiXmlDocument& doc) : m_t(t), m_doc(doc) {}

    // Empty when the document was read, else why not.
    std::string read() {
        // Checked once for the whole text, so the steps below can copy bytes without looking at
        // their encoding again.
        if (!validUtf8(m_t)) {
            return "the request is not UTF-8";
        }
        // A byte order mark is skipped here; otherwise it would count as text outside the root
        // element.
        if (m_t.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            m_i = 3;
        }
        // The order of the tests matters: comments and CDATA also begin with "<!", so they have to
        // be recognised before that prefix is refused as a document type declaration.
        while (m_i < m_t.size()) {
            std::string why;
            if (m_t[m_i] != '<') {
                why = textNode();
            } else if (starts("<!--")) {
                why = skipPast("-->") ? "" : "a comment does not end";
            } else if (starts("<?")) {
                why = skipPast("?>") ? "" : "a processing instruction does not end";
            } else if (starts("<![CDATA[")) {
                why = cdata();
            } else if (starts("<!")) {
                why = "a document type declaration is not allowed";
            } else if (starts("</")) {
                why = endTag();
            } else {
                why = startTag();
            }
            if (!why.empty()) {
                return why;
            }
        }
        // Reached when the text is used up. A tree without a root must fail here, as Request uses
        // the root element without a null test.
        if (!m_root) {
            return "no element";
        }
        if (!m_open.empty()) {
            return "the element " + m_open.back()->ValueStr() + " does not end";
        }
        return "";
    }

  private:
    // Each step reads one node at m_i; empty when it was read, else why not.
    std::string textNode() {
        std::string text;
        if (!readText(text)) {
            return m_why;
        }
        // Indentation between elements makes no node. The test sees the decoded text, so a run of
        // just "&#32;" is dropped as well.
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
            return "";
        }
        if (m_open.empty()) {
            return "text outside the root element";
        }
        // The document owns the node from here on, through its parent.
        m_open.back()->LinkEndChild(new TiXmlText(text));
        return "";
    }
    std::string cdata() {
        // 9 is the length of "<![CDATA[".
        const size_t from = m_i + 9;
        if (m_open.empty() || !skipPast("]]>")) {
            return "a CDATA section outside the root element or without its end";
        }
        // skipPast left m_i behind "]]>", so the content ends at m_i - 3. For "<![CDATA[ab]]>" at
        // 0, from is 9 and m_i 14, which leaves 14 - 3 - 9 = 2 characters. Entities are not
        // decoded here and white space is kept.
        m_open.back()->LinkEndChild(new TiXmlText(m_t.substr(from, m_i - 3 - from)));
        return "";
    }
    std::string endTag() {
        m_i += 2;
        const std::string name = readName();
        skipSpace();
        // The whole names are compared, prefix included: s:Body has to be ended by s:Body, even if
        // another prefix stands for the same namespace.
        if (m_open.empty() || name != m_open.back()->ValueStr() || !expect('>')) {
            return "an end tag does not match its start tag";
        }
        m_open.pop_back();
        return "";
    }
    std::string startTag() {
        ++m_i;
        // A root that has ended leaves m_open empty while m_root stays set, which tells a second
        // root from the first.
        if (m_root && m_open.empty()) {
            return "more than one root element";
        }
        // With 32 elements open a further one is refused before it is allocated, even an empty
        // one. The bound also limits the recursion when TinyXML frees the tree.
        if (m_open.size() >= static_cast<size_t>(kMaxDepth)) {
            return "the request nests deeper than " + std::to_string(kMaxDepth) + " elements";
        }
        const std::string name = readName();
        if (name.empty()) {
            return "a tag without a name";
        }
        // Linked into the tree before its attributes are read, so that a failure there leaves
        // nothing unowned: the document frees the element.
        TiXmlElement* e = new TiXmlElement(name);
        if (m_open.empty()) {
            m_doc.LinkEndChild(e);
            m_root = true;
        } else {
            m_open.back()->LinkEndChild(e);
        }
        bool empty = false;
        if (!readAttributes(e, empty)) {
            return m_why;
        }
        // An element closed by "/>" has no end tag to wait for and so is not put on the stack.
        if (!empty) {
            m_open.push_back(e);
        }
        return "";
    }
    // m_i may equal the size of the text, where the comparison just fails; beyond it compare would
    // throw, so no step may move m_i past the end.
    bool starts(const char* s) const { return m_t.compare(m_i, strlen(s), s) == 0; }
    bool skipPast(const char* end) {
        const size_t at = m_t.find(end, m_i);
        if (at == std::string::npos) {
            return false;
        }
        m_i = at + strlen(end);
        return true;
    }
    void skipSpace() {
        // strchr also finds the terminator of its list, hence the separate test for a zero byte.
        while (m_i < m_t.size() && strchr(" \t\r\n", m_t[m_i]) != nullptr && m_t[m_i] != '\0') {
            ++m_i;
        }
    }
    bool expect(char c) {
        if (m_i < m_t.size() && m_t[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    std::string readName() {
        const size_t from = m_i;
        while (m_i < m_t.size() && nameChar(static_cast<unsigned char>(m_t[m_i]))) {
            ++m_i;
        }
        return m_t.substr(from, m_i - from);
    }
    // Keeps the reason in m_why and returns false, so a bool step can end in return fail(...) and
    // the caller that returns a string passes m_why on.
    bool fail(const std::string& why) {
        m_why = why;
        return false;
    }
    // One entity after '&', appended to out.
    bool readEntity(std::string& out) {
        // m_i stands on the '&'. The distance limit allows names of up to 11 characters, enough
        // for "#x10FFFF", and stops a stray '&' from taking a distant ';' as its end.
        const size_t semi = m_t.find(';', m_i);
        if (semi == std::string::npos || semi - m_i > 12) {
            return fail("an '&' that starts no entity");
        }
        const std::string name = m_t.substr(m_i + 1, semi - m_i - 1);
        m_i = semi + 1;
        static const char* const kNames[][2] = {
            {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}};
        for (const auto& n : kNames) {
            if (name == n[0]) {
                out += n[1];
                return true;
            }
        }
        // "&#x41;" has the name #x41: its digits start at 2 and give 65, an 'A'. "&#x;" has no
        // digit, counts as decimal and then fails on the x.
        const bool hex = name.size() > 2 && name[0] == '#' && name[1] == 'x';
        const size_t from = hex ? 2 : 1;
        // The digits are checked before strtoul runs, because strtoul would also accept a sign or
        // leading white space. appendUtf8 then refuses numbers that are no XML character.
        if (name.size() > from && name[0] == '#' &&
            name.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789", from) ==
                std::string::npos &&
            appendUtf8(out, strtoul(name.c_str() + from, nullptr, hex ? 16 : 10))) {
            return true;
        }
        return fail("an unknown or invalid entity '&" + name + ";'");
    }
    bool readText(std::string& out) {
        // The test looks at the source and not at the decoded text, so "&lt;" adds a '<' without
        // ending the run.
        while (m_i < m_t.size() && m_t[m_i] != '<') {
            if (m_t[m_i] == '&') {
                if (!readEntity(out)) {
                    return false;
                }
            } else {
                out += m_t[m_i++];
            }
        }
        return true;
    }
    // Reads up to and including the end of the start tag and sets empty for the "/>" form.
    // Namespace declarations are stored as ordinary attributes, which is where nsOf finds them. At
    // the end of the text readName gives "", so the loop ends with a failure.
    bool readAttributes(TiXmlElement* e, bool& empty) {
        for (;;) {
            skipSpace();
            if (expect('>')) {
                return true;
            }
            if (starts("/>")) {
                m_i += 2;
                empty = true;
                return true;
            }
            const std::string name = readName();
            skipSpace();
            if (name.empty() || !expect('=')) {
                return fail("a malformed attribute in " + e->ValueStr());
            }
            skipSpace();
            // The zero character stands for the end of the text and fails the quote test below.
            const char quote = m_i < m_t.size() ? m_t[m_i] : '\0';
            if (quote != '"' && quote != '\'') {
                return fail("an attribute value without quotes in " + e->ValueStr());
            }
            ++m_i;
            std::string value;
            // Ends at the same kind of quote that opened the value, so the other kind may stand
            // inside it.
            while (m_i < m_t.size() && m_t[m_i] != quote) {
                if (m_t[m_i] == '<') {
                    return fail("a '<' in an attribute value");
                }
                if (m_t[m_i] == '&') {
                    if (!readEntity(value)) {
                        return false;
                    }
                } else {
                    value += m_t[m_i++];
                }
            }
            if (!expect(quote)) {
                return fail("an attribute value does not end");
            }
            // Tested before SetAttribute, which would replace the first value without a word.
            if (e->Attribute(name.c_str()) != nullptr) {
                return fail("the attribute " + name + " twice in " + e->ValueStr());
            }
            e->SetAttribute(name, value);
        }
    }

    // A reference: the text has to outlive the Reader, as it does for the temporary one in
    // Request.
    const std::string& m_t;
    TiXmlDocument& m_doc;
    size_t m_i = 0;
    std::string m_why;
    // Not owned here; these point into m_doc.
    std::vector<TiXmlElement*> m_open;  // the elements not ended yet, innermost last
    bool m_root = false;
};

bool mustUnderstand(const TiXmlElement* e) {
    for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
        const std::string name = a->Name();
        const size_t colon = name.find(':');
        // The prefix is ignored, since a client may bind its own to the envelope namespace.
        if (name.substr(colon == std::string::npos ? 0 : colon + 1) != "mustUnderstand") {
            continue;
        }
        const std::string v = a->Value();
        if (v == "true" || v == "1") {
            return true;
        }
    }
    return false;
}

// The WS-Addressing namespaces clients send: 1.0, the 2004 submission
// (WS-Discovery's) and WCF's header without addressing.
const char* const kAddressing[] = {"http://www.w3.org/2005/08/addressing",
                                   "http://schemas.xmlsoap.org/ws/2004/08/addressing",
                                   "http://schemas.microsoft.com/ws/2005/05/addressing/none"};

// Sets ns whatever the result, so the caller may use it just when this returns true.
bool addressingHeader(const TiXmlElement* h, std::string& ns) {
    ns = nsOf(h);
    bool known = false;
    for (const char* a : kAddressing) {
        known = known || ns == a;
    }
    const std::string name = localName(h);
    return known && (name == "Action" || name == "To" || name == "MessageID" || name == "ReplyTo" ||
                     name == "From" || name == "FaultTo" || name == "RelatesTo");
}

}  // namespace

// Built with Answer, so the env and ter prefixes are declared and malformed bytes in the reason
// are replaced.
std::string Fault::envelope() const {
    Answer a;
    TiXmlElement* fault = Answer::add(a.body(), "env:Fault");
    TiXmlElement* code = Answer::add(fault, "env:Code");
    Answer::add(code, "env:Value", m_code);
    TiXmlElement* at = code;
    for (const std::string& sub : m_subcodes) {
        // Moving at down nests the subcodes: two of them give Code/Subcode/Subcode, the more
        // specific one innermost.
        at = Answer::add(at, "env:Subcode");
        Answer::add(at, "env:Value", sub);
    }
    TiXmlElement* reason = Answer::add(Answer::add(fault, "env:Reason"), "env:Text", what());
    reason->SetAttribute("xml:lang", "en");
    if (!m_detail.empty()) {
        Answer::add(Answer::add(fault, "env:Detail"), "env:Text", m_detail);
    }
    return a.str();
}

// Both codes are given without a prefix, as "ter:" is put in front here; an empty detailCode
// leaves one subcode.
Fault senderFault(const std::string& subcode, const std::string& detailCode, const std::string& reason) {
    std::vector<std::string> subs = {"ter:" + subcode};
    if (!detailCode.empty()) {
        subs.push_back("ter:" + detailCode);
    }
    return Fault(400, "env:Sender", subs, reason);
}

// The detail goes into the Detail element, so what() gives the same text whatever the cause.
Fault notAuthorized(const std::string& detail) {
    return Fault(400, "env:Sender", {"ter:NotAuthorized"}, "Sender not authorized", detail);
}

Fault actionNotSupported(const std::string& reason) {
    return Fault(500, "env:Receiver", {"ter:ActionNotSupported"}, reason);
}

std::string nsOf(const TiXmlElement* e) {
    const std::string name = e->ValueStr();
    const size_t colon = name.find(':');
    // For tds:GetServices the attribute looked for is xmlns:tds; a name without a prefix takes the
    // default xmlns.
    const std::string attr = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    // The nearest declaration wins, so the search climbs from the element itself up to the
    // document, which is no element and ends it. An undeclared prefix gives "", the same as no
    // namespace.
    for (const TiXmlNode* n = e; n != nullptr; n = n->Parent()) {
        const TiXmlElement* el = n->ToElement();
        if (el == nullptr) {
            break;
        }
        if (const char* uri = el->Attribute(attr.c_str())) {
            return uri;
        }
    }
    return "";
}

std::string localName(const TiXmlElement* e) {
    const std::string& name = e->ValueStr();
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

bool is(const TiXmlElement* e, const char* ns, const char* local) {
    return e != nullptr && localName(e) == local && (ns == nullptr || nsOf(e) == ns);
}

const TiXmlElement* child(const TiXmlElement* e, const char* ns, const char* local) {
    // Direct children are searched, not deeper ones. A null parent gives null, so calls can be
    // chained without a test at each level.
    for (const TiXmlElement* c = e != nullptr ? e->FirstChildElement() : nullptr; c != nullptr;
         c = c->NextSiblingElement()) {
        if (is(c, ns, local)) {
            return c;
        }
    }
    return nullptr;
}

std::string text(const TiXmlElement* e) {
    // GetText looks at the first child node alone, so an element that begins with a child element
    // reads as "".
    const char* t = e != nullptr ? e->GetText() : nullptr;
    std::string s = t != nullptr ? t : "";
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    // For " 50\n" first is 1 and the last character kept is at 2, which gives a length of 2.
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

Request::Request(const std::string& body) {
    // A zero byte is valid UTF-8 and would pass the Reader, yet it would cut text short wherever
    // TinyXML hands out C strings.
    if (body.find('\0') != std::string::npos) {
        throw senderFault("WellFormed", "", "the request holds a zero byte; it is not XML");
    }
    const std::string why = Reader(body, m_doc).read();
    if (!why.empty()) {
        throw senderFault(
            "WellFormed", "",
            why.compare(0, 12, "the request ") == 0 ? why : "the request is not well-formed XML: " + why);
    }
    const TiXmlElement* env = m_doc.RootElement();
    // Tested before the general check below, which would otherwise answer a SOAP 1.1 client with a
    // WellFormed fault.
    if (localName(env) == "Envelope" && nsOf(env) == kSoap11) {
        throw Fault(500, "env:VersionMismatch", {}, "SOAP 1.1 is not served; send a SOAP 1.2 envelope");
    }
    if (!is(env, kEnv, "Envelope")) {
        throw senderFault("WellFormed", "", "the document is not a SOAP 1.2 envelope");
    }
    m_header = child(env, kEnv, "Header");
    for (const TiXmlElement* h = m_header != nullptr ? m_header->FirstChildElement() : nullptr; h != nullptr;
         h = h->NextSiblingElement()) {
        std::string ns;
        if (addressingHeader(h, ns)) {
            // With several addressing headers the namespace of the last one stays.
            m_addressing.ns = ns;
            const std::string name = localName(h);
            if (name == "Action") {
                m_addressing.action = text(h);
            } else if (name == "MessageID") {
                m_addressing.messageId = text(h);
            } else if (name == "To") {
                m_addressing.to = text(h);
            }
            // Addressing headers skip the test below, so they may carry mustUnderstand. ReplyTo,
            // From, FaultTo and RelatesTo are accepted this way without being stored.
            continue;
        }
        // Security is let through because OnvifAccount reads it; the constructor itself does not
        // judge the token.
        if (mustUnderstand(h) && !is(h, kWsse, "Security")) {
            throw Fault(500, "env:MustUnderstand", {},
                        "the header block " + localName(h) + " (" + nsOf(h) + ") is not understood");
        }
    }
    const TiXmlElement* body1 = child(env, kEnv, "Body");
    // The first child element of the Body is the operation; later ones are not looked at.
    m_operation = body1 != nullptr ? body1->FirstChildElement() : nullptr;
    if (m_operation == nullptr) {
        throw senderFault("WellFormed", "", "the envelope has no body with an operation");
    }
}

// The prefixes are declared on the root because add() takes names with their prefix already on; a
// new prefix has to be added here before it is used.
Answer::Answer() {
    m_doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement* env = new TiXmlElement("env:Envelope");
    env->SetAttribute("xmlns:env", kEnv);
    env->SetAttribute("xmlns:ter", kTer);
    env->SetAttribute("xmlns:tt", kTt);
    env->SetAttribute("xmlns:tds", kTds);
    env->SetAttribute("xmlns:trt", kTrt);
    env->SetAttribute("xmlns:timg", kTimg);
    env->SetAttribute("xmlns:tr2", kTr2);
    env->SetAttribute("xmlns:tev", kTev);
    env->SetAttribute("xmlns:wsnt", kWsnt);
    env->SetAttribute("xmlns:wsa", kWsa);
    env->SetAttribute("xmlns:wstop", "http://docs.oasis-open.org/wsn/t-1");
    env->SetAttribute("xmlns:tns1", "http://www.onvif.org/ver10/topics");
    m_doc.LinkEndChild(env);
    m_body = add(env, "env:Body");
}

TiXmlElement* Answer::header() {
    if (m_header == nullptr) {
        // InsertBeforeChild stores a copy of the element passed in and returns that copy, so the
        // returned pointer is the one to keep. SOAP wants the Header ahead of the Body.
        m_header = m_body->Parent()->InsertBeforeChild(m_body, TiXmlElement("env:Header"))->ToElement();
    }
    return m_header;
}

TiXmlElement* Answer::add(TiXmlElement* parent, const char* name, const std::string& text) {
    TiXmlElement* e = new TiXmlElement(name);
    // An empty text makes no text node. Other text is cleaned first, so an odd string cannot make
    // the whole answer invalid UTF-8.
    if (!text.empty()) {
        e->LinkEndChild(new TiXmlText(cleanUtf8(text)));
    }
    parent->LinkEndChild(e);
    return e;
}

std::string Answer::str() const {
    return xmlText(m_doc);
}

std::string floatText(double v) {
    char buf[32];
    // Six significant digits: 40000 stays "40000", while 1234567 becomes "1.23457e+06".
    snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

bool readFloat(const std::string& t, double& v) {
    // xs:float's decimal form: [+-]digits[.digits][(e|E)[+-]digits], a
    // digit on one side of the point at least; no hex, no INF or NaN.
    size_t i = t.size() > 0 && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    const size_t intFrom = i;
    while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) {
        ++i;
    }
    size_t mantissa = i - intFrom;
    if (i < t.size() && t[i] == '.') {
        const size_t fracFrom = ++i;
        while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) {
            ++i;
        }
        mantissa += i - fracFrom;
    }
    // Counts the digits on both sides of the point, so ".5" and "5." pass while "", "+", "." and
    // "e5" do not.
    if (mantissa == 0) {
        return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        // Steps over the e and a sign if one follows. "1e" and "1e+" then have no digit left and
        // are refused.
        i += i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-') ? 2 : 1;
        const size_t expFrom = i;
        while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) {
            ++i;
        }
        if (i == expFrom) {
            return false;
        }
    }
    if (i != t.size() || t.size() > 40) {
        return false;
    }
    char* end = nullptr;
    // v is written before the last test, so use it just when the result is true: "1e999" has the
    // right form but becomes infinite and is refused. The end test refuses a number strtod did not
    // take whole.
    v = strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && std::isfinite(v);
}

// The four spellings of xs:boolean in lower case; v is left as it was for other text.
bool readBool(const std::string& t, bool& v) {
    if (t == "true" || t == "1") {
        v = true;
    } else if (t == "false" || t == "0") {
        v = false;
    } else {
        return false;
    }
    return true;
}

}  // namespace soap
