/*
 * Answers ONVIF SOAP requests on a shared session and runs the background work behind them. A POST
 * goes through dispatch, which finds the operation in a table, checks the credentials unless the
 * table exempts it, takes the session lock the table asks for and lets a handler fill in the
 * answer; any other method is treated as a snapshot request. Handlers report failure by throwing a
 * Fault, which dispatch turns into the reply. A watcher thread takes the same session lock to step
 * the lens and poll for events. load() has to come before start(), because discovery announces the
 * identity and scopes that load() prepares.
 */
#include "OnvifService.h"

#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifdef SENSORCTL_PICTURE
#include "ChannelPicture.h"
#endif
#include "DevicePath.h"
#include "Devices.h"
#include "Discovery.h"
#include "Events.h"
#include "Imaging.h"
#include "Keys.h"
#include "Lens.h"
#include "OnvifCall.h"
#include "Operations.h"
#include "Soap.h"

const char* const OnvifService::kDevicePath = "/onvif/device_service";
const char* const OnvifService::kImagingPath = "/onvif/imaging_service";
const char* const OnvifService::kContentType = "application/soap+xml; charset=utf-8";

namespace onvif {

const char* const kDevicePath = OnvifService::kDevicePath;
// Media version 1 shares the device service's address, so the path alone does not tell the two
// apart; findOperation also compares the namespace.
const char* const kMediaPath = OnvifService::kDevicePath;
const char* const kMedia2Path = "/onvif/media2_service";
const char* const kImagingPath = OnvifService::kImagingPath;
const char* const kEventsPath = "/onvif/event_service";
const char* const kPullPointPath = "/onvif/pullpoint";
const char* const kSnapshotPath = "/onvif/snapshot";
#ifdef SENSORCTL_PICTURE
const int kWidth = kPictureWidth;
const int kHeight = kPictureHeight;
#else
const int kWidth = 1920;
const int kHeight = 1080;
#endif

std::string num(long long v) {
    return std::to_string(v);
}

int channels(const Call& c) {
    return static_cast<int>(c.s.controllers.size());
}

// Gives -1 for anything but the prefix followed by a channel number in range. With the prefix
// "VideoSource_" and two channels, "VideoSource_2" gives 2, while "VideoSource_02",
// "VideoSource_3" and the bare prefix give -1. The size test comes before the look at the first
// digit, so that there is a character to look at.
int channelOf(const Call& c, const std::string& token, const std::string& prefix) {
    long long n = 0;
    if (token.compare(0, prefix.size(), prefix) != 0 || token.size() == prefix.size() ||
        token[prefix.size()] == '0' || !parseInt(token.substr(prefix.size()), n) || n < 1 ||
        n > channels(c)) {
        return -1;
    }
    return static_cast<int>(n);
}

int frameRate(Call& c, int ch) {
#ifdef SENSORCTL_PICTURE
    return picsim::frameRate(channelPicture(c.s, ch));
#else
    imaging::PageView page(c.s, ch);
    // 25 is the rate when the page gives no value, and the return below also uses it for zero or a
    // negative value, so callers get a positive number.
    int fps = 25;
    page.value(KEY_SENSOR_FPS, fps);
    return fps > 0 ? fps : 25;
#endif
}

// The namespace picks the block. The last branch takes every namespace not named before it, so a
// new service needs its own branch above or it would be described as imaging.
void addServiceCaps(Call& c, TiXmlElement* parent, const std::string& ns) {
    using soap::Answer;
    if (ns == soap::kTds) {
        TiXmlElement* caps = Answer::add(parent, "tds:Capabilities");
        Answer::add(caps, "tds:Network");
        TiXmlElement* sec = Answer::add(caps, "tds:Security");
        sec->SetAttribute("UsernameToken", "true");
        sec->SetAttribute("HttpDigest", "true");
        Answer::add(caps, "tds:System");
    } else if (ns == soap::kTrt) {
        TiXmlElement* caps = Answer::add(parent, "trt:Capabilities");
        caps->SetAttribute("SnapshotUri", "true");
        // There is one profile per channel, so the maximum follows the session's controllers.
        Answer::add(caps, "trt:ProfileCapabilities")->SetAttribute("MaximumNumberOfProfiles", channels(c));
        TiXmlElement* st = Answer::add(caps, "trt:StreamingCapabilities");
        st->SetAttribute("RTP_TCP", "true");
        st->SetAttribute("RTP_RTSP_TCP", "true");
    } else if (ns == soap::kTr2) {
        TiXmlElement* caps = Answer::add(parent, "tr2:Capabilities");
        caps->SetAttribute("SnapshotUri", "true");
        Answer::add(caps, "tr2:ProfileCapabilities")->SetAttribute("MaximumNumberOfProfiles", channels(c));
        Answer::add(caps, "tr2:StreamingCapabilities")->SetAttribute("RTSPStreaming", "true");
    } else if (ns == soap::kTev) {
        TiXmlElement* caps = Answer::add(parent, "tev:Capabilities");
        caps->SetAttribute("WSSubscriptionPolicySupport", "false");
        caps->SetAttribute("WSPausableSubscriptionManagerInterfaceSupport", "false");
        // Taken from the limit in Events, so the announced number changes along with it.
        caps->SetAttribute("MaxPullPoints", static_cast<int>(Events::kMaxSubscriptions));
        caps->SetAttribute("PersistentNotificationStorage", "false");
    } else {
        TiXmlElement* caps = Answer::add(parent, "timg:Capabilities");
        caps->SetAttribute("ImageStabilization", "false");
        caps->SetAttribute("Presets", "true");
    }
}

}  // namespace onvif

namespace {

using namespace onvif;
using soap::Answer;
using soap::Fault;

// Relative focus moves, in positions of the motor.
const int kMaxFocusSteps = 10000;

// The channel of the request's VideoSourceToken, made the call's channel.
int videoSource(Call& c) {
    const std::string token = soap::text(soap::child(c.op, nullptr, "VideoSourceToken"));
    const std::string prefix = "VideoSource_";
    long long n = 0;
    // The token as the service writes it: no sign, no leading zero.
    if (token.compare(0, prefix.size(), prefix) != 0 || !parseInt(token.substr(prefix.size()), n) || n < 1 ||
        n > channels(c) || token != prefix + num(n)) {
        throw soap::senderFault(
            "InvalidArgVal", "NoSource",
            "unknown video source '" + token + "' (VideoSource_1 to VideoSource_" + num(channels(c)) + ")");
    }
    // noLens, addPreset and the handlers read c.channel afterwards, so a handler calls this
    // function before any of them.
    c.channel = static_cast<int>(n);
    return c.channel;
}

// The values the scheme does not hold yet, through the page's check; a
// refused one is named with the session's reason.
void setSome(Call& c, int ch, const std::vector<std::pair<unsigned, int>>& plan) {
    // Stops at the first refused value and does not roll back: with set.at above zero the fault
    // text says that the earlier settings stay in force. The throw also keeps setImagingSettings
    // from reaching its flush.
    const op::SetMany set = op::setValues(c.s, ch, plan, false, true);
    if (set.stopped) {
        throw Fault(500, "env:Receiver", {"ter:Action"},
                    "set " + keyText(set.failed.key) + " " + num(set.failed.value) + ": " +
                        set.failed.reason + (set.at > 0 ? "; the settings before it were applied" : ""));
    }
}

// Saves the scheme in force on the channel.
void flush(Call& c, int ch) {
    // A failed flush does not undo the settings. They are in force but not saved, and the fault
    // text tells the client so.
    const op::Flush f = op::flush(c.s, ch);
    if (!f.done()) {
        throw Fault(500, "env:Receiver", {"ter:Action"},
                    "flush: " + f.reason + "; nothing written; the settings are applied");
    }
}

// Presets are the schemes: "Scheme_N", the last one the factory values.
std::string presetToken(int scheme) {
    return "Scheme_" + num(scheme);
}

// Needs c.channel set, since the captions depend on that channel's scheme mode.
void addPreset(Call& c, TiXmlElement* parent, const char* name, int scheme) {
    const bool dayNight = c.s.schemeMode(c.channel) == kSchemeByDayNight;
    std::string caption = "Scheme " + num(scheme);
    const char* type = "Custom";
    // This test comes first because the factory scheme's number is schemeSum itself. With
    // schemeSum 1 in day/night mode, scheme 1 is therefore "Factory values" and not "Night".
    if (static_cast<unsigned>(scheme) == c.s.schemeSum) {
        caption = "Factory values";
    } else if (dayNight && scheme == 0) {
        caption = "Day";
    } else if (dayNight && scheme == 1) {
        caption = "Night";
        type = "Night";
    }
    TiXmlElement* p = Answer::add(parent, name);
    p->SetAttribute("token", presetToken(scheme));
    p->SetAttribute("type", type);
    Answer::add(p, "timg:Name", caption);
}

// Throws unless the channel's page has a lens. It looks at c.channel, so videoSource has to run
// before it.
void noLens(Call& c) {
    imaging::PageView page(c.s, c.channel);
    if (!page.hasLens()) {
        throw Fault(
            500, "env:Receiver", {"ter:ActionNotSupported", "ter:NoImagingForSource"},
            "VideoSource_" + num(c.channel) + " has no motorised lens (its page has no focus position)");
    }
}

// The imaging service.

void getImagingServiceCapabilities(Call& c) {
    addServiceCaps(c, c.out, soap::kTimg);
}

void getImagingSettings(Call& c) {
    videoSource(c);
    imaging::writeSettings(imaging::PageView(c.s, c.channel), Answer::add(c.out, "timg:ImagingSettings"));
}

void getOptions(Call& c) {
    videoSource(c);
    imaging::writeOptions(imaging::PageView(c.s, c.channel), Answer::add(c.out, "timg:ImagingOptions"));
}

void setImagingSettings(Call& c) {
    const int ch = videoSource(c);
    const TiXmlElement* settings = soap::child(c.op, nullptr, "ImagingSettings");
    if (settings == nullptr) {
        throw soap::senderFault("InvalidArgs", "", "SetImagingSettings needs ImagingSettings");
    }
    // Saving is the default: without ForcePersistence the settings are also flushed. The element
    // is read before anything is set, so a malformed value is refused with the device unchanged.
    bool persist = true;
    const TiXmlElement* force = soap::child(c.op, nullptr, "ForcePersistence");
    if (force != nullptr && !soap::readBool(soap::text(force), persist)) {
        throw soap::senderFault("InvalidArgVal", "", "ForcePersistence must be true or false");
    }
    // The plan for the whole request is made before the first value is set. It holds pairs of key
    // and value, which setSome applies in one call.
    const auto plan = imaging::planSettings(imaging::PageView(c.s, c.channel), c.s, ch, settings);
    setSome(c, ch, plan);
    // An empty plan means there was nothing to set, so no write is spent on it.
    if (persist && !plan.empty()) {
        flush(c, ch);
    }
}

void getPresets(Call& c) {
    videoSource(c);
    // The bound is inclusive because the factory values sit at index schemeSum: with schemeSum 4
    // the answer lists five presets, Scheme_0 to Scheme_4.
    for (unsigned i = 0; i <= c.s.schemeSum; ++i) {
        addPreset(c, c.out, "timg:Preset", static_cast<int>(i));
    }
}

void getCurrentPreset(Call& c) {
    videoSource(c);
    // Starts outside the valid range, so if the controller gives no scheme, the answer goes out
    // without a Preset element instead of naming a wrong one.
    int scheme = -1;
    c.s.ctl(c.channel).getParamScheme(scheme);
    if (scheme >= 0 && static_cast<unsigned>(scheme) <= c.s.schemeSum) {
        addPreset(c, c.out, "timg:Preset", scheme);
    }
}

void setCurrentPreset(Call& c) {
    videoSource(c);
    const std::string token = soap::text(soap::child(c.op, nullptr, "PresetToken"));
    long long n = -1;
    // Comparing with the token rebuilt from the number leaves one spelling per preset: "Scheme_02"
    // parses to 2, but presetToken(2) is "Scheme_2", so it is refused. The prefix test comes first
    // and guarantees the seven characters that substr(7) skips.
    if (token.compare(0, 7, "Scheme_") != 0 || !parseInt(token.substr(7), n) || n < 0 ||
        n > static_cast<long long>(c.s.schemeSum) || token != presetToken(static_cast<int>(n))) {
        throw soap::senderFault(
            "InvalidArgVal", "NoToken",
            "unknown preset '" + token + "' (Scheme_0 to Scheme_" + num(c.s.schemeSum) + ")");
    }
    // Under automatic selection the sensor thread would switch away again
    // within its next pass: refused, naming the selection.
    int selection = 0;
    c.s.ctl(c.channel).getParamMode(selection);
    const int schemeMode = c.s.schemeMode(c.channel);
    // Both conditions are needed: a non-zero selection matters only in the two modes where the
    // schedule or day/night picks the scheme. In other modes the request goes on.
    if (selection != 0 && (schemeMode == kSchemeByTime || schemeMode == kSchemeByDayNight)) {
        throw Fault(400, "env:Sender", {"ter:InvalidArgVal", "ter:AutomaticSelection"},
                    std::string("automatic scheme selection is on (scheme mode ") + num(schemeMode) +
                        (schemeMode == kSchemeByTime ? ", by time windows" : ", by day/night") +
                        "): the sensor thread chooses the preset; set the selection to manual first (the "
                        "settings page's scheme selector); nothing was changed");
    }
    const op::Outcome chosen = op::chooseScheme(c.s, c.channel, static_cast<int>(n));
    if (!chosen.done()) {
        throw Fault(500, "env:Receiver", {"ter:Action"}, "scheme " + num(n) + ": " + chosen.reason);
    }
    // Reached only after the scheme was really chosen; a refused choice has already left by the
    // throw above.
    c.service.events().noteForced(c.channel);
}

void getMoveOptions(Call& c) {
    videoSource(c);
    noLens(c);
    double low = 0;
    double high = 0;
    imaging::PageView(c.s, c.channel).focusRange(low, high);
    TiXmlElement* m = Answer::add(c.out, "timg:MoveOptions");
    // These three ranges are the limits move() checks against: the page's focus range,
    // kMaxFocusSteps either way, and a speed from -1 to 1. Change them in both places, or clients
    // will be offered moves that are then refused.
    imaging::addRange(Answer::add(m, "tt:Absolute"), "tt:Position", low, high);
    imaging::addRange(Answer::add(m, "tt:Relative"), "tt:Distance", -kMaxFocusSteps, kMaxFocusSteps);
    imaging::addRange(Answer::add(m, "tt:Continuous"), "tt:Speed", -1, 1);
}

// Reads one number of a move and throws when it is missing, malformed or out of range. The bounds
// themselves are allowed: for a speed from -1 to 1, 1 passes and 1.5 is refused.
double moveValue(const TiXmlElement* e, const char* name, double low, double high) {
    const TiXmlElement* v = soap::child(e, nullptr, name);
    double x;
    if (v == nullptr || !soap::readFloat(soap::text(v), x)) {
        throw soap::senderFault("InvalidArgs", "", std::string(name) + " is missing or not a number");
    }
    if (x < low || x > high) {
        throw soap::senderFault("InvalidArgVal", "SettingsInvalid",
                                std::string(name) + " " + soap::text(v) + " is outside " +
                                    soap::floatText(low) + " to " + soap::floatText(high) +
                                    "; nothing was moved");
    }
    return x;
}

// Handles one kind of move per request. If several are present, Absolute wins over Relative and
// Relative over Continuous.
void move(Call& c) {
    const int ch = videoSource(c);
    noLens(c);
    const TiXmlElement* focus = soap::child(c.op, nullptr, "Focus");
    double low = 0;
    double high = 0;
    imaging::PageView(c.s, c.channel).focusRange(low, high);
    int position = 0;
    // The starting point for a relative move, read before any running movement is stopped. From
    // position 300, a Distance of -50 makes the target 250.
    c.s.ctl(c.channel).getParameter(static_cast<int>(KEY_MF_POSITION), position);
    std::string why;
    bool ok = true;
    if (const TiXmlElement* a = soap::child(focus, nullptr, "Absolute")) {
        c.service.lens().stop(ch);
        ok = Lens::moveTo(c.s, ch, moveValue(a, "Position", low, high), low, high, why);
    } else if (const TiXmlElement* r = soap::child(focus, nullptr, "Relative")) {
        // The distance is checked before the stop, so a refused one leaves a running continuous
        // move alone.
        const double distance = moveValue(r, "Distance", -kMaxFocusSteps, kMaxFocusSteps);
        c.service.lens().stop(ch);
        ok = Lens::moveTo(c.s, ch, position + distance, low, high, why);
    } else if (const TiXmlElement* k = soap::child(focus, nullptr, "Continuous")) {
        // Only starts the movement; the watcher thread carries it on through the lens's tick until
        // it is stopped. No result is taken here, so ok stays true and the reply reports success.
        c.service.lens().startContinuous(ch, moveValue(k, "Speed", -1, 1), low, high);
    } else {
        throw soap::senderFault("InvalidArgs", "", "Move needs Focus with Absolute, Relative or Continuous");
    }
    if (!ok) {
        throw Fault(500, "env:Receiver", {"ter:Action"}, "the lens refused the move: " + why);
    }
}

void stop(Call& c) {
    const int ch = videoSource(c);
    noLens(c);
    c.service.lens().stop(ch);
}

void getStatus(Call& c) {
    const int ch = videoSource(c);
    noLens(c);
    int position = 0;
    // On a failed read the answer is still sent: the status becomes UNKNOWN with an error text,
    // and the position is not to be relied on.
    const bool ok = c.s.ctl(c.channel).getFocusValue(position);
    TiXmlElement* f = Answer::add(Answer::add(c.out, "timg:Status"), "tt:FocusStatus20");
    Answer::add(f, "tt:Position", num(position));
    Answer::add(f, "tt:MoveStatus", !ok ? "UNKNOWN" : c.service.lens().moving(ch) ? "MOVING" : "IDLE");
    if (!ok) {
        Answer::add(f, "tt:Error", "the focus position cannot be read");
    }
}

// The columns are path, namespace, name, answer prefix, handler, who may call and which session
// lock dispatch takes. A handler that changes the device or moves the lens has to be listed with
// write, since it takes no lock of its own. The table is built on first use and lives until exit,
// so the pointers findOperation returns stay valid.
const std::vector<Operation>& imagingOperations() {
    const Access user = Access::User;
    const Hold read = Hold::Read;
    const Hold write = Hold::Write;
    const char* const timg = soap::kTimg;
    static const std::vector<Operation> ops = {
        {kImagingPath, timg, "GetServiceCapabilities", "timg", getImagingServiceCapabilities, user, read},
        {kImagingPath, timg, "GetImagingSettings", "timg", getImagingSettings, user, read},
        {kImagingPath, timg, "SetImagingSettings", "timg", setImagingSettings, user, write},
        {kImagingPath, timg, "GetOptions", "timg", getOptions, user, read},
        {kImagingPath, timg, "GetPresets", "timg", getPresets, user, read},
        {kImagingPath, timg, "GetCurrentPreset", "timg", getCurrentPreset, user, read},
        {kImagingPath, timg, "SetCurrentPreset", "timg", setCurrentPreset, user, write},
        {kImagingPath, timg, "GetMoveOptions", "timg", getMoveOptions, user, read},
        {kImagingPath, timg, "Move", "timg", move, user, write},
        {kImagingPath, timg, "Stop", "timg", stop, user, write},
        {kImagingPath, timg, "GetStatus", "timg", getStatus, user, read},
    };
    return ops;
}

// Path, namespace and name must all match, so a known operation sent to another service's address
// gives nullptr. dispatch then answers that it is not served there.
const Operation* findOperation(const std::string& path, const std::string& ns, const std::string& name) {
    for (const auto* table :
         {&deviceOperations(), &mediaOperations(), &imagingOperations(), &eventOperations()}) {
        for (const Operation& o : *table) {
            if (path == o.path && ns == o.ns && name == o.name) {
                return &o;
            }
        }
    }
    return nullptr;
}

// A name-based UUID from what identifies the device, so that the endpoint
// stays the same from run to run.
std::string stableUuid(const std::string& seed) {
    // SHA-1 gives 20 bytes, of which the UUID uses the first 16. The same seed gives the same
    // UUID, so changing how a seed is put together gives the device a new identity.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(seed.data(), seed.size(), md, &len, EVP_sha1(), nullptr);
    // Sets the version digit to 5, the name-based SHA-1 kind, and keeps the low four bits: 0xab
    // becomes 0x5b.
    md[6] = static_cast<unsigned char>((md[6] & 0x0f) | 0x50);
    // Sets the two top bits to binary 10, the standard UUID variant: 0xff becomes 0xbf.
    md[8] = static_cast<unsigned char>((md[8] & 0x3f) | 0x80);
    // The text is 45 characters, 9 for "urn:uuid:" and 36 for the UUID, so it fits with its
    // terminating zero.
    char out[48];
    snprintf(out, sizeof out, "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
             md[0], md[1], md[2], md[3], md[4], md[5], md[6], md[7], md[8], md[9], md[10], md[11], md[12],
             md[13], md[14], md[15]);
    return out;
}

// An optional "serialNumber=" line of the machine information.
std::string serialOf(const std::string& machineInfo) {
    // A file that cannot be opened simply yields no lines, and so an empty serial.
    std::ifstream in(machineInfo);
    std::string line;
    for (int n = 0; n < 200 && std::getline(in, line); ++n) {
        const size_t eq = line.find('=');
        // The text before '=' must be exactly the key, without spaces around it. Blanks and a
        // carriage return around the value are cut: "serialNumber= A17 \r" gives "A17". The first
        // matching line decides, even when its value is empty.
        if (eq != std::string::npos && line.compare(0, eq, "serialNumber") == 0) {
            const std::string v = line.substr(eq + 1);
            const size_t first = v.find_first_not_of(" \t\r");
            return first == std::string::npos ? "" : v.substr(first, v.find_last_not_of(" \t\r") - first + 1);
        }
    }
    return "";
}

// A configurable scope: an onvif:// or other absolute URI without spaces or controls.
bool goodScope(const std::string& uri) {
    if (uri.empty() || uri.size() > 256 || uri.find("://") == std::string::npos) {
        return false;
    }
    // The characters are taken as unsigned, so bytes from 0x80 up are refused as well instead of
    // counting as negative. Line breaks are refused too, which the scope file relies on, as it
    // holds one scope per line.
    for (unsigned char ch : uri) {
        if (ch <= 0x20 || ch >= 0x7f || ch == '"' || ch == '<' || ch == '>') {
            return false;
        }
    }
    return true;
}

// Has no leading slash, because loadScopes joins it to the session's root with one.
const char* const kScopeFile = "mnt/mtd/onvif/scopes";
const size_t kMaxScopes = 16;

}  // namespace

// The record directory is read from the environment once, here; when it is unset, record() does
// nothing. The session is kept by reference, so it must outlive the service.
OnvifService::OnvifService(Session& s) : m_s(s), m_events(new Events), m_lens(new Lens) {
    const char* dir = getenv("SENSORCTL_ONVIF_RECORD");
    m_recordDir = dir != nullptr ? dir : "";
}

OnvifService::~OnvifService() {
    // The watcher has to be joined before its members go, since destroying a std::thread that is
    // still joinable ends the program. After an earlier stop() there is no discovery and no thread
    // left to end.
    stop();
}

bool OnvifService::load(const std::string& credentialsFile, std::string& err) {
    if (!m_account.load(credentialsFile, err)) {
        return false;
    }
    std::this_thread::sleep_until(m_account.acceptsFrom());
    // Both ways of signing in use the one account: WS-Security checks against m_account, HTTP
    // Digest against the copy given here.
    m_digest.setAccount(m_account.user(), m_account.password());
    {
        // The session is locked only now, so the wait above does not hold up its other users.
        const auto lock = m_s.lock();
        Session& s = m_s;
        m_identity.manufacturer = "sensorctl";
        const DeviceKind* kind = findDeviceKind(s.deviceType);
        m_identity.model = kind != nullptr ? kind->name : "device type " + std::to_string(s.deviceType);
        m_identity.firmware = SENSORCTL_VERSION;
        m_identity.hardwareId =
            s.hardwareCode.empty() ? s.hardwareModel : s.hardwareModel + "-" + s.hardwareCode;
        m_identity.serial = serialOf(s.root + "/" + (kMachineInfoFile + 1));
        if (m_identity.serial.empty()) {
            // Without a serial in the machine information, one is derived from the base root and
            // the hardware id. substr(9, 8) skips "urn:uuid:" and takes the first eight hex
            // digits, so "urn:uuid:1a2b3c4d-..." gives "1a2b3c4d".
            m_identity.serial = stableUuid(s.baseRoot + "\n" + m_identity.hardwareId).substr(9, 8);
        }
        // Comes after the hardware id and the serial, as it is made from both.
        m_identity.endpoint = stableUuid(m_identity.hardwareId + "\n" + m_identity.serial);
        loadScopes(s);
    }
    return true;
}

void OnvifService::loadScopes(Session& s) {
    m_scopeFile = s.root + "/" + kScopeFile;
    std::ifstream in(m_scopeFile);
    std::string line;
    std::vector<std::string> list;
    // Tells a missing file from an empty one. Without a file the default name and location are
    // used; an empty file means that all configurable scopes were removed, and the list stays
    // empty. The default needs the model, so load() sets that first.
    bool found = static_cast<bool>(in);
    while (list.size() < kMaxScopes && std::getline(in, line)) {
        // Unusable lines are skipped and do not count towards the limit of 16.
        if (goodScope(line)) {
            list.push_back(line);
        }
    }
    if (!found) {
        list = {"onvif://www.onvif.org/name/" + m_identity.model, "onvif://www.onvif.org/location/sensorctl"};
    }
    std::lock_guard<std::mutex> lock(m_scopeMutex);
    m_configurable = list;
}

std::vector<OnvifService::Scope> OnvifService::scopes() const {
    std::vector<Scope> out = {{"onvif://www.onvif.org/type/video_encoder", true},
                              {"onvif://www.onvif.org/type/Network_Video_Transmitter", true},
                              {"onvif://www.onvif.org/Profile/Streaming", true},
                              {"onvif://www.onvif.org/Profile/T", true},
                              {"onvif://www.onvif.org/hardware/" + m_identity.model, true}};
    // The mutex guards only the configurable list; the fixed scopes come from the identity. The
    // result is a copy, so callers hold no lock while using it.
    std::lock_guard<std::mutex> lock(m_scopeMutex);
    for (const std::string& s : m_configurable) {
        out.push_back({s, false});
    }
    return out;
}

std::vector<std::string> OnvifService::configurableScopes() const {
    std::lock_guard<std::mutex> lock(m_scopeMutex);
    return m_configurable;
}

bool OnvifService::setScopes(const std::vector<std::string>& list, std::string& err) {
    if (list.size() > kMaxScopes) {
        err = "at most " + std::to_string(kMaxScopes) + " configurable scopes";
        return false;
    }
    std::string text;
    // Every entry is checked before the file is touched, so one bad scope leaves both the stored
    // list and the one in memory as they were.
    for (const std::string& s : list) {
        if (!goodScope(s)) {
            err = "'" + s + "' is no absolute URI of printable characters (at most 256)";
            return false;
        }
        text += s + "\n";
    }
    // Written beside and renamed over, so that a power cut leaves the old list or the new one.
    const std::string dir = m_scopeFile.substr(0, m_scopeFile.rfind('/'));
    // The result is not looked at, because the directory usually exists already; if it really
    // cannot be made, the open below fails and reports it. Only the last level is created.
    mkdir(dir.c_str(), 0755);
    const std::string tmp = m_scopeFile + ".new";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The data is flushed to disk before the rename, or the new name could point at unwritten
    // content after a power cut. An empty list writes zero bytes, which counts as success and
    // leaves an empty file.
    bool ok =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    if (fd >= 0) {
        // close() stands first so that it runs even when the write failed; its own failure counts
        // as well.
        ok = close(fd) == 0 && ok;
    }
    ok = ok && rename(tmp.c_str(), m_scopeFile.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        err = "the scopes cannot be written to " + m_scopeFile;
        return false;
    }
    std::lock_guard<std::mutex> lock(m_scopeMutex);
    // The list in memory changes only once the file is in place, so the two agree.
    m_configurable = list;
    return true;
}

bool OnvifService::start(const std::string& listenHost, int port, std::string& err) {
    m_identity.listenHost = listenHost;
    m_identity.port = port;
    bool discovery = false;
    {
        const auto lock = m_s.lock();
        m_events->poll(m_s);
        discovery = !m_s.opts.noDiscovery;
    }
    // Set before the thread starts, because the thread checks it at once and would end on false.
    m_watching = true;
    m_watcher = std::thread([this] {
        std::unique_lock<std::mutex> lock(m_watchMutex);
        // wait_for returns false when 200 ms pass with m_watching still true, which runs one more
        // pass, and true once stop() has cleared the flag, which ends the loop.
        while (!m_watchCond.wait_for(lock, std::chrono::milliseconds(200), [this] { return !m_watching; })) {
            // The watch mutex is released during the session work, so stop() can clear the flag
            // without waiting for a pass to finish.
            lock.unlock();
            {
                const auto session = m_s.lock();
                m_lens->tick(m_s);
                m_events->poll(m_s);
            }
            lock.lock();
        }
    });
    if (discovery) {
        m_discovery.reset(new Discovery);
        Discovery::Config config;
        config.listenHost = listenHost.empty() ? "0.0.0.0" : listenHost;
        config.port = port;
        config.endpoint = m_identity.endpoint;
        // Discovery gets a function and not a list, so a call after setScopes sees the new scopes.
        // The function uses this object, so discovery has to stop before the object goes.
        config.scopes = [this] {
            std::vector<std::string> out;
            for (const Scope& s : scopes()) {
                out.push_back(s.uri);
            }
            return out;
        };
        // On failure the watcher is already running; stop() or the destructor ends it.
        if (!m_discovery->start(config, err)) {
            m_discovery.reset();
            return false;
        }
    }
    return true;
}

// Discovery goes first, as it calls back into this object, and the events stop only after the
// join, when no poll can still be running. Do not call this while holding the session lock: the
// watcher may be waiting for that lock, and the join would then never return.
void OnvifService::stop() {
    if (m_discovery) {
        m_discovery->stop();
        m_discovery.reset();
    }
    {
        // Changing the flag under the mutex keeps the wake-up from falling between the watcher's
        // check and its wait.
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watching = false;
    }
    m_watchCond.notify_all();
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
    m_events->stop();
}

void OnvifService::record(const std::string& body) {
    if (m_recordDir.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_recordMutex);
    char name[32];
    // Process id and counter make the name, such as "/1234-00001.xml" for the first answer, so
    // runs with different ids do not overwrite each other's files. The mutex gives each answer its
    // own number.
    snprintf(name, sizeof name, "/%d-%05u.xml", static_cast<int>(getpid()), ++m_recorded);
    std::ofstream(m_recordDir + name) << body;
}

std::string OnvifService::refusal(const std::string& reason) const {
    return Fault(400, "env:Sender", {}, reason).envelope();
}

OnvifService::Reply OnvifService::answer(const Request& in) {
    if (in.method != "POST") {
        return picture(in);
    }
    Reply reply = dispatch(in);
    // Fault replies are recorded too, since dispatch returns them like other answers; snapshots
    // are not.
    record(reply.body);
    return reply;
}

// GET /onvif/snapshot/chN.jpg: the channel's picture, behind HTTP Digest
// (a GET carries no WS-Security).
OnvifService::Reply OnvifService::picture(const Request& in) {
    const std::string prefix = std::string(kSnapshotPath) + "/ch";
    const std::string suffix = ".jpg";
    // "/onvif/snapshot/ch2.jpg" is cut to "2.jpg" and then to "2". Any other form leaves the
    // number empty, which leads to the 404 below.
    std::string number = in.path.compare(0, prefix.size(), prefix) == 0 ? in.path.substr(prefix.size()) : "";
    const bool named = number.size() > suffix.size() &&
                       number.compare(number.size() - suffix.size(), suffix.size(), suffix) == 0;
    number = named ? number.substr(0, number.size() - suffix.size()) : "";
    long long ch = 0;
    if (number.empty() || number[0] == '0' || !parseInt(number, ch) || ch < 1 ||
        ch > static_cast<long long>(m_s.controllers.size())) {
        const Fault f(404, "env:Sender", {},
                      "nothing at " + in.path + " (snapshots are at " + prefix + "N.jpg)");
        return {f.status(), f.envelope(), "", ""};
    }
    std::string why;
    if (m_digest.check(in.authorization, in.method, in.path, why) != HttpDigest::Result::Ok) {
        const Fault f(401, "env:Sender", {"ter:NotAuthorized"}, "Sender not authorized", why);
        // The challenge goes along so that the client can compute its credential and ask again.
        return {f.status(), f.envelope(), m_digest.challenge(), ""};
    }
#ifdef SENSORCTL_PICTURE
    picsim::State state;
    {
        // The lock covers only the copy of the channel's state. Rendering and encoding work on
        // that copy, so a slow picture does not hold up requests that change the session.
        const auto lock = m_s.readLock();
        state = channelPicture(m_s, static_cast<int>(ch));
    }
    picsim::Renderer renderer;
    const picsim::Image& img =
        renderer.render(state, m_frames.frameAt(picsim::frameRate(state)), kWidth, kHeight);
    std::vector<uint8_t> jpeg;
    if (!picsim::encodeJpeg(img, 85, jpeg, why)) {
        const Fault f(500, "env:Receiver", {}, "the snapshot cannot be encoded: " + why);
        return {f.status(), f.envelope(), "", ""};
    }
    return {200, std::string(jpeg.begin(), jpeg.end()), "", "image/jpeg"};
#else
    const Fault f(404, "env:Receiver", {}, "this build renders no picture (no simulated image pipeline)");
    return {f.status(), f.envelope(), "", ""};
#endif
}

namespace {

// The service path of a request: a pull point's address /N gives its
// subscription N (0 when N is no subscription number).
std::string servicePath(const std::string& path, unsigned& subscription) {
    // "/onvif/pullpoint/12" gives the pull point path and subscription 12. With "/012" or "/x" at
    // the end the path is the same but the subscription is 0. The upper limit keeps the number
    // within an unsigned int.
    subscription = 0;
    const std::string pull = std::string(kPullPointPath) + "/";
    if (path.compare(0, pull.size(), pull) != 0) {
        return path;
    }
    long long n = 0;
    const std::string id = path.substr(pull.size());
    subscription = !id.empty() && id[0] != '0' && parseInt(id, n) && n > 0 && n < 1000000000
                       ? static_cast<unsigned>(n)
                       : 0;
    return kPullPointPath;
}

// With WS-Addressing, the answer names what it answers.
void addressAnswer(Answer& a, const soap::Request& req, const std::string& ns, const std::string& name) {
    const soap::Request::Addressing& wsa = req.addressing();
    if (wsa.ns.empty()) {
        return;
    }
    const std::string p = "xmlns:wsa5";
    TiXmlElement* h = a.header();
    h->SetAttribute(p, wsa.ns);
    // "Response" is added to the client's own action when it sent one, else to namespace, slash
    // and operation name: an action ending in "/GetStatus" is answered with one ending in
    // "/GetStatusResponse".
    Answer::add(h, "wsa5:Action", (wsa.action.empty() ? ns + "/" + name : wsa.action) + "Response");
    if (!wsa.messageId.empty()) {
        Answer::add(h, "wsa5:RelatesTo", wsa.messageId);
    }
}

// The name and port the client used (the Host header); the server's port
// when it gave none.
void splitHost(const std::string& header, int serverPort, std::string& host, std::string& port) {
    host = header;
    port.clear();
    const size_t colon = host.rfind(':');
    // A ']' after the last colon means the colon belongs to an IPv6 address. "[::1]:8080" splits
    // into "[::1]" and "8080", while "[::1]" stays whole and gets the server's port.
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        port = host.substr(colon + 1);
        host.erase(colon);
    }
    if (port.empty()) {
        port = std::to_string(serverPort);
    }
}

}  // namespace

OnvifService::Reply OnvifService::dispatch(const Request& in) {
    unsigned subscription = 0;
    const std::string path = servicePath(in.path, subscription);
    try {
        const soap::Request req(in.body);
        const TiXmlElement* op = req.operation();
        const std::string ns = soap::nsOf(op);
        const std::string name = soap::localName(op);
        const Operation* found = findOperation(path, ns, name);
        // The lookup comes before the credentials because some operations are open to callers
        // without any. An unknown operation does need them, so a caller who is not signed in gets
        // the 401 and not the message that it is not served.
        if (found == nullptr || found->access != Access::PreAuth) {
            authenticate(in, req);
        }
        if (found == nullptr) {
            throw soap::actionNotSupported("the operation " + name + " (" + ns + ") is not served at " +
                                           in.path);
        }
        Answer a;
        addressAnswer(a, req, ns, name);
        TiXmlElement* out =
            Answer::add(a.body(), (std::string(found->prefix) + ":" + name + "Response").c_str());
        std::string host;
        std::string port;
        // Addresses in the answer are built from the host the client itself used, so they are
        // reachable from where it stands.
        splitHost(in.host, m_identity.port, host, port);
        auto run = [&](Session& s) {
            Call call{s, *this, op, out, "http://" + host + ":" + port, host, subscription};
            found->run(call);
            return 0;
        };
        // The handler runs inside the lock its table entry names, while parsing and authentication
        // are done before it. With neither Write nor Read, the handler runs without a session
        // lock.
        if (found->hold == Hold::Write) {
            const auto lock = m_s.lock();
            run(m_s);
        } else if (found->hold == Hold::Read) {
            const auto lock = m_s.readLock();
            run(m_s);
        } else {
            run(m_s);
        }
        return {200, a.str(), "", ""};
    } catch (const Fault& f) {
        // A fault replaces the whole answer, so whatever the handler had already added is dropped.
        // Only a 401 carries the Digest challenge.
        return {f.status(), f.envelope(), f.status() == 401 ? m_digest.challenge() : "", ""};
    } catch (const std::exception& e) {
        // Keeps other exceptions from leaving the request handling; the client gets a 500 with
        // their text.
        const Fault f(500, "env:Receiver", {}, std::string("internal error: ") + e.what());
        return {f.status(), f.envelope(), "", ""};
    }
}

// WS-Security when the request carries a token, else HTTP Digest (a 401 with
// the Digest challenge when that fails or is missing).
void OnvifService::authenticate(const Request& in, const soap::Request& req) {
    if (OnvifAccount::hasToken(req.header())) {
        m_account.check(req.header(), in.body);
        return;
    }
    std::string why;
    const HttpDigest::Result r = m_digest.check(in.authorization, in.method, in.path, why);
    // A missing credential and a wrong one both give 401 and differ only in the reason. dispatch
    // adds the challenge when it catches this fault.
    if (r != HttpDigest::Result::Ok) {
        throw Fault(401, "env:Sender", {"ter:NotAuthorized"}, "Sender not authorized",
                    r == HttpDigest::Result::Missing
                        ? "the request carries no WS-Security UsernameToken and no HTTP Digest credential"
                        : why);
    }
}
