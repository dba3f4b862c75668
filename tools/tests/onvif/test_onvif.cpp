// The ONVIF face of sensorctl serve at the SOAP level, against the real
// binary on a copy of the demo device: what a lenient client would not
// notice (namespaces and element order, faults, replayed nonces, stale
// Created times).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <thread>
#include <tinyxml.h>

#include "ServeProcess.h"
#include "WsseText.h"

using nlohmann::json;

namespace {

// The SOAP 1.2 media type, and the default of post(). The table of bad requests replaces it once,
// with JSON, to get a 415.
const char* const kSoap = "application/soap+xml; charset=utf-8";
const char* const kEnv = "http://www.w3.org/2003/05/soap-envelope";
const char* const kTt = "http://www.onvif.org/ver10/schema";
const char* const kTimg = "http://www.onvif.org/ver20/imaging/wsdl";
const char* const kTds = "http://www.onvif.org/ver10/device/wsdl";
const char* const kUser = "operator";
// The colon and the space are deliberate: the account line reads operator:pa:ss word, so only a
// split at the first colon gives back this user and this password.
const char* const kPassword = "pa:ss word";
const char* const kImaging = "/onvif/imaging_service";
const char* const kDevice = "/onvif/device_service";
const char* const kMedia2 = "/onvif/media2_service";
const char* const kEvents = "/onvif/event_service";

// Lower-case hex, two digits a byte with the high half first, so the byte 0x3f becomes "3f" and
// the 16 bytes of MD5 give 32 characters. The case matters: digestAuth() hashes the hex text of
// one digest into the next.
std::string md5Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

// The nonce of a WWW-Authenticate Digest challenge ("" for none).
std::string challengeNonce(const std::string& header) {
    // Both the marker nonce=" and the scheme name with its space are 7 characters long, hence the
    // two sevens below. For the header Digest nonce="ab" the marker is at 7, the value starts at
    // 14, the closing quote is at 16, and the length is 16 - 7 - 7 = 2.
    const size_t at = header.find("nonce=\"");
    return header.compare(0, 7, "Digest ") != 0 || at == std::string::npos
               ? ""
               : header.substr(at + 7, header.find('"', at + 7) - at - 7);
}

// An Authorization header answering a challenge's nonce for POST `uri`.
std::string digestAuth(const std::string& nonce, const std::string& nc, const std::string& uri,
                       const std::string& password, const std::string& method = "POST") {
    // The first hash binds user, realm and password, the second method and uri. The password and
    // the method are parameters, so that a wrong password or a GET can be signed the same way; the
    // user and the realm are fixed.
    const std::string ha1 = md5Hex(std::string(kUser) + ":sensorctl:" + password);
    const std::string ha2 = md5Hex(method + ":" + uri);
    // The nonce, the count, the client nonce c0ffee and the qop are hashed as text. They must stay
    // the same characters as in the header built below, or the server computes another response
    // and refuses.
    const std::string response = md5Hex(ha1 + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2);
    return std::string("Digest username=\"") + kUser + "\", realm=\"sensorctl\", nonce=\"" + nonce +
           "\", uri=\"" + uri + "\", algorithm=MD5, qop=auth, nc=" + nc + ", cnonce=\"c0ffee\", response=\"" +
           response + "\"";
}

// Whole seconds only. A token made from this time can therefore be up to a second off the clock,
// far less than the minutes the server allows.
std::string isoTime(std::chrono::system_clock::time_point t) {
    return utcText(std::chrono::system_clock::to_time_t(t));
}

// A UsernameToken with PasswordDigest.
std::string security(const std::string& password, const std::string& nonce, const std::string& created,
                     const std::string& user = kUser) {
    // The digest is taken over the raw nonce, while the Nonce element carries its base64, so a
    // receiver has to decode before it hashes. Created goes into both as the same text. The prefix
    // s is not declared here: the block is well formed only inside envelope(). Nothing is escaped,
    // so user and created must hold no markup.
    return "<wsse:Security s:mustUnderstand=\"1\" "
           "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
           "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
           "<wsse:UsernameToken><wsse:Username>" +
           user +
           "</wsse:Username><wsse:Password "
           "Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
           passwordDigest(nonce, created, password) + "</wsse:Password><wsse:Nonce>" + base64(nonce) +
           "</wsse:Nonce><wsu:Created>" + created + "</wsu:Created></wsse:UsernameToken></wsse:Security>";
}

std::string envelope(const std::string& header, const std::string& body) {
    // The prefixes used by the tests' headers and bodies are declared on the root, so that a
    // fragment can be written without declarations. Header and body are pasted in unchecked, which
    // lets the tests send an unclosed tag or tags nested 40 deep.
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\" "
           "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
           "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
           "xmlns:a=\"http://www.w3.org/2005/08/addressing\"><s:Header>" +
           header + "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

// Namespace-aware reading of an answer.
struct Xml {
    // Owns the nodes: an element returned by at() is valid only as long as this object lives.
    TiXmlDocument doc;
    // The answer as received, for failure messages and for searches where the place of a text in
    // the tree does not matter.
    std::string raw;
    explicit Xml(const std::string& text) : raw(text) {
        // The result of the parse is not looked at. An empty answer leaves no root element, so
        // at() gives null and text() gives "", and the check that wanted a value fails there.
        doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    }

    // TinyXML keeps the prefix as a part of the name and knows no namespaces, so the declaration
    // is looked up by hand: for tt:Brightness the attribute xmlns:tt, for a name without a prefix
    // plain xmlns.
    static std::string ns(const TiXmlElement* e) {
        const std::string name = e->ValueStr();
        const size_t colon = name.find(':');
        const std::string attr = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
        // From the element outwards, so that the nearest declaration wins, as XML scoping has it.
        // The walk ends at the document node, which is a parent but no element.
        for (const TiXmlNode* n = e; n != nullptr && n->ToElement() != nullptr; n = n->Parent()) {
            if (const char* uri = n->ToElement()->Attribute(attr.c_str())) {
                return uri;
            }
        }
        // An undeclared prefix reads like no namespace at all, and a comparison with an expected
        // URI then fails.
        return "";
    }
    // The name after the colon, or the whole name when there is none. The prefixes are the
    // server's choice, so comparing local names keeps the paths free of them; ns() checks the
    // namespace separately.
    static std::string local(const TiXmlElement* e) {
        const std::string& name = e->ValueStr();
        return name.substr(name.find(':') == std::string::npos ? 0 : name.find(':') + 1);
    }
    // The element at a path of local names below the body ("GetOptionsResponse/ImagingOptions").
    const TiXmlElement* at(const std::string& path) const {
        const TiXmlElement* e = doc.RootElement();
        e = e != nullptr ? e->FirstChildElement() : nullptr;  // Header or Body
        // The Body is looked for by name because a Header may stand before it. Without a Body e
        // becomes null and the path loop is skipped.
        while (e != nullptr && local(e) != "Body") {
            e = e->NextSiblingElement();
        }
        size_t from = 0;
        // For "A/B", of size 3: from 0 finds the slash at 1 and takes "A"; from 2 finds none, so
        // the end 3 is used and "B" taken; from is then 4, past the size, and the loop ends. A
        // name that is not found sets e to null and ends it too. An empty path matches no child
        // and gives null.
        while (e != nullptr && from <= path.size()) {
            const size_t slash = std::min(path.find('/', from), path.size());
            const std::string want = path.substr(from, slash - from);
            const TiXmlElement* c = e->FirstChildElement();
            // The first child of that name is taken. To see repeated elements, such as presets, a
            // caller walks on from it with NextSiblingElement().
            while (c != nullptr && local(c) != want) {
                c = c->NextSiblingElement();
            }
            e = c;
            from = slash + 1;
        }
        return e;
    }
    // A missing element and an empty one both read as "". A test that has to tell them apart asks
    // at() for null.
    std::string text(const std::string& path) const {
        const TiXmlElement* e = at(path);
        return e != nullptr && e->GetText() != nullptr ? e->GetText() : "";
    }
    // "code/subcode/subcode" of a fault.
    std::string faultCode() const {
        std::string out;
        // Each Subcode is nested in the one before it, so the walk goes down, not sideways. Unlike
        // at(), it needs the prefix env literally. A level without a value shows as "?", so a
        // damaged fault reads "env:Sender/?" and cannot match by accident.
        for (const TiXmlElement* c = at("Fault/Code"); c != nullptr;
             c = c->FirstChildElement("env:Subcode")) {
            const TiXmlElement* v = c->FirstChildElement("env:Value");
            out += (out.empty() ? "" : "/") + std::string(v != nullptr && v->GetText() ? v->GetText() : "?");
        }
        return out;
    }
};

// The children of each type as the schema orders them.
const std::map<std::string, std::vector<std::string>> kSchemaOrder = {
    {"ImagingSettings20",
     {"BacklightCompensation", "Brightness", "ColorSaturation", "Contrast", "Exposure", "Focus",
      "IrCutFilter", "Sharpness", "WideDynamicRange", "WhiteBalance", "Extension"}},
    {"ImagingOptions20",
     {"BacklightCompensation", "Brightness", "ColorSaturation", "Contrast", "Exposure", "Focus",
      "IrCutFilterModes", "Sharpness", "WideDynamicRange", "WhiteBalance", "Extension"}},
    {"ModeLevel", {"Mode", "Level"}},
    {"Exposure20",
     {"Mode", "Priority", "Window", "MinExposureTime", "MaxExposureTime", "MinGain", "MaxGain", "MinIris",
      "MaxIris", "ExposureTime", "Gain", "Iris"}},
    {"Focus20", {"AutoFocusMode", "AutoFocusModes", "DefaultSpeed", "NearLimit", "FarLimit", "Extension"}},
    {"FloatRange", {"Min", "Max"}},
};

// The type of a child of a settings or options element.
std::string typeOf(const std::string& parentType, const std::string& name) {
    // Two names stand for options: ImagingOptions20 is the top element, and "Options" is what
    // checkOrder() passes for anything nested below it.
    const bool options = parentType == "ImagingOptions20" || parentType == "Options";
    if (name == "BacklightCompensation" || name == "WideDynamicRange") {
        return options ? "ModeLevelOptions" : "ModeLevel";
    }
    if (name == "Exposure") {
        return options ? "ExposureOptions" : "Exposure20";
    }
    if (name == "Focus") {
        return options ? "FocusOptions" : "Focus20";
    }
    // In options a plain number of the settings becomes a range: MaxExposureTime below "Options"
    // is a FloatRange with Min and Max, while below Exposure20 it is a leaf. The three names
    // excluded here list modes as text and have no children to check.
    if (options && name != "IrCutFilterModes" && name != "Mode" && name != "AutoFocusModes") {
        return "FloatRange";
    }
    // Empty marks a leaf: checkOrder() does not descend. This also ends the recursion, since the
    // Min and Max of a FloatRange arrive here.
    return "";
}

// Every element below e is in the schema namespace and in schema order;
// the names met are collected as paths.
void checkOrder(const TiXmlElement* e, const std::string& type, const std::string& path,
                std::vector<std::string>& seen) {
    // The options types have no table of their own. They borrow the order of the settings type
    // they describe, so t is mapped for the lookup while type keeps the original name.
    std::string t = type;
    const bool options = t == "ModeLevelOptions" || t == "ExposureOptions" || t == "FocusOptions";
    if (options) {
        t = t == "ModeLevelOptions" ? "ModeLevel" : t == "ExposureOptions" ? "Exposure20" : "Focus20";
    }
    const std::vector<std::string>& order = kSchemaOrder.at(t);
    // Index of the latest child in the order table. It may stay equal, because an options element
    // repeats a child for each mode it offers, but it may not fall: Brightness (1) then Contrast
    // (3) passes, Contrast then Brightness fails.
    size_t last = 0;
    for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
        const std::string name = Xml::local(c);
        EXPECT_EQ(Xml::ns(c), kTt) << path << "/" << name;
        const auto it = std::find(order.begin(), order.end(), name);
        // Has to come before the subtraction below, which means nothing for an unknown name. A
        // failure returns from this level only: the siblings left are skipped, while the caller
        // one level up continues with its own.
        ASSERT_NE(it, order.end()) << name << " is no child of " << t << " at " << path;
        const size_t index = static_cast<size_t>(it - order.begin());
        EXPECT_GE(index, last) << name << " out of schema order at " << path;
        last = index;
        std::string here = path;
        here += '/';
        here += name;
        // Recorded before the descent, so a parent precedes its children. The tests start with an
        // empty path, which gives entries like "/Exposure/Mode" with a leading slash.
        seen.push_back(here);
        // Below an options type the generic name "Options" is passed on, because typeOf() does not
        // know ExposureOptions and its like; with those it would take every range for a leaf.
        const std::string sub = typeOf(options ? "Options" : type, name);
        if (!sub.empty()) {
            checkOrder(c, sub, here, seen);
        }
    }
}

// Runs each test against a server process of its own. SetUp() writes the account, starts the
// server and makes a client; the helpers wrap an operation in an envelope with a fresh token, post
// it and keep the parsed answer until the test ends. A test that restarts the server must also
// replace cli, and must leave a server running for TearDown() to stop.
class Onvif : public ::testing::Test {
  protected:
    void SetUp() override {
        // Written before the start because the server is given the path on its command line. Mode
        // 0600 is the one it accepts; the account file test shows 0640 refused.
        writeAccount(0600);
        ASSERT_TRUE(server.start({"--onvif-credentials", account(), "--no-discovery", "--rtsp-port", "off"}))
            << server.err();
        // The client belongs to the process just started, which is why the tests that restart the
        // server repeat this line.
        cli.reset(new httplib::Client(server.client()));
    }
    // The exit status counts as a check: a test whose own expectations hold still fails when the
    // server does not stop with 0.
    void TearDown() override { EXPECT_EQ(server.stop(), 0) << server.err(); }

    // Beside the device tree, not in it, so the account is no part of the files the server sees as
    // the device's.
    std::string account() const { return server.root() + "/../onvif-account"; }
    void writeAccount(mode_t mode) {
        // The temporary stream is closed at the end of this statement, so the line is on disk
        // before the mode changes and before a server reads it.
        std::ofstream(account()) << kUser << ":" << kPassword << "\n";
        // Set explicitly, because the mode of a new file depends on the umask, and writing over an
        // existing file keeps the mode it had.
        chmod(account().c_str(), mode);
    }

    std::string freshNonce() {
        // The counter makes nonces differ within a test, even several made in one second. It is
        // atomic because the concurrent tests build tokens on several threads.
        return "nonce-" + std::to_string(++m_nonces) + "-" + std::to_string(time(nullptr));
    }
    std::string token() {
        // Good for one request: each call makes another nonce and takes the time anew. Tests that
        // want a replay keep the text of one token and do not call this again.
        return security(kPassword, freshNonce(), isoTime(std::chrono::system_clock::now()));
    }

    // Posts a body; the status and the parsed answer.
    int post(const char* path, const std::string& text, Xml*& out, const char* type = kSoap) {
        // r is empty when no HTTP answer came. The caller then gets -1 and a document without a
        // root, never a null pointer, so it may read out without a check.
        auto r = cli->Post(path, text, type);
        // Earlier answers stay alive for the whole test, and growth of the vector moves the
        // pointers, not the documents. An element taken from one answer is still valid after the
        // next call. The vector has no lock, so worker threads post through clients of their own
        // and not through here.
        m_answers.emplace_back(new Xml(r ? r->body : ""));
        out = m_answers.back().get();
        return r ? r->status : -1;
    }
    int call(const char* path, const std::string& body, Xml*& out) {
        // The fresh token means that the same operation can be called twice in a row without the
        // second being taken for a replay.
        return post(path, envelope(token(), body), out);
    }

    // A pull-point subscription for 30 s: the path of its address, "" when refused.
    std::string subscribe(Xml*& x) {
        // On a refusal the fault stays in x, for the caller to examine.
        if (call(kEvents,
                 "<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT30S</"
                 "tev:InitialTerminationTime>"
                 "</tev:CreatePullPointSubscription>",
                 x) != 200) {
            return "";
        }
        const std::string address =
            x->text("CreatePullPointSubscriptionResponse/SubscriptionReference/Address");
        // The answer names a full URL. Only the part from /onvif/ on is kept, since cli already
        // holds the host and port and wants a path.
        const size_t at = address.find("/onvif/");
        return at == std::string::npos ? "" : address.substr(at);
    }

    // Names the video source of channel 1. The operation's own arguments follow the token, and a
    // test that needs another source or channel writes out its own body.
    std::string settingsOp(const std::string& op, const std::string& inner = "") {
        return "<timg:" + op + "><timg:VideoSourceToken>VideoSource_1</timg:VideoSourceToken>" + inner +
               "</timg:" + op + ">";
    }
    // extra lands behind the ImagingSettings element, beside it and not inside. That is the place
    // of ForcePersistence, which the tests set to false to keep a change out of the files.
    std::string setting(const std::string& settings, const std::string& extra = "") {
        return settingsOp("SetImagingSettings",
                          "<timg:ImagingSettings>" + settings + "</timg:ImagingSettings>" + extra);
    }

    json api(const std::string& path) {
        auto r = cli->Get(path.c_str());
        EXPECT_TRUE(r) << path << ": " << httplib::to_string(r.error());
        // The last argument turns parse exceptions off, so text that is not JSON comes back as a
        // discarded value and the parse itself does not throw.
        return json::parse(r ? r->body : "", nullptr, false);
    }

    ServeProcess server;
    // Held by pointer so that a test can replace it after restarting the server.
    std::unique_ptr<httplib::Client> cli;

  private:
    std::atomic<int> m_nonces{0};
    std::vector<std::unique_ptr<Xml>> m_answers;
};

// Reads settings and options over SOAP, checks their form against the schema tables, then compares
// the offered ranges with those the JSON page gives for the same controls. The two faces are
// compared with each other, so most limits are not written down here.
TEST_F(Onvif, SettingsAndOptionsFollowTheSchemaAndThePage) {
    Xml* x;
    ASSERT_EQ(call(kImaging, settingsOp("GetImagingSettings"), x), 200);
    const TiXmlElement* settings = x->at("GetImagingSettingsResponse/ImagingSettings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(Xml::ns(x->at("GetImagingSettingsResponse")), kTimg);
    EXPECT_EQ(Xml::ns(settings), kTimg);
    std::vector<std::string> seen;
    checkOrder(settings, "ImagingSettings20", "", seen);
    // checkOrder() accepts an element that is left out, since it only judges those it meets.
    // Presence is therefore checked here, on the paths it collected.
    for (const char* want :
         {"/BacklightCompensation/Mode", "/BacklightCompensation/Level", "/Brightness", "/ColorSaturation",
          "/Contrast", "/Exposure/Mode", "/Focus/AutoFocusMode", "/IrCutFilter", "/Sharpness",
          "/WideDynamicRange/Mode", "/WideDynamicRange/Level"}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want;
    }
    EXPECT_EQ(x->text("GetImagingSettingsResponse/ImagingSettings/Brightness"), "50");
    EXPECT_EQ(x->text("GetImagingSettingsResponse/ImagingSettings/IrCutFilter"), "AUTO");

    ASSERT_EQ(call(kImaging, settingsOp("GetOptions"), x), 200);
    const TiXmlElement* options = x->at("GetOptionsResponse/ImagingOptions");
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(Xml::ns(options), kTimg);
    seen.clear();
    checkOrder(options, "ImagingOptions20", "", seen);
    // The ranges are the page's.
    const json page = api("/api/channels/1/page");
    // The page's controls by their numeric key. In the JSON they sit in tabs and in groups of any
    // depth.
    std::map<unsigned, json> items;
    // A child with a "group" member is a container and is walked in turn; any other is a control.
    // It is a std::function because a lambda cannot call itself by name; the capture by reference
    // makes the name usable inside.
    std::function<void(const json&)> walk = [&](const json& n) {
        for (const json& c : n["children"]) {
            if (c.contains("group")) {
                walk(c);
            } else {
                items[c["key"].get<unsigned>()] = c;
            }
        }
    };
    for (const json& tab : page["tabs"]) {
        walk(tab);
    }
    // Pairs an ONVIF path with the page key of the same control; 34, for example, is brightness.
    // Should a key be missing from the page, items[] makes a null entry, and reading a number from
    // it throws, which also fails the test.
    for (const auto& f :
         std::vector<std::pair<std::string, unsigned>>{{"Brightness", 34},
                                                       {"ColorSaturation", 2337},
                                                       {"Contrast", 2353},
                                                       {"Sharpness", 2321},
                                                       {"WideDynamicRange/Level", 2369},
                                                       {"BacklightCompensation/Level", 130}}) {
        const std::string at = "GetOptionsResponse/ImagingOptions/" + f.first;
        EXPECT_EQ(x->text(at + "/Min"), std::to_string(items[f.second]["min"].get<int>())) << f.first;
        EXPECT_EQ(x->text(at + "/Max"), std::to_string(items[f.second]["max"].get<int>())) << f.first;
    }
    // The shutter captions (1/2 .. 1/10000 on the starlight page) in microseconds.
    EXPECT_EQ(x->text("GetOptionsResponse/ImagingOptions/Exposure/MaxExposureTime/Min"), "100");
    // The order turns round with the unit: 1,000,000 / 10000 = 100 makes the fastest shutter the
    // minimum, and 1,000,000 / 2 = 500000 makes the slowest the maximum.
    EXPECT_EQ(x->text("GetOptionsResponse/ImagingOptions/Exposure/MaxExposureTime/Max"), "500000");
}

// Follows one change that is only put in force and one that is also written. The scheme files tell
// the two apart, and the JSON API shows that SOAP changed the same state.
TEST_F(Onvif, ChangesGoThroughThePageChecksAndFlush) {
    const std::string before = server.schemeFiles();
    Xml* x;
    // Not persisted: in force and unsaved.
    ASSERT_EQ(call(kImaging,
                   setting("<tt:Brightness>61</tt:Brightness>",
                           "<timg:ForcePersistence>false</timg:ForcePersistence>"),
                   x),
              200)
        << x->doc.RootElement();
    EXPECT_EQ(api("/api/channels/1/params/brightness")["value"], 61);
    // Channels are numbered from 1 in the paths but from 0 in this array, so channel 1 is element
    // 0.
    EXPECT_EQ(api("/api/state")["channels"][0]["unsaved"], json::array({0}));
    EXPECT_EQ(server.schemeFiles(), before);
    // Persisted (the default): flushed. Exposure time to the nearest shutter of the list.
    ASSERT_EQ(call(kImaging,
                   setting("<tt:Brightness>62</tt:Brightness><tt:Exposure><tt:Mode>MANUAL</tt:Mode>"
                           "<tt:MaxExposureTime>41000</tt:MaxExposureTime></tt:Exposure>"
                           "<tt:IrCutFilter>OFF</tt:IrCutFilter>"),
                   x),
              200);
    // The second request left ForcePersistence out. Changed files together with an empty unsaved
    // list show that the default writes.
    EXPECT_NE(server.schemeFiles(), before);
    EXPECT_EQ(api("/api/state")["channels"][0]["unsaved"], json::array());
    // The stored values behind the ONVIF words: MANUAL becomes 3 here, and IrCutFilter OFF becomes
    // dn_mode 2 below.
    EXPECT_EQ(api("/api/channels/1/params/expose_mode")["value"], 3);
    EXPECT_EQ(api("/api/channels/1/params/max_shutter")["value"], 5);  // 1/25
    EXPECT_EQ(api("/api/channels/1/params/dn_mode")["value"], 2);
    ASSERT_EQ(call(kImaging, settingsOp("GetImagingSettings"), x), 200);
    // 41000 was sent, and 1/25 s is 1,000,000 / 25 = 40000. The answer gives the shutter really
    // chosen, not the number requested.
    EXPECT_EQ(x->text("GetImagingSettingsResponse/ImagingSettings/Exposure/MaxExposureTime"), "40000");
    EXPECT_EQ(x->text("GetImagingSettingsResponse/ImagingSettings/Exposure/Mode"), "MANUAL");
    EXPECT_EQ(x->text("GetImagingSettingsResponse/ImagingSettings/IrCutFilter"), "OFF");

    // Presets are the schemes.
    ASSERT_EQ(call(kImaging, settingsOp("GetPresets"), x), 200);
    int presets = 0;
    for (const TiXmlElement* p = x->at("GetPresetsResponse/Preset"); p != nullptr;
         p = p->NextSiblingElement()) {
        EXPECT_EQ(Xml::ns(p), kTimg);
        // The increment happens as the token is compared, so this checks the sequence Scheme_0,
        // Scheme_1 and onwards as well as the count below.
        EXPECT_EQ(std::string(p->Attribute("token")), "Scheme_" + std::to_string(presets++));
    }
    // One more than the 4 schemes the channel list reports: Scheme_4 stands for the factory
    // values.
    EXPECT_EQ(presets, 5);
    ASSERT_EQ(
        call(kImaging, settingsOp("SetCurrentPreset", "<timg:PresetToken>Scheme_1</timg:PresetToken>"), x),
        200);
    // Read over the other face, so the preset has switched the channel's scheme and not just a
    // value that SOAP remembers.
    EXPECT_EQ(api("/api/channels/1/scheme")["scheme"], 1);
    ASSERT_EQ(call(kImaging, settingsOp("GetCurrentPreset"), x), 200);
    EXPECT_EQ(std::string(x->at("GetCurrentPresetResponse/Preset")->Attribute("token")), "Scheme_1");
}

// Sends a table of requests that must each be refused, with status, fault code and a reason text.
// After each one the JSON API has to answer as usual, and at the end the files and values have to
// be those from before the first.
TEST_F(Onvif, BadRequestsGetTheirFaultAndChangeNothing) {
    const std::string before = server.schemeFiles();
    // 70 KiB of spaces are legal inside a Body, so the size is the one thing wrong with this
    // request.
    const std::string big(size_t{70} * 1024, ' ');
    std::string deep;
    std::string quoted;  // tag ends inside attribute values do not hide the depth
    for (int i = 0; i < 40; ++i) {
        deep += "<tt:Extension>";
        // One value holds an empty-element end in double quotes, the other a closing tag in single
        // quotes. A depth count that took either for markup would stay low and let the request
        // through.
        quoted += "<tt:Extension a=\"/>\" b='</x>'>";
    }
    struct Case {
        // Names the case in failure messages.
        const char* what;
        const char* path;
        std::string text;  // a whole request
        const char* type;
        int status;
        // Compared whole with faultCode(), so a missing or an extra subcode fails the case.
        const char* code;
    };
    // The tokens are all made while this table is built, each with its own nonce, so no case is
    // refused as a replay of another. The zero byte needs the explicit length 8 (3 + 1 + 4),
    // because a plain literal would end at it. An absent token gives 401, while a token that does
    // not verify gives 400.
    const std::vector<Case> cases = {
        {"body over 64 KiB", kImaging, envelope(token(), big), kSoap, 413, "env:Sender"},
        {"malformed XML", kImaging, envelope(token(), "<timg:GetOptions>"), kSoap, 400,
         "env:Sender/ter:WellFormed"},
        {"zero byte", kImaging, std::string("<a>\0</a>", 8), kSoap, 400, "env:Sender/ter:WellFormed"},
        {"deep nesting", kImaging, envelope(token(), deep), kSoap, 400, "env:Sender/ter:WellFormed"},
        {"deep nesting, quoted ends", kImaging, envelope(token(), quoted), kSoap, 400,
         "env:Sender/ter:WellFormed"},
        {"SOAP 1.1", kDevice,
         "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body/></e:Envelope>", kSoap,
         500, "env:VersionMismatch"},
        {"header to understand", kImaging,
         envelope(token() + "<x:Route xmlns:x=\"urn:x\" s:mustUnderstand=\"true\"/>",
                  settingsOp("GetOptions")),
         kSoap, 500, "env:MustUnderstand"},
        {"no token", kImaging, envelope("", settingsOp("GetOptions")), kSoap, 401,
         "env:Sender/ter:NotAuthorized"},
        {"wrong password", kImaging,
         envelope(security("wrong", freshNonce(), isoTime(std::chrono::system_clock::now())),
                  setting("<tt:Brightness>70</tt:Brightness>")),
         kSoap, 400, "env:Sender/ter:NotAuthorized"},
        {"wrong user", kImaging,
         envelope(security(kPassword, freshNonce(), isoTime(std::chrono::system_clock::now()), "admin"),
                  setting("<tt:Brightness>70</tt:Brightness>")),
         kSoap, 400, "env:Sender/ter:NotAuthorized"},
        {"unknown operation", kImaging, envelope(token(), "<timg:Reboot/>"), kSoap, 500,
         "env:Receiver/ter:ActionNotSupported"},
        {"operation of another service", kImaging, envelope(token(), "<tds:GetServices/>"), kSoap, 500,
         "env:Receiver/ter:ActionNotSupported"},
        {"unknown video source", kImaging,
         envelope(token(),
                  "<timg:GetOptions><timg:VideoSourceToken>VideoSource_2</timg:VideoSourceToken>"
                  "</timg:GetOptions>"),
         kSoap, 400, "env:Sender/ter:InvalidArgVal/ter:NoSource"},
        {"brightness above the range", kImaging,
         envelope(token(), setting("<tt:Brightness>101</tt:Brightness>")), kSoap, 400,
         "env:Sender/ter:InvalidArgVal/ter:SettingsInvalid"},
        {"a bad value after a good one", kImaging,
         envelope(token(), setting("<tt:Contrast>70</tt:Contrast><tt:Sharpness>x</tt:Sharpness>")), kSoap,
         400, "env:Sender/ter:InvalidArgVal/ter:SettingsInvalid"},
        {"exposure time outside the list", kImaging,
         envelope(token(), setting("<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MaxExposureTime>2000000"
                                   "</tt:MaxExposureTime></tt:Exposure>")),
         kSoap, 400, "env:Sender/ter:InvalidArgVal/ter:SettingsInvalid"},
        {"a setting without a key", kImaging,
         envelope(token(), setting("<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode></tt:WhiteBalance>")), kSoap, 400,
         "env:Sender/ter:InvalidArgVal/ter:SettingsInvalid"},
        {"unknown preset", kImaging,
         envelope(token(), settingsOp("SetCurrentPreset", "<timg:PresetToken>Scheme_9</timg:PresetToken>")),
         kSoap, 400, "env:Sender/ter:InvalidArgVal/ter:NoToken"},
        {"focus outside the range", kImaging,
         envelope(token(), settingsOp("Move",
                                      "<timg:Focus><tt:Absolute><tt:Position>70000</tt:Position>"
                                      "</tt:Absolute></timg:Focus>")),
         kSoap, 400, "env:Sender/ter:InvalidArgVal/ter:SettingsInvalid"},
        {"JSON to the SOAP path", kImaging, "{}", "application/json", 415, "env:Sender"},
    };
    for (const Case& c : cases) {
        Xml* x;
        EXPECT_EQ(post(c.path, c.text, x, c.type), c.status) << c.what;
        // The raw answer is added because faultCode() alone does not show what came back in place
        // of a fault.
        EXPECT_EQ(x->faultCode(), c.code) << c.what << "\n" << x->raw;
        EXPECT_FALSE(x->text("Fault/Reason/Text").empty()) << c.what;
        // The connection stays in step.
        const json after = api("/api/channels");
        EXPECT_EQ(after["schemes"], 4) << "after " << c.what << after;
    }
    EXPECT_EQ(server.schemeFiles(), before);
    // The cases that tried to set it carried 70, with a wrong password or user, or 101, which is
    // above the range. It still has the value the demo device starts with.
    EXPECT_EQ(api("/api/channels/1/params/brightness")["value"], 50);
    // One case sent contrast 70 followed by a sharpness that is no number. Contrast still being 50
    // shows that the whole request is checked before its first setting is applied.
    EXPECT_EQ(api("/api/channels/1/params/contrast")["value"], 50);
    // A page in another origin cannot post either.
    httplib::Headers origin = {{"Origin", "http://evil.example"}};
    // The token is good and the value is in range, so the Origin header is the only ground for the
    // 403.
    auto r =
        cli->Post(kImaging, origin, envelope(token(), setting("<tt:Brightness>70</tt:Brightness>")), kSoap);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(Xml(r->body).faultCode(), "env:Sender");
    EXPECT_EQ(server.schemeFiles(), before);
    // Searched last, after accepted and refused tokens alike, so that none of those paths prints
    // the password.
    EXPECT_EQ(server.out().find(kPassword), std::string::npos);
    EXPECT_EQ(server.err().find(kPassword), std::string::npos);
}

// A set the library refuses answers with the library's reason, in the words
// the prompt and the JSON API use, and nothing after it is applied or written.
TEST_F(Onvif, ARefusedSetCarriesTheLibrarysReason) {
    const std::string before = server.schemeFiles();
    // Makes later sets of one key fail in the simulator. An assertion that fails in here leaves
    // only the lambda; the test itself goes on.
    auto failing = [&](const char* key) {
        auto r =
            cli->Put((std::string("/api/sim/failures/") + key).c_str(), "{\"code\": -1}", "application/json");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
    };
    failing("brightness");
    Xml* x;
    ASSERT_EQ(call(kImaging, setting("<tt:Brightness>70</tt:Brightness>"), x), 500);
    EXPECT_EQ(x->faultCode(), "env:Receiver/ter:Action");
    EXPECT_EQ(x->text("Fault/Reason/Text"),
              "set brightness (34) 70: refused by the library (result -34); nothing was stored");
    // The refused value was not stored, and the one in force is the one from the start.
    EXPECT_EQ(api("/api/channels/1/params/brightness")["value"], 50);

    // A refusal after a setting that went through says so; nothing is flushed.
    ASSERT_EQ(cli->Delete("/api/sim/failures/brightness", "{}", "application/json")->status, 200);
    // The failure on brightness has just been lifted, so in the next request brightness goes
    // through first and contrast is then refused.
    failing("contrast");
    ASSERT_EQ(call(kImaging, setting("<tt:Brightness>61</tt:Brightness><tt:Contrast>70</tt:Contrast>"), x),
              500);
    EXPECT_EQ(
        x->text("Fault/Reason/Text"),
        "set contrast (2353) 70: refused by the library (result -2353); nothing was stored; the settings "
        "before it were applied");
    // The setting that went through is not rolled back: 61 stays in force.
    EXPECT_EQ(api("/api/channels/1/params/brightness")["value"], 61);
    EXPECT_EQ(api("/api/channels/1/params/contrast")["value"], 50);
    // Nothing asked for ForcePersistence false, so a success would have been written. After a
    // refusal part-way the files stay as they were, though brightness has changed in memory.
    EXPECT_EQ(server.schemeFiles(), before);
}

// Walks through the rules for a UsernameToken: its time must be near the server's clock and not
// before its start, and its nonce serves one request, or different ones within a second. The order
// matters, as the first and the shared token are sent again at the end, when that second is long
// over.
TEST_F(Onvif, NoncesCountOnceAndCreatedMustBeRecent) {
    using std::chrono::minutes;
    using std::chrono::system_clock;
    Xml* x;
    // The clock is answered without a token.
    ASSERT_EQ(post(kDevice, envelope("", "<tds:GetSystemDateAndTime/>"), x), 200);
    struct tm utc = {};
    // struct tm counts years from 1900 and, in the next field, months from 0, whereas the answer
    // gives them as people write them.
    utc.tm_year =
        std::stoi(x->text("GetSystemDateAndTimeResponse/SystemDateAndTime/UTCDateTime/Date/Year")) - 1900;
    utc.tm_mon =
        std::stoi(x->text("GetSystemDateAndTimeResponse/SystemDateAndTime/UTCDateTime/Date/Month")) - 1;
    utc.tm_mday = std::stoi(x->text("GetSystemDateAndTimeResponse/SystemDateAndTime/UTCDateTime/Date/Day"));
    utc.tm_hour = std::stoi(x->text("GetSystemDateAndTimeResponse/SystemDateAndTime/UTCDateTime/Time/Hour"));
    utc.tm_min = std::stoi(x->text("GetSystemDateAndTimeResponse/SystemDateAndTime/UTCDateTime/Time/Minute"));
    utc.tm_sec = std::stoi(x->text("GetSystemDateAndTimeResponse/SystemDateAndTime/UTCDateTime/Time/Second"));
    // timegm() reads the fields as UTC whatever the zone of the machine. The five seconds leave
    // room for the time between the answer and this comparison.
    EXPECT_LE(std::llabs(static_cast<long long>(timegm(&utc) - time(nullptr))), 5);
    EXPECT_EQ(Xml::ns(x->at("GetSystemDateAndTimeResponse")), kTds);

    const std::string options = settingsOp("GetOptions");
    // Kept as one finished text, so that the replays below are the same request to the byte.
    const std::string once = envelope(security(kPassword, "a nonce", isoTime(system_clock::now())), options);
    EXPECT_EQ(post(kImaging, once, x), 200);
    // Same token and same body: refused even though the second in which a token may be reused has
    // hardly begun.
    EXPECT_EQ(post(kImaging, once, x), 400) << "replayed";
    EXPECT_EQ(x->faultCode(), "env:Sender/ter:NotAuthorized");
    // Six minutes on either side of now: a time in the future is refused like one in the past. The
    // nonce is new each time, so only the time can be the reason.
    for (const auto& offset : {minutes(-6), minutes(6)}) {
        const std::string stale =
            envelope(security(kPassword, freshNonce(), isoTime(system_clock::now() + offset)), options);
        EXPECT_EQ(post(kImaging, stale, x), 400) << offset.count();
        EXPECT_EQ(x->faultCode(), "env:Sender/ter:NotAuthorized");
    }
    // Another zone's notation of the same instant.
    const time_t later = time(nullptr) + time_t{2} * 3600;
    struct tm shifted = {};
    gmtime_r(&later, &shifted);
    char zoned[40];
    strftime(zoned, sizeof zoned, "%Y-%m-%dT%H:%M:%S.250+02:00", &shifted);
    // The digest is over the zoned text as written, so the server must hash Created as received
    // and not a form it has normalised.
    EXPECT_EQ(post(kImaging, envelope(security(kPassword, freshNonce(), zoned), options), x), 200) << zoned;
    // Within the window but before the service started: an earlier run may
    // have taken it.
    const std::string beforeStart =
        envelope(security(kPassword, freshNonce(), isoTime(system_clock::now() - minutes(4))), options);
    // This server was started by SetUp() moments ago, so a token four minutes old is from before
    // it.
    EXPECT_EQ(post(kImaging, beforeStart, x), 400);
    EXPECT_EQ(x->faultCode(), "env:Sender/ter:NotAuthorized");
    // A token serves other requests for a second after its first use (clients
    // send requests less than a millisecond apart with one token), the same
    // request never.
    const std::string shared = security(kPassword, "shared", isoTime(system_clock::now()));
    EXPECT_EQ(post(kImaging, envelope(shared, options), x), 200);
    // Another body under the same token, well within the second: accepted.
    EXPECT_EQ(post(kImaging, envelope(shared, settingsOp("GetImagingSettings")), x), 200);
    // The same body as just before, so now it is a repeat, although the second is not over.
    EXPECT_EQ(post(kImaging, envelope(shared, settingsOp("GetImagingSettings")), x), 400);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // GetPresets has not been sent with this token yet. The elapsed time is thus the only reason
    // for refusing it.
    EXPECT_EQ(post(kImaging, envelope(shared, settingsOp("GetPresets")), x), 400);
    // The nonce of a refused request is not spent.
    const std::string created = isoTime(system_clock::now());
    // Wrong and right password share nonce and Created. The 200 that follows shows that a nonce is
    // recorded only once its digest has been verified.
    EXPECT_EQ(post(kImaging, envelope(security("wrong", "second", created), options), x), 400);
    EXPECT_EQ(post(kImaging, envelope(security(kPassword, "second", created), options), x), 200);
    // Long past its second of reuse, a token is still spent.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(post(kImaging, once, x), 400) << "replayed later";
    // Again an operation new to this token, so it is refused for the spent nonce and not as a
    // repeated body.
    EXPECT_EQ(post(kImaging, envelope(shared, settingsOp("GetStatus")), x), 400);
}

// Clients of both faces at once, while the sensor thread switches schemes.
TEST_F(Onvif, ConcurrentClientsOfBothFaces) {
    Xml* x;
    // Shows that a single set works before the threads start, so that later failures come from
    // running at once.
    ASSERT_EQ(call(kImaging, setting("<tt:Brightness>50</tt:Brightness>"), x), 200);
    // The threads only count, and the main thread checks the sum after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run. The rest is used by
        // reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            httplib::Client c = server.client();
            for (int i = 0; i < 15; ++i) {
                // Even threads read, odd ones write brightness 40 to 54. The writes are not
                // persisted, so they do not touch the scheme files.
                const std::string body =
                    t % 2 == 0 ? settingsOp("GetImagingSettings")
                               : setting("<tt:Brightness>" + std::to_string(40 + i) + "</tt:Brightness>",
                                         "<timg:ForcePersistence>false</timg:ForcePersistence>");
                auto r = c.Post(kImaging, envelope(token(), body), kSoap);
                // Adds 1 for no answer or for another status. The test of r comes first, so an
                // empty result is not read.
                failures += !r || r->status != 200;
                auto page = c.Get("/api/channels/1/params/brightness");
                failures += !page || page->status != 200;
            }
        });
    }
    httplib::Client sim = server.client();
    for (int i = 0; i < 6; ++i) {
        // Night and day in turn, three times each, from the main thread while the four others are
        // at work.
        sim.Put("/api/channels/1/sim/daynight",
                i % 2 == 0 ? "{\"value\": \"night\"}" : "{\"value\": \"day\"}", "application/json");
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures, 0);
}

// Reads of two channels share the session while a client sets values on
// both: every answer carries the values of its own channel.
TEST_F(Onvif, ConcurrentReadsAnswerForTheirOwnChannel) {
    ServeProcess two;
    ASSERT_TRUE(two.start(
        {"--onvif-credentials", account(), "--no-discovery", "--rtsp-port", "off", "--channels", "2"}))
        << two.err();
    // Like settingsOp(), but with the channel as a parameter, since that helper is fixed to
    // channel 1.
    auto op = [](const std::string& name, int ch, const std::string& inner = "") {
        return "<timg:" + name + "><timg:VideoSourceToken>VideoSource_" + std::to_string(ch) +
               "</timg:VideoSourceToken>" + inner + "</timg:" + name + ">";
    };
    // Returns a bool and asserts nothing, so that the writer thread can use it and just count
    // failures.
    auto set = [&](httplib::Client& c, int ch, const std::string& settings) {
        auto r = c.Post(kImaging,
                        envelope(token(), op("SetImagingSettings", ch,
                                             "<timg:ImagingSettings>" + settings +
                                                 "</timg:ImagingSettings><timg:ForcePersistence>false</"
                                                 "timg:ForcePersistence>")),
                        kSoap);
        return r && r->status == 200;
    };
    // Channel 1: brightness 30, contrast 10 to 19; channel 2: 70, 80 to 89.
    const int brightness[] = {0, 30, 70};
    // Index 0 is a filler, which lets the channel number 1 or 2 be the index. The ranges 10 to 19
    // and 80 to 89 do not meet, so a value from the other channel is recognised.
    const int contrast[] = {0, 10, 80};
    httplib::Client setter = two.client();
    // Both channels get their values before any reader starts; otherwise the first reads would
    // find the device's defaults and be counted as wrong.
    for (int ch = 1; ch <= 2; ++ch) {
        ASSERT_TRUE(set(setter, ch,
                        "<tt:Brightness>" + std::to_string(brightness[ch]) + "</tt:Brightness><tt:Contrast>" +
                            std::to_string(contrast[ch]) + "</tt:Contrast>"));
    }
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::string> wrong;
    // Guards wrong, which several readers may append to. The counter beside it is atomic and needs
    // no lock.
    std::mutex wrongMutex;
    std::vector<std::thread> readers;
    readers.reserve(4);
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            httplib::Client c = two.client();
            for (int i = 0; i < 20; ++i) {
                // Each reader alternates between the channels, and neighbours are out of step: in
                // round 0 threads 0 and 2 ask for channel 1 while 1 and 3 ask for channel 2.
                // Requests for both are thus under way together.
                const int ch = 1 + (t + i) % 2;
                auto r = c.Post(kImaging, envelope(token(), op("GetImagingSettings", ch)), kSoap);
                if (!r || r->status != 200) {
                    ++failures;
                    // A failed request is counted once and not parsed, so it does not show up as a
                    // mixed answer too.
                    continue;
                }
                const Xml x(r->body);
                const std::string b = x.text("GetImagingSettingsResponse/ImagingSettings/Brightness");
                const int k = atoi(x.text("GetImagingSettingsResponse/ImagingSettings/Contrast").c_str());
                // Brightness is never changed after the start, so it must match exactly. Contrast
                // may be any of ten values, as the writer moves it between reads. A missing
                // contrast reads as 0, which is outside both ranges.
                if (b != std::to_string(brightness[ch]) || k < contrast[ch] || k > contrast[ch] + 9) {
                    std::lock_guard<std::mutex> lock(wrongMutex);
                    wrong.push_back("VideoSource_" + std::to_string(ch) + ": brightness " + b +
                                    ", contrast " + std::to_string(k));
                }
            }
        });
    }
    // From here until the join this thread alone uses setter. It takes the channels in turn and
    // stays within each one's ten values: i = 3 gives channel 2 and 80 + 3 = 83.
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            const int ch = 1 + i % 2;
            failures +=
                !set(setter, ch, "<tt:Contrast>" + std::to_string(contrast[ch] + i % 10) + "</tt:Contrast>");
        }
    });
    for (std::thread& th : readers) {
        th.join();
    }
    // Set only after the last reader has finished, so that writes go on during all of the reading.
    // The writer completes the request it is in and then sees the flag.
    done = true;
    writer.join();
    EXPECT_EQ(failures, 0);
    // The message is evaluated only on failure, so front() is not called on an empty vector.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " answers of another channel, first: " << wrong.front();
    // TearDown() stops the fixture's own server only; this second one has to be stopped, and its
    // exit status checked, here.
    EXPECT_EQ(two.stop(), 0) << two.err();
}

// Narrows a limit in the style document of a running device and resets the controller. The options
// and the check of a set must then follow the new limit, so neither may keep the old one from the
// start.
TEST_F(Onvif, SettingsAreCheckedAgainstThePageAsItIsNow) {
    Xml* x;
    ASSERT_EQ(call(kImaging, settingsOp("GetOptions"), x), 200);
    EXPECT_EQ(x->text("GetOptionsResponse/ImagingOptions/Brightness/Max"), "100");
    // Accepted under the limit of 100. The same request is sent again after the reset and has to
    // fail then.
    ASSERT_EQ(call(kImaging, setting("<tt:Brightness>80</tt:Brightness>"), x), 200);
    // A reset starts the controller again on the style documents as they are now.
    ASSERT_TRUE(server.edit("hd1/moduleConfig/sensorConfig/style/Style.xml",
                            "name=\"Brightness\" type=\"slider\" min=\"0\" max=\"100\"",
                            "name=\"Brightness\" type=\"slider\" min=\"0\" max=\"60\""));
    // The edit alone is not what the next checks rely on: the reset has to succeed first, since it
    // makes the controller read the documents again.
    auto reset = cli->Post("/api/channels/1/reset", "{\"confirm\": true}", "application/json");
    ASSERT_TRUE(reset && reset->status == 200);
    ASSERT_EQ(call(kImaging, settingsOp("GetOptions"), x), 200);
    EXPECT_EQ(x->text("GetOptionsResponse/ImagingOptions/Brightness/Max"), "60");
    ASSERT_EQ(call(kImaging, setting("<tt:Brightness>80</tt:Brightness>"), x), 400);
    EXPECT_EQ(x->faultCode(), "env:Sender/ter:InvalidArgVal/ter:SettingsInvalid");
    // The limit itself is still allowed: 60 passes where 80 did not.
    ASSERT_EQ(call(kImaging, setting("<tt:Brightness>60</tt:Brightness>"), x), 200);
    ASSERT_EQ(call(kImaging, settingsOp("GetImagingSettings"), x), 200);
    EXPECT_EQ(x->text("GetImagingSettingsResponse/ImagingSettings/Brightness"), "60");
}

// The same operations with a lens and without one. With it, a move is offered, done and reported
// back; without it, focus disappears from the answers and the status request gets a fault.
TEST_F(Onvif, LensAndPageDecideWhatIsOffered) {
    Xml* x;
    ASSERT_EQ(call(kImaging, settingsOp("GetMoveOptions"), x), 200);
    // The bound behind a case of the bad requests, where position 70000 is refused.
    EXPECT_EQ(x->text("GetMoveOptionsResponse/MoveOptions/Absolute/Position/Max"), "65535");
    ASSERT_EQ(call(kImaging,
                   settingsOp("Move",
                              "<timg:Focus><tt:Absolute><tt:Position>1200</tt:Position>"
                              "</tt:Absolute></timg:Focus>"),
                   x),
              200);
    ASSERT_EQ(call(kImaging, settingsOp("GetStatus"), x), 200);
    // The position just moved to, read back through another operation.
    EXPECT_EQ(x->text("GetStatusResponse/Status/FocusStatus20/Position"), "1200");

    // Without a lens the page has no lens tab: no Focus anywhere, no moves.
    EXPECT_EQ(server.stop(), 0) << server.err();
    ASSERT_TRUE(server.start({"--onvif-credentials", account(), "--no-discovery", "--rtsp-port", "off",
                              "--detail", "(sensorType=imx327)(lensId=0)"}))
        << server.err();
    cli.reset(new httplib::Client(server.client()));
    ASSERT_EQ(call(kImaging, settingsOp("GetOptions"), x), 200);
    EXPECT_EQ(x->at("GetOptionsResponse/ImagingOptions/Focus"), nullptr);
    // Guards the check before it: at() also gives null when the whole answer is something else,
    // and Brightness being there rules that out.
    EXPECT_NE(x->at("GetOptionsResponse/ImagingOptions/Brightness"), nullptr);
    ASSERT_EQ(call(kImaging, settingsOp("GetImagingSettings"), x), 200);
    EXPECT_EQ(x->at("GetImagingSettingsResponse/ImagingSettings/Focus"), nullptr);
    // With no lens there is no focus to report, so the operation is refused outright and no empty
    // status is returned.
    EXPECT_EQ(call(kImaging, settingsOp("GetStatus"), x), 500);
    EXPECT_EQ(x->faultCode(), "env:Receiver/ter:ActionNotSupported/ter:NoImagingForSource");
}

// Starts the server with an account file that others may read, which it must refuse, and then
// without the option, which must leave the ONVIF paths unserved.
TEST_F(Onvif, AccountFileMustBePrivateAndTheOptionTurnsOnvifOn) {
    EXPECT_EQ(server.stop(), 0) << server.err();
    // Readable by the group. The content is unchanged, so only the mode can be what stops the
    // start.
    writeAccount(0640);
    EXPECT_FALSE(server.start({"--onvif-credentials", account(), "--no-discovery", "--rtsp-port", "off"}));
    // The start has failed, so the exit status is of no interest here and is not checked.
    server.stop();
    // The message has to tell the user the remedy, and, as the next check demands, must not quote
    // the password from the file.
    EXPECT_NE(server.err().find("chmod 600"), std::string::npos) << server.err();
    EXPECT_EQ(server.err().find(kPassword), std::string::npos);

    // A start without options also leaves a running server for TearDown().
    ASSERT_TRUE(server.start()) << server.err();
    cli.reset(new httplib::Client(server.client()));
    // This operation needs no token when ONVIF is on, so the 404 means the path is absent and not
    // that access was denied.
    auto r = cli->Post(kDevice, envelope("", "<tds:GetSystemDateAndTime/>"), kSoap);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
}

// First the operations open to all, then one that needs an account, then HTTP Digest in place of a
// token. One nonce from the server is used for the whole middle part, and the nonce counts depend
// on the order of the requests.
TEST_F(Onvif, AccessClassesAndHttpDigest) {
    Xml* x;
    // The calls a client makes before it authenticates, and one it may not.
    for (const char* op : {"<tds:GetSystemDateAndTime/>", "<tds:GetCapabilities/>", "<tds:GetServices/>",
                           "<tds:GetServiceCapabilities/>", "<tds:GetWsdlUrl/>", "<tds:GetHostname/>",
                           "<tds:GetEndpointReference/>"}) {
        EXPECT_EQ(post(kDevice, envelope("", op), x), 200) << op << x->raw;
    }
    // Posted directly and not through post(), which keeps the body only: the challenge is in a
    // header.
    auto r = cli->Post(kDevice, envelope("", "<tds:GetDeviceInformation/>"), kSoap);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(Xml(r->body).faultCode(), "env:Sender/ter:NotAuthorized");
    const std::string nonce = challengeNonce(r->get_header_value("WWW-Authenticate"));
    ASSERT_FALSE(nonce.empty()) << r->get_header_value("WWW-Authenticate");
    EXPECT_NE(r->get_header_value("WWW-Authenticate").find("qop=\"auth\""), std::string::npos);

    // Without a token in the envelope, the Authorization header alone decides about access.
    const std::string info = envelope("", "<tds:GetDeviceInformation/>");
    auto digest = [&](const std::string& auth, const char* path = kDevice) {
        return cli->Post(path, {{"Authorization", auth}}, info, kSoap);
    };
    // The first use of the nonce, with count 1. From now on the server must accept higher counts
    // only.
    r = digest(digestAuth(nonce, "00000001", kDevice, kPassword));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(Xml(r->body).text("GetDeviceInformationResponse/Manufacturer"), "sensorctl");
    EXPECT_EQ(Xml(r->body).text("GetDeviceInformationResponse/HardwareId"), "Hi3516EV300-X1");
    // Each entry breaks one rule. The first two reuse or undercut count 1. The wrong password and
    // the foreign uri have new counts, 2 and 3, so the count is not their fault. The uri entry is
    // signed for the imaging path but posted to the device path.
    const struct {
        const char* what;
        std::string auth;
    } refused[] = {
        {"the same nonce count again", digestAuth(nonce, "00000001", kDevice, kPassword)},
        {"a lower nonce count", digestAuth(nonce, "00000000", kDevice, kPassword)},
        {"a wrong password", digestAuth(nonce, "00000002", kDevice, "wrong")},
        {"another uri", digestAuth(nonce, "00000003", kImaging, kPassword)},
        {"a nonce the server never gave",
         digestAuth("0123456789abcdef0123456789abcdef", "00000001", kDevice, kPassword)},
        {"Basic", "Basic b3BlcmF0b3I6cGE6c3Mgd29yZA=="},
        {"not a credential", "Digest username=\"operator"},
    };
    for (const auto& c : refused) {
        r = digest(c.auth);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, 401) << c.what;
        // A refusal brings another challenge, so a client can sign again and continue.
        EXPECT_FALSE(challengeNonce(r->get_header_value("WWW-Authenticate")).empty()) << c.what;
    }
    // Count 4 is above all those tried. The refusals in between did not make the nonce invalid.
    r = digest(digestAuth(nonce, "00000004", kDevice, kPassword));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << "a higher count still serves";

    // The snapshot is behind Digest too.
    auto shot = cli->Get("/onvif/snapshot/ch1.jpg");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->status, 401);
    const std::string shotNonce = challengeNonce(shot->get_header_value("WWW-Authenticate"));
    // The method is part of the hash, so GET must be named here; with the default, POST, the
    // response would not match. The uri is the snapshot's path for the same reason.
    shot = cli->Get(
        "/onvif/snapshot/ch1.jpg",
        {{"Authorization", digestAuth(shotNonce, "00000001", "/onvif/snapshot/ch1.jpg", kPassword, "GET")}});
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->status, 200);
    EXPECT_EQ(shot->get_header_value("Content-Type"), "image/jpeg");
    // The two bytes every JPEG file starts with, so the body is an image and not an error text
    // under an image type.
    EXPECT_EQ(shot->body.compare(0, 2, "\xff\xd8"), 0);
    // The server runs with one channel. The request has no Authorization, yet gets 404 and not
    // 401.
    EXPECT_EQ(cli->Get("/onvif/snapshot/ch2.jpg")->status, 404);
}

TEST_F(Onvif, AddressingHeadersAreUnderstoodAndAnswered) {
    Xml* x;
    // Three of these headers are marked mustUnderstand, and one of them is an Action without a
    // prefix in a second namespace. An unknown header so marked makes the server answer with a
    // MustUnderstand fault, as a case of the bad requests shows.
    const std::string wsa =
        "<a:Action s:mustUnderstand=\"1\">http://www.onvif.org/ver10/device/wsdl/GetScopes</a:Action>"
        "<a:MessageID>urn:uuid:1234</a:MessageID><a:ReplyTo><a:Address>"
        "http://www.w3.org/2005/08/addressing/anonymous</a:Address></a:ReplyTo>"
        "<a:To s:mustUnderstand=\"1\">http://127.0.0.1/onvif/device_service</a:To>"
        "<Action s:mustUnderstand=\"1\" xmlns=\"http://schemas.microsoft.com/ws/2005/05/addressing/none\">"
        "http://www.onvif.org/ver10/device/wsdl/GetScopes</Action>";
    ASSERT_EQ(post(kDevice, envelope(token() + wsa, "<tds:GetScopes/>"), x), 200) << x->raw;
    // Taken from the root by hand, because at() only searches below the Body.
    const TiXmlElement* header = x->doc.RootElement()->FirstChildElement();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(Xml::local(header), "Header");
    bool related = false;
    for (const TiXmlElement* e = header->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        // The answer has to name the MessageID of the request, which is how a client matches the
        // two.
        related = related || (Xml::local(e) == "RelatesTo" && e->GetText() == std::string("urn:uuid:1234"));
    }
    EXPECT_TRUE(related) << x->raw;
    // The first item in the list. It was never set by a client: it is the fixed scope that another
    // test fails to remove.
    EXPECT_EQ(x->text("GetScopesResponse/Scopes/ScopeItem"), "onvif://www.onvif.org/type/video_encoder");
}

// Sets, adds and removes scopes, reads the file they are stored in, and restarts the server to see
// them come back.
TEST_F(Onvif, ScopesAreKeptInTheDeviceTree) {
    Xml* x;
    // The device's own path, below the root of the test's copy.
    const std::string file = server.root() + "/mnt/mtd/onvif/scopes";
    ASSERT_EQ(call(kDevice,
                   "<tds:SetScopes><tds:Scopes>onvif://www.onvif.org/name/Gate</tds:Scopes>"
                   "<tds:Scopes>onvif://www.onvif.org/location/north</tds:Scopes></tds:SetScopes>",
                   x),
              200)
        << x->raw;
    ASSERT_EQ(
        call(kDevice,
             "<tds:AddScopes><tds:ScopeItem>onvif://www.onvif.org/floor/2</tds:ScopeItem></tds:AddScopes>",
             x),
        200);
    ASSERT_EQ(call(kDevice,
                   "<tds:RemoveScopes><tds:ScopeItem>onvif://www.onvif.org/location/north</tds:ScopeItem>"
                   "</tds:RemoveScopes>",
                   x),
              200);
    // Opens the file anew on each call, so it sees what the server has written since.
    auto read = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // One scope a line, in the order they were given. The fixed scopes the server also reports are
    // not in the file.
    EXPECT_EQ(read(), "onvif://www.onvif.org/name/Gate\nonvif://www.onvif.org/floor/2\n");
    // Three grounds for refusal with three codes: the scope is fixed, is not in the list, or is no
    // URI.
    const struct {
        const char* what;
        std::string op;
        const char* code;
    } refused[] = {
        {"a fixed scope",
         "<tds:RemoveScopes><tds:ScopeItem>onvif://www.onvif.org/type/video_encoder</tds:ScopeItem></"
         "tds:RemoveScopes>",
         "env:Sender/ter:OperationProhibited/ter:ScopeOverwrite"},
        {"a scope it lacks",
         "<tds:RemoveScopes><tds:ScopeItem>onvif://x/y</tds:ScopeItem></tds:RemoveScopes>",
         "env:Sender/ter:InvalidArgVal/ter:NoScope"},
        {"no URI", "<tds:AddScopes><tds:ScopeItem>not a uri</tds:ScopeItem></tds:AddScopes>",
         "env:Sender/ter:InvalidArgVal"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(call(kDevice, c.op, x), 400) << c.what;
        EXPECT_EQ(x->faultCode(), c.code) << c.what;
    }
    // Not even a refused request may rewrite the list.
    EXPECT_EQ(read(), "onvif://www.onvif.org/name/Gate\nonvif://www.onvif.org/floor/2\n");
    // A restart reads them back.
    EXPECT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.start({"--onvif-credentials", account(), "--no-discovery", "--rtsp-port", "off"}))
        << server.err();
    cli.reset(new httplib::Client(server.client()));
    ASSERT_EQ(call(kDevice, "<tds:GetScopes/>", x), 200);
    // Searched in the raw answer because text() would show the first ScopeItem only.
    EXPECT_NE(x->raw.find("onvif://www.onvif.org/floor/2"), std::string::npos);
    EXPECT_EQ(x->raw.find("onvif://www.onvif.org/location/north"), std::string::npos);
}

// Compares the two media services with each other and checks the addresses they give out. The
// first service is asked at the device path, the second at its own.
TEST_F(Onvif, MediaFollowsThePictureAndNamesItsStream) {
    Xml* x;
    ASSERT_EQ(
        call(kDevice, "<trt:GetProfile><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetProfile>", x),
        200);
    const std::string width =
        x->text("GetProfileResponse/Profile/VideoEncoderConfiguration/Resolution/Width");
    // Without this, two answers that both lack the width would count as equal below.
    EXPECT_FALSE(width.empty());
    ASSERT_EQ(call(kMedia2, "<tr2:GetProfiles/>", x), 200);
    EXPECT_EQ(x->text("GetProfilesResponse/Profiles/Configurations/VideoEncoder/Resolution/Width"), width);
    ASSERT_EQ(call(kDevice,
                   "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
                   "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>"
                   "<trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetStreamUri>",
                   x),
              500);
    // With RTSP switched off there is no stream to name. The fault has to mention the option, so
    // that a user knows what to change.
    EXPECT_NE(x->text("Fault/Reason/Text").find("--rtsp-port off"), std::string::npos)
        << "the node test has the URI";
    ASSERT_EQ(
        call(kMedia2,
             "<tr2:GetSnapshotUri><tr2:ProfileToken>Profile_1</tr2:ProfileToken></tr2:GetSnapshotUri>", x),
        200);
    // The address must carry the host and port this server is reached at, since a client opens it
    // as it is.
    EXPECT_EQ(x->text("GetSnapshotUriResponse/Uri"), "http://" + server.host() + "/onvif/snapshot/ch1.jpg");
    // Tokens are compared as text: Profile_01 must be unknown even though its number reads as 1.
    for (const char* op :
         {"<trt:GetProfile><trt:ProfileToken>Profile_2</trt:ProfileToken></trt:GetProfile>",
          "<trt:GetProfile><trt:ProfileToken>Profile_01</trt:ProfileToken></trt:GetProfile>",
          "<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>x</trt:ConfigurationToken>"
          "</trt:GetVideoEncoderConfiguration>"}) {
        EXPECT_EQ(call(kDevice, op, x), 400) << op;
        EXPECT_EQ(x->faultCode(), "env:Sender/ter:InvalidArgVal/ter:NoConfig") << op;
    }
}

// One subscription is followed from its first state through changes, renewal and its end; then the
// limit on their number is tested with ones that live for a second.
TEST_F(Onvif, EventsFollowTheCameraAndSubscriptionsAreBounded) {
    Xml* x;
    ASSERT_EQ(call(kEvents, "<tev:GetEventProperties/>", x), 200);
    EXPECT_NE(x->raw.find("DayNight"), std::string::npos);
    const std::string pull = subscribe(x);
    ASSERT_FALSE(pull.empty());
    // Waits up to two seconds for something to report and takes at most 50 messages. It is posted
    // to the subscription's own path, not to the event service.
    const std::string pullOp =
        "<tev:PullMessages><tev:Timeout>PT2S</tev:Timeout>"
        "<tev:MessageLimit>50</tev:MessageLimit></tev:PullMessages>";
    // The properties' first state, then what changed.
    ASSERT_EQ(call(pull.c_str(), pullOp, x), 200);
    EXPECT_NE(x->raw.find("PropertyOperation=\"Initialized\""), std::string::npos) << x->raw;
    // Pulls until a text shows up; all that was pulled.
    auto pullUntil = [&](const std::string& want) {
        std::string seen;
        // At most five pulls, about ten seconds if nothing comes. The answers are joined, because
        // the messages of one change may be spread over several pulls.
        for (int i = 0; i < 5 && seen.find(want) == std::string::npos; ++i) {
            EXPECT_EQ(call(pull.c_str(), pullOp, x), 200);
            seen += x->raw;
        }
        return seen;
    };
    cli->Put("/api/channels/1/scheme", "{\"scheme\": 2}", "application/json");
    std::string seen = pullUntil("ImagingPreset");
    EXPECT_NE(seen.find("Value=\"Scheme_2\""), std::string::npos) << seen;
    // The cause given with the switch: a client chose the scheme, so it is Forced, not the result
    // of a time window.
    EXPECT_NE(seen.find("Value=\"Forced\""), std::string::npos) << seen;
    cli->Put("/api/channels/1/params/brightness", "{\"value\": 55}", "application/json");
    seen = pullUntil("ImagingSetting");
    EXPECT_NE(seen.find("Value=\"brightness\""), std::string::npos) << seen;
    ASSERT_EQ(call(pull.c_str(), "<tev:SetSynchronizationPoint/>", x), 200);
    ASSERT_EQ(call(pull.c_str(), pullOp, x), 200);
    // The first state was already delivered by the first pull. It appears again only because the
    // synchronization point asked for it.
    EXPECT_NE(x->raw.find("PropertyOperation=\"Initialized\""), std::string::npos);
    ASSERT_EQ(
        call(pull.c_str(), "<wsnt:Renew><wsnt:TerminationTime>PT1M</wsnt:TerminationTime></wsnt:Renew>", x),
        200);
    ASSERT_EQ(call(pull.c_str(), "<wsnt:Unsubscribe/>", x), 200);
    // The path no longer leads to a subscription, and the fault says so with a code of its own.
    EXPECT_EQ(call(pull.c_str(), pullOp, x), 400);
    EXPECT_EQ(x->faultCode(), "env:Sender/ter:InvalidArgVal/ter:ResourceUnknownFault");
    // At most 8 at once; a short one expires.
    const std::string create =
        "<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT1S"
        "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>";
    // The subscription above has ended, so all eight places are free. These and the ninth request
    // must be made within a second, before the first of them expires.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(call(kEvents, create, x), 200) << i;
    }
    EXPECT_EQ(call(kEvents, create, x), 500);
    EXPECT_EQ(x->faultCode(), "env:Receiver/ter:Action/ter:OutofPullPoints");
    // Half a second longer than the lifetime requested.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(call(kEvents, create, x), 200) << "the expired ones are gone";
}

// The controller selects by scheme 0's scheme mode; a copy in the scheme in
// force that differs is not read, by the presets or by the events' causes.
TEST_F(Onvif, TheSchemeModeIsScheme0sWhicheverSchemeIsInForce) {
    Xml* x;
    // Any setup step that is refused fails the test, with the path and the body in the message.
    auto put = [&](const std::string& path, const std::string& body) {
        auto r = cli->Put(("/api/channels/1" + path).c_str(), body, "application/json");
        ASSERT_TRUE(r && r->status == 200) << path << " " << body << ": " << (r ? r->body : "no answer");
    };
    // Writes into the scheme in force. Which scheme a value lands in below therefore depends on
    // the last switch before it.
    auto value = [&](const std::string& key, int v) {
        put("/params/" + key, "{\"value\": " + std::to_string(v) + "}");
    };
    auto flush = [&] { ASSERT_TRUE(cli->Post("/api/channels/1/flush", "{}", "application/json")); };
    // Gives the sensor thread time to act on a change of mode before the test goes on.
    auto passes = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };

    // Day/night in scheme 0; scheme 1, the night scheme, in force with a copy of 0.
    put("/mode", "{\"mode\": \"manual\"}");
    value("scheme_mode", 2);
    // Flushed while scheme 0 is still in force, before the switch to another.
    flush();
    put("/sim/daynight", "{\"value\": \"night\"}");
    put("/scheme", "{\"scheme\": 1}");
    value("scheme_mode", 0);
    // The two reads must differ: the parameter shows scheme 1's copy, the status shows what the
    // controller goes by. Without this difference the checks that follow would prove nothing.
    ASSERT_EQ(api("/api/channels/1/params/scheme_mode")["value"], 0);
    ASSERT_EQ(api("/api/channels/1/status")["scheme_mode"], 2);
    ASSERT_EQ(call(kImaging, settingsOp("GetPresets"), x), 200);
    std::string presets;
    for (const TiXmlElement* p = x->at("GetPresetsResponse/Preset"); p != nullptr;
         p = p->NextSiblingElement()) {
        const TiXmlElement* name = p->FirstChildElement();
        // Token, type and name in one line for each preset, so a single comparison covers them all
        // and their order.
        presets += std::string(p->Attribute("token")) + " " + p->Attribute("type") + " " +
                   (name != nullptr && name->GetText() != nullptr ? name->GetText() : "") + "; ";
    }
    // Scheme 1 has the type Night because scheme 0 selects by day and night. The copy of 0 in
    // scheme 1 must not change that.
    EXPECT_EQ(
        presets,
        "Scheme_0 Custom Day; Scheme_1 Night Night; Scheme_2 Custom Scheme 2; Scheme_3 Custom Scheme 3; "
        "Scheme_4 Custom Factory values; ");
    put("/mode", "{\"mode\": \"auto\"}");
    passes();
    EXPECT_EQ(
        call(kImaging, settingsOp("SetCurrentPreset", "<timg:PresetToken>Scheme_3</timg:PresetToken>"), x),
        400);
    EXPECT_EQ(x->faultCode(), "env:Sender/ter:InvalidArgVal/ter:AutomaticSelection");
    // It is still night, so the automatic selection stays with scheme 1 and the refused preset has
    // left no trace.
    EXPECT_EQ(api("/api/channels/1/scheme")["scheme"], 1);

    // By time in scheme 0 (its window 23:00-23:59), scheme 1 until 12:00,
    // scheme 2 from then with a copy of 0: the switch into scheme 2 is the time's.
    put("/mode", "{\"mode\": \"manual\"}");
    put("/scheme", "{\"scheme\": 0}");
    // From here on scheme 0 says to select by time. Its own window is moved to the last hour of
    // the day, out of the way of the two clock times used below.
    value("scheme_mode", 1);
    value("scheme_start_hour", 23);
    value("scheme_end_hour", 23);
    value("scheme_end_min", 59);
    flush();
    put("/scheme", "{\"scheme\": 1}");
    // Ends scheme 1 at the hour at which scheme 2 begins, so 06:00 belongs to the one and 13:00 to
    // the other.
    value("scheme_end_hour", 12);
    put("/scheme", "{\"scheme\": 2}");
    value("scheme_start_hour", 12);
    value("scheme_mode", 0);
    // Back to scheme 1, the right one for 06:00, so that turning the automatic on does not itself
    // cause a switch.
    put("/scheme", "{\"scheme\": 1}");
    ASSERT_TRUE(cli->Put("/api/sim/clock", "{\"value\": \"06:00\"}", "application/json"));
    // Subscribed before the clock moves, so that the switch is among the events pulled.
    const std::string pull = subscribe(x);
    ASSERT_FALSE(pull.empty());
    put("/mode", "{\"mode\": \"auto\"}");
    passes();
    ASSERT_TRUE(cli->Put("/api/sim/clock", "{\"value\": \"13:00\"}", "application/json"));
    std::string seen;
    for (int i = 0; i < 5 && seen.find("Value=\"Scheme_2\"") == std::string::npos; ++i) {
        ASSERT_EQ(call(pull.c_str(),
                       "<tev:PullMessages><tev:Timeout>PT2S</tev:Timeout>"
                       "<tev:MessageLimit>50</tev:MessageLimit></tev:PullMessages>",
                       x),
                  200);
        seen += x->raw;
    }
    // The causes are looked for from this place on. Earlier messages may carry a cause of their
    // own, such as that of the scheme chosen by hand.
    const size_t preset = seen.find("Value=\"Scheme_2\"");
    ASSERT_NE(preset, std::string::npos) << seen;
    EXPECT_EQ(seen.find("Value=\"Forced\"", preset), std::string::npos) << seen;
    EXPECT_NE(seen.find("Value=\"TimeWindow\"", preset), std::string::npos) << seen;
}

// Two independent checks: a preset cannot override the automatic selection, and a host name given
// on the command line is accepted in requests and used in the addresses returned.
TEST_F(Onvif, PresetUnderAutomaticSelectionIsRefusedAndHostNamesAreAccepted) {
    Xml* x;
    cli->Put("/api/channels/1/params/scheme_mode", "{\"value\": 2}", "application/json");
    cli->Put("/api/channels/1/mode", "{\"mode\": \"auto\"}", "application/json");
    const std::string before = server.schemeFiles();
    EXPECT_EQ(
        call(kImaging, settingsOp("SetCurrentPreset", "<timg:PresetToken>Scheme_3</timg:PresetToken>"), x),
        400);
    EXPECT_EQ(x->faultCode(), "env:Sender/ter:InvalidArgVal/ter:AutomaticSelection");
    EXPECT_NE(x->text("Fault/Reason/Text").find("automatic scheme selection"), std::string::npos);
    // Only not 3: which scheme is in force is the automatic's decision and of no interest here.
    EXPECT_NE(api("/api/channels/1/scheme")["scheme"], 3);

    EXPECT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.start({"--onvif-credentials", account(), "--no-discovery", "--rtsp-port", "off",
                              "--hostname", "camera.local"}))
        << server.err();
    // Connects to the server's address as before; only the Host header changes, so the name need
    // not resolve on the test machine.
    httplib::Client named = server.client();
    const std::string host = "camera.local:" + std::to_string(server.port());
    auto r = named.Post(kDevice, {{"Host", host}}, envelope("", "<tds:GetCapabilities/>"), kSoap);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The addresses in the answer repeat the name and port the client used, so that it can go on
    // with them.
    EXPECT_NE(r->body.find("http://" + host + "/onvif/device_service"), std::string::npos);
    r = named.Post(kDevice, {{"Host", "elsewhere.example:" + std::to_string(server.port())}},
                   envelope("", "<tds:GetCapabilities/>"), kSoap);
    ASSERT_TRUE(r);
    // 421 is Misdirected Request: the server does not answer for a name it was not given, although
    // the operation itself is open to all.
    EXPECT_EQ(r->status, 421);
}

}  // namespace
