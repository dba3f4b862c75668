// SOAP 1.2 messages over TinyXML: namespace-aware reading of a request,
// building an answer, and the faults.
#pragma once

#include <stdexcept>
#include <string>
#include <tinyxml.h>
#include <vector>

namespace soap {

extern const char* const kEnv;   // SOAP 1.2 envelope
extern const char* const kTt;    // ONVIF schema
extern const char* const kTds;   // device service
extern const char* const kTrt;   // media service, version 1
extern const char* const kTimg;  // imaging service
extern const char* const kTr2;   // media service, version 2
extern const char* const kTev;   // event service
extern const char* const kWsnt;  // WS-BaseNotification
extern const char* const kWsa;   // WS-Addressing 1.0
extern const char* const kWsse;  // WS-Security
extern const char* const kWsu;   // WS-Security utility

// A request that gets a fault: its HTTP status, code (env:Sender,
// env:Receiver, ...), ONVIF subcodes (ter:...) and reason. Nothing was changed
// unless the reason says so.
class Fault : public std::runtime_error {
  public:
    Fault(int status, std::string code, std::vector<std::string> subcodes, const std::string& reason,
          std::string detail = "")
        : std::runtime_error(reason),
          m_status(status),
          m_code(std::move(code)),
          m_subcodes(std::move(subcodes)),
          m_detail(std::move(detail)) {}
    int status() const { return m_status; }
    // The fault as a whole envelope.
    std::string envelope() const;

  private:
    int m_status;
    std::string m_code;
    std::vector<std::string> m_subcodes;
    std::string m_detail;
};

// The usual faults.
Fault senderFault(const std::string& subcode, const std::string& detailCode, const std::string& reason);
Fault notAuthorized(const std::string& detail);
Fault actionNotSupported(const std::string& reason);

// Namespace and local name of an element, as its prefix resolves in scope.
std::string nsOf(const TiXmlElement* e);
std::string localName(const TiXmlElement* e);
bool is(const TiXmlElement* e, const char* ns, const char* local);
// First child element with that namespace and local name (any namespace when ns is null).
const TiXmlElement* child(const TiXmlElement* e, const char* ns, const char* local);
// Text of an element, white space at both ends removed ("" for none).
std::string text(const TiXmlElement* e);

// A parsed request: the envelope's header and the body's single operation.
class Request {
  public:
    // Parses the text with the library's padded parser; malformed XML, a
    // wrong envelope or a header block that must be understood and is not
    // give a fault.
    explicit Request(const std::string& body);
    const TiXmlElement* header() const { return m_header; }
    const TiXmlElement* operation() const { return m_operation; }
    // The WS-Addressing headers (any of the namespaces clients use); the
    // namespace is "" when the request has none.
    struct Addressing {
        std::string ns;
        std::string action;
        std::string messageId;
        std::string to;
    };
    const Addressing& addressing() const { return m_addressing; }

  private:
    TiXmlDocument m_doc;
    const TiXmlElement* m_header = nullptr;
    const TiXmlElement* m_operation = nullptr;
    Addressing m_addressing;
};

// An answer under construction: an envelope declaring the prefixes above;
// add() appends a child with a prefixed name and optional text.
class Answer {
  public:
    Answer();
    TiXmlElement* body() { return m_body; }
    // The Header, made before the Body on first use.
    TiXmlElement* header();
    static TiXmlElement* add(TiXmlElement* parent, const char* name, const std::string& text = "");
    std::string str() const;

  private:
    TiXmlDocument m_doc;
    TiXmlElement* m_body;
    TiXmlElement* m_header = nullptr;
};

// A number in the form xs:float takes ("50", "0.5", "40000").
std::string floatText(double v);
// Reads xs:float / xs:boolean text; false when it is not one.
bool readFloat(const std::string& text, double& v);
bool readBool(const std::string& text, bool& v);

}  // namespace soap
