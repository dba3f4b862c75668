#include "Soap.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "XmlText.h"

namespace soap {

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
const char* const kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
// Deeper nesting than any request of these services is refused before parsing.
const int kMaxDepth = 32;

// The nesting depth of a text, counted without parsing it: tags, skipping
// quoted attribute values, comments, CDATA and processing instructions.
int nesting(const std::string& t) {
    int depth = 0;
    int most = 0;
    size_t i = 0;
    auto skipPast = [&](const char* end) {
        const size_t at = t.find(end, i);
        i = at == std::string::npos ? t.size() : at + strlen(end);
    };
    while (i < t.size()) {
        if (t[i] != '<') {
            ++i;
            continue;
        }
        if (t.compare(i, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (t.compare(i, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (t.compare(i, 2, "<?") == 0 || t.compare(i, 2, "<!") == 0) {
            skipPast(">");
        } else if (t.compare(i, 2, "</") == 0) {
            --depth;
            skipPast(">");
        } else {
            ++depth;
            most = std::max(most, depth);
            char quote = 0;
            for (++i; i < t.size(); ++i) {
                const char c = t[i];
                if (quote != 0) {
                    quote = c == quote ? '\0' : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    if (t[i - 1] == '/') {
                        --depth;
                    }
                    ++i;
                    break;
                }
            }
        }
    }
    return most;
}

bool mustUnderstand(const TiXmlElement* e) {
    for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
        const std::string name = a->Name();
        const size_t colon = name.find(':');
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

std::string Fault::envelope() const {
    Answer a;
    TiXmlElement* fault = Answer::add(a.body(), "env:Fault");
    TiXmlElement* code = Answer::add(fault, "env:Code");
    Answer::add(code, "env:Value", m_code);
    TiXmlElement* at = code;
    for (const std::string& sub : m_subcodes) {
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

Fault senderFault(const std::string& subcode, const std::string& detailCode, const std::string& reason) {
    std::vector<std::string> subs = {"ter:" + subcode};
    if (!detailCode.empty()) {
        subs.push_back("ter:" + detailCode);
    }
    return Fault(400, "env:Sender", subs, reason);
}

Fault notAuthorized(const std::string& detail) {
    return Fault(400, "env:Sender", {"ter:NotAuthorized"}, "Sender not authorized", detail);
}

Fault actionNotSupported(const std::string& reason) {
    return Fault(500, "env:Receiver", {"ter:ActionNotSupported"}, reason);
}

std::string nsOf(const TiXmlElement* e) {
    const std::string name = e->ValueStr();
    const size_t colon = name.find(':');
    const std::string attr = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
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
    for (const TiXmlElement* c = e != nullptr ? e->FirstChildElement() : nullptr; c != nullptr;
         c = c->NextSiblingElement()) {
        if (is(c, ns, local)) {
            return c;
        }
    }
    return nullptr;
}

std::string text(const TiXmlElement* e) {
    const char* t = e != nullptr ? e->GetText() : nullptr;
    std::string s = t != nullptr ? t : "";
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

Request::Request(const std::string& body) {
    if (body.find('\0') != std::string::npos) {
        throw senderFault("WellFormed", "", "the request holds a zero byte; it is not XML");
    }
    if (nesting(body) > kMaxDepth) {
        throw senderFault("WellFormed", "",
                          "the request nests deeper than " + std::to_string(kMaxDepth) + " elements");
    }
    if (!parsePaddedXml(m_doc, body) || m_doc.RootElement() == nullptr) {
        throw senderFault("WellFormed", "",
                          std::string("the request is not well-formed XML: ") +
                              (m_doc.Error() ? m_doc.ErrorDesc() : "no element"));
    }
    const TiXmlElement* env = m_doc.RootElement();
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
            m_addressing.ns = ns;
            const std::string name = localName(h);
            if (name == "Action") {
                m_addressing.action = text(h);
            } else if (name == "MessageID") {
                m_addressing.messageId = text(h);
            } else if (name == "To") {
                m_addressing.to = text(h);
            }
            continue;
        }
        if (mustUnderstand(h) && !is(h, kWsse, "Security")) {
            throw Fault(500, "env:MustUnderstand", {},
                        "the header block " + localName(h) + " (" + nsOf(h) + ") is not understood");
        }
    }
    const TiXmlElement* body1 = child(env, kEnv, "Body");
    m_operation = body1 != nullptr ? body1->FirstChildElement() : nullptr;
    if (m_operation == nullptr) {
        throw senderFault("WellFormed", "", "the envelope has no body with an operation");
    }
}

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
        m_header = m_body->Parent()->InsertBeforeChild(m_body, TiXmlElement("env:Header"))->ToElement();
    }
    return m_header;
}

TiXmlElement* Answer::add(TiXmlElement* parent, const char* name, const std::string& text) {
    TiXmlElement* e = new TiXmlElement(name);
    if (!text.empty()) {
        e->LinkEndChild(new TiXmlText(text));
    }
    parent->LinkEndChild(e);
    return e;
}

std::string Answer::str() const {
    return xmlText(m_doc);
}

std::string floatText(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

bool readFloat(const std::string& t, double& v) {
    if (t.empty() || t.size() > 40) {
        return false;
    }
    char* end = nullptr;
    v = strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && std::isfinite(v);
}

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
