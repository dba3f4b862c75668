#include "OnvifService.h"

#include <cmath>
#include <ctime>
#include <functional>

#include "CommandsInternal.h"
#include "Imaging.h"
#include "Soap.h"

const char* const OnvifService::kDevicePath = "/onvif/device_service";
const char* const OnvifService::kImagingPath = "/onvif/imaging_service";
const char* const OnvifService::kContentType = "application/soap+xml; charset=utf-8";

namespace {

using soap::Answer;
using soap::Fault;

const int kWidth = 1920;
const int kHeight = 1080;
// Relative focus moves, in steps of the motor.
const int kMaxFocusSteps = 100;

// What an operation works with; the session lock is held.
struct Call {
    Session& s;
    const TiXmlElement* op;
    TiXmlElement* out;  // the ...Response element
    std::string base;   // http://host
};

std::string num(long long v) {
    return std::to_string(v);
}

int channels(Call& c) {
    return static_cast<int>(c.s.controllers.size());
}

// The channel of the request's VideoSourceToken, made the session's current one.
int videoSource(Call& c) {
    const std::string token = soap::text(soap::child(c.op, nullptr, "VideoSourceToken"));
    const std::string prefix = "VideoSource_";
    long long n = 0;
    if (token.compare(0, prefix.size(), prefix) != 0 || !parseInt(token.substr(prefix.size()), n) || n < 1 ||
        n > channels(c)) {
        throw soap::senderFault(
            "InvalidArgVal", "NoSource",
            "unknown video source '" + token + "' (VideoSource_1 to VideoSource_" + num(channels(c)) + ")");
    }
    c.s.channel = static_cast<int>(n);
    return c.s.channel;
}

void setSome(Call& c, int ch, const std::vector<std::pair<unsigned, int>>& plan) {
    for (size_t i = 0; i < plan.size(); ++i) {
        int current = 0;
        if (c.s.ctl().getParameter(static_cast<int>(plan[i].first), current) && current == plan[i].second) {
            continue;
        }
        std::string why;
        if (c.s.setValue(ch, plan[i].first, plan[i].second, false, why) != 0) {
            throw Fault(500, "env:Receiver", {"ter:Action"},
                        "set " + keyText(plan[i].first) + " " + num(plan[i].second) + ": " + why +
                            (i > 0 ? "; the settings before it were applied" : ""));
        }
    }
}

// Saves the scheme in force on the current channel.
void flush(Call& c) {
    Reply r;
    try {
        cmdFlush(c.s, {}, r);
    } catch (const CommandError& e) {
        throw Fault(500, "env:Receiver", {"ter:Action"},
                    std::string(e.what()) + "; the settings are applied");
    }
}

// Presets are the schemes: "Scheme_N", the last one the factory values.
std::string presetToken(int scheme) {
    return "Scheme_" + num(scheme);
}

void addPreset(Call& c, TiXmlElement* parent, const char* name, int scheme) {
    int mode = 0;
    c.s.ctl().getParameter(static_cast<int>(KEY_SCHEME_MODE), mode);
    const bool dayNight = mode == kSchemeByDayNight;
    std::string caption = "Scheme " + num(scheme);
    const char* type = "Custom";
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

void noLens(Call& c) {
    imaging::PageView page(c.s);
    if (!page.hasLens()) {
        throw Fault(
            500, "env:Receiver", {"ter:ActionNotSupported", "ter:NoImagingForSource"},
            "VideoSource_" + num(c.s.channel) + " has no motorised lens (its page has no focus position)");
    }
}

void addServiceCaps(Call& c, TiXmlElement* parent, const std::string& ns) {
    if (ns == soap::kTds) {
        TiXmlElement* caps = Answer::add(parent, "tds:Capabilities");
        Answer::add(caps, "tds:Network");
        Answer::add(caps, "tds:Security")->SetAttribute("UsernameToken", "true");
        Answer::add(caps, "tds:System");
    } else if (ns == soap::kTrt) {
        TiXmlElement* caps = Answer::add(parent, "trt:Capabilities");
        Answer::add(caps, "trt:ProfileCapabilities")->SetAttribute("MaximumNumberOfProfiles", channels(c));
        Answer::add(caps, "trt:StreamingCapabilities");
    } else {
        TiXmlElement* caps = Answer::add(parent, "timg:Capabilities");
        caps->SetAttribute("ImageStabilization", "false");
        caps->SetAttribute("Presets", "true");
    }
}

// The device service.

void getSystemDateAndTime(Call& c) {
    const time_t now = time(nullptr);
    struct tm utc = {};
    gmtime_r(&now, &utc);
    TiXmlElement* dt = Answer::add(c.out, "tds:SystemDateAndTime");
    Answer::add(dt, "tt:DateTimeType", "Manual");
    Answer::add(dt, "tt:DaylightSavings", "false");
    Answer::add(Answer::add(dt, "tt:TimeZone"), "tt:TZ", "UTC0");
    TiXmlElement* u = Answer::add(dt, "tt:UTCDateTime");
    TiXmlElement* t = Answer::add(u, "tt:Time");
    Answer::add(t, "tt:Hour", num(utc.tm_hour));
    Answer::add(t, "tt:Minute", num(utc.tm_min));
    Answer::add(t, "tt:Second", num(utc.tm_sec));
    TiXmlElement* d = Answer::add(u, "tt:Date");
    Answer::add(d, "tt:Year", num(utc.tm_year + 1900));
    Answer::add(d, "tt:Month", num(utc.tm_mon + 1));
    Answer::add(d, "tt:Day", num(utc.tm_mday));
}

void getServices(Call& c) {
    bool caps = false;
    const TiXmlElement* inc = soap::child(c.op, nullptr, "IncludeCapability");
    if (inc != nullptr && !soap::readBool(soap::text(inc), caps)) {
        throw soap::senderFault("InvalidArgVal", "", "IncludeCapability must be true or false");
    }
    const std::pair<const char*, const char*> services[] = {{soap::kTds, OnvifService::kDevicePath},
                                                            {soap::kTrt, OnvifService::kDevicePath},
                                                            {soap::kTimg, OnvifService::kImagingPath}};
    for (const auto& sv : services) {
        TiXmlElement* e = Answer::add(c.out, "tds:Service");
        Answer::add(e, "tds:Namespace", sv.first);
        Answer::add(e, "tds:XAddr", c.base + sv.second);
        if (caps) {
            addServiceCaps(c, Answer::add(e, "tds:Capabilities"), sv.first);
        }
        TiXmlElement* v = Answer::add(e, "tds:Version");
        Answer::add(v, "tt:Major", "2");
        Answer::add(v, "tt:Minor", "0");
    }
}

void getDeviceServiceCapabilities(Call& c) {
    addServiceCaps(c, c.out, soap::kTds);
}

void getCapabilities(Call& c) {
    bool device = false;
    bool media = false;
    bool img = false;
    const TiXmlElement* first = soap::child(c.op, nullptr, "Category");
    for (const TiXmlElement* e = first; e != nullptr; e = e->NextSiblingElement()) {
        const std::string cat = soap::text(e);
        if (cat == "All") {
            device = media = img = true;
        } else if (cat == "Device") {
            device = true;
        } else if (cat == "Media") {
            media = true;
        } else if (cat == "Imaging") {
            img = true;
        } else {
            throw Fault(500, "env:Receiver", {"ter:ActionNotSupported", "ter:NoSuchService"},
                        "this device has no " + cat + " service");
        }
    }
    if (first == nullptr) {
        device = media = img = true;
    }
    TiXmlElement* caps = Answer::add(c.out, "tds:Capabilities");
    if (device) {
        Answer::add(Answer::add(caps, "tt:Device"), "tt:XAddr", c.base + OnvifService::kDevicePath);
    }
    if (img) {
        Answer::add(Answer::add(caps, "tt:Imaging"), "tt:XAddr", c.base + OnvifService::kImagingPath);
    }
    if (media) {
        TiXmlElement* m = Answer::add(caps, "tt:Media");
        Answer::add(m, "tt:XAddr", c.base + OnvifService::kDevicePath);
        TiXmlElement* st = Answer::add(m, "tt:StreamingCapabilities");
        Answer::add(st, "tt:RTPMulticast", "false");
        Answer::add(st, "tt:RTP_TCP", "false");
        Answer::add(st, "tt:RTP_RTSP_TCP", "false");
    }
}

// The media service, version 1: one profile and one video source per channel.

int frameRate(Call& c, int ch) {
    c.s.channel = ch;
    imaging::PageView page(c.s);
    int fps = 25;
    page.value(KEY_SENSOR_FPS, fps);
    return fps > 0 ? fps : 25;
}

void getMediaServiceCapabilities(Call& c) {
    addServiceCaps(c, c.out, soap::kTrt);
}

void getProfiles(Call& c) {
    for (int ch = 1; ch <= channels(c); ++ch) {
        const std::string n = num(ch);
        TiXmlElement* p = Answer::add(c.out, "trt:Profiles");
        p->SetAttribute("token", "Profile_" + n);
        p->SetAttribute("fixed", "true");
        Answer::add(p, "tt:Name", "Channel " + n);
        TiXmlElement* vs = Answer::add(p, "tt:VideoSourceConfiguration");
        vs->SetAttribute("token", "VideoSourceConfig_" + n);
        Answer::add(vs, "tt:Name", "Video source " + n);
        Answer::add(vs, "tt:UseCount", "1");
        Answer::add(vs, "tt:SourceToken", "VideoSource_" + n);
        TiXmlElement* b = Answer::add(vs, "tt:Bounds");
        b->SetAttribute("x", 0);
        b->SetAttribute("y", 0);
        b->SetAttribute("width", kWidth);
        b->SetAttribute("height", kHeight);
        // The simulator streams nothing; the encoder is described so that
        // clients that pair a source with an encoder find the profile.
        TiXmlElement* ve = Answer::add(p, "tt:VideoEncoderConfiguration");
        ve->SetAttribute("token", "VideoEncoderConfig_" + n);
        Answer::add(ve, "tt:Name", "Video encoder " + n);
        Answer::add(ve, "tt:UseCount", "1");
        Answer::add(ve, "tt:Encoding", "H264");
        TiXmlElement* r = Answer::add(ve, "tt:Resolution");
        Answer::add(r, "tt:Width", num(kWidth));
        Answer::add(r, "tt:Height", num(kHeight));
        Answer::add(ve, "tt:Quality", "5");
        TiXmlElement* rc = Answer::add(ve, "tt:RateControl");
        Answer::add(rc, "tt:FrameRateLimit", num(frameRate(c, ch)));
        Answer::add(rc, "tt:EncodingInterval", "1");
        Answer::add(rc, "tt:BitrateLimit", "4096");
        TiXmlElement* h = Answer::add(ve, "tt:H264");
        Answer::add(h, "tt:GovLength", "50");
        Answer::add(h, "tt:H264Profile", "Main");
        TiXmlElement* mc = Answer::add(ve, "tt:Multicast");
        TiXmlElement* a = Answer::add(mc, "tt:Address");
        Answer::add(a, "tt:Type", "IPv4");
        Answer::add(a, "tt:IPv4Address", "0.0.0.0");
        Answer::add(mc, "tt:Port", "0");
        Answer::add(mc, "tt:TTL", "0");
        Answer::add(mc, "tt:AutoStart", "false");
        Answer::add(ve, "tt:SessionTimeout", "PT60S");
    }
}

void getVideoSources(Call& c) {
    for (int ch = 1; ch <= channels(c); ++ch) {
        TiXmlElement* v = Answer::add(c.out, "trt:VideoSources");
        v->SetAttribute("token", "VideoSource_" + num(ch));
        Answer::add(v, "tt:Framerate", num(frameRate(c, ch)));
        TiXmlElement* r = Answer::add(v, "tt:Resolution");
        Answer::add(r, "tt:Width", num(kWidth));
        Answer::add(r, "tt:Height", num(kHeight));
    }
}

// The imaging service.

void getImagingServiceCapabilities(Call& c) {
    addServiceCaps(c, c.out, soap::kTimg);
}

void getImagingSettings(Call& c) {
    videoSource(c);
    imaging::writeSettings(imaging::PageView(c.s), Answer::add(c.out, "timg:ImagingSettings"));
}

void getOptions(Call& c) {
    videoSource(c);
    imaging::writeOptions(imaging::PageView(c.s), Answer::add(c.out, "timg:ImagingOptions"));
}

void setImagingSettings(Call& c) {
    const int ch = videoSource(c);
    const TiXmlElement* settings = soap::child(c.op, nullptr, "ImagingSettings");
    if (settings == nullptr) {
        throw soap::senderFault("InvalidArgs", "", "SetImagingSettings needs ImagingSettings");
    }
    bool persist = true;
    const TiXmlElement* force = soap::child(c.op, nullptr, "ForcePersistence");
    if (force != nullptr && !soap::readBool(soap::text(force), persist)) {
        throw soap::senderFault("InvalidArgVal", "", "ForcePersistence must be true or false");
    }
    const auto plan = imaging::planSettings(imaging::PageView(c.s), c.s, ch, settings);
    setSome(c, ch, plan);
    if (persist && !plan.empty()) {
        flush(c);
    }
}

void getPresets(Call& c) {
    videoSource(c);
    for (unsigned i = 0; i <= c.s.schemeSum; ++i) {
        addPreset(c, c.out, "timg:Preset", static_cast<int>(i));
    }
}

void getCurrentPreset(Call& c) {
    videoSource(c);
    int scheme = -1;
    c.s.ctl().getParamScheme(scheme);
    if (scheme >= 0 && static_cast<unsigned>(scheme) <= c.s.schemeSum) {
        addPreset(c, c.out, "timg:Preset", scheme);
    }
}

void setCurrentPreset(Call& c) {
    videoSource(c);
    const std::string token = soap::text(soap::child(c.op, nullptr, "PresetToken"));
    long long n = -1;
    if (token.compare(0, 7, "Scheme_") != 0 || !parseInt(token.substr(7), n) || n < 0 ||
        n > static_cast<long long>(c.s.schemeSum)) {
        throw soap::senderFault(
            "InvalidArgVal", "NoToken",
            "unknown preset '" + token + "' (Scheme_0 to Scheme_" + num(c.s.schemeSum) + ")");
    }
    Reply r;
    cmdScheme(c.s, {num(n)}, r);
}

void getMoveOptions(Call& c) {
    videoSource(c);
    noLens(c);
    double low = 0;
    double high = 0;
    imaging::PageView(c.s).focusRange(low, high);
    TiXmlElement* m = Answer::add(c.out, "timg:MoveOptions");
    imaging::addRange(Answer::add(m, "tt:Absolute"), "tt:Position", low, high);
    imaging::addRange(Answer::add(m, "tt:Relative"), "tt:Distance", -kMaxFocusSteps, kMaxFocusSteps);
    imaging::addRange(Answer::add(m, "tt:Continuous"), "tt:Speed", -1, 1);
}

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

void move(Call& c) {
    videoSource(c);
    noLens(c);
    const TiXmlElement* focus = soap::child(c.op, nullptr, "Focus");
    ISensorController& ctl = c.s.ctl();
    bool ok = true;
    if (const TiXmlElement* a = soap::child(focus, nullptr, "Absolute")) {
        double low = 0;
        double high = 0;
        imaging::PageView(c.s).focusRange(low, high);
        ok = ctl.setFocusValue(static_cast<int>(std::lround(moveValue(a, "Position", low, high))));
    } else if (const TiXmlElement* r = soap::child(focus, nullptr, "Relative")) {
        const long steps = std::lround(moveValue(r, "Distance", -kMaxFocusSteps, kMaxFocusSteps));
        for (long i = 0; ok && i < std::labs(steps); ++i) {
            ok = steps > 0 ? ctl.focusFar() : ctl.focusNear();
        }
    } else if (const TiXmlElement* k = soap::child(focus, nullptr, "Continuous")) {
        const double speed = moveValue(k, "Speed", -1, 1);
        ok = speed == 0 || (speed > 0 ? ctl.focusFar() : ctl.focusNear());
    } else {
        throw soap::senderFault("InvalidArgs", "", "Move needs Focus with Absolute, Relative or Continuous");
    }
    if (!ok) {
        throw Fault(500, "env:Receiver", {"ter:Action"},
                    "the lens refused the move (the library answered false)");
    }
}

void stop(Call& c) {
    videoSource(c);
    noLens(c);  // moves end with their step: nothing keeps moving
}

void getStatus(Call& c) {
    videoSource(c);
    noLens(c);
    int position = 0;
    const bool ok = c.s.ctl().getFocusValue(position);
    TiXmlElement* f = Answer::add(Answer::add(c.out, "timg:Status"), "tt:FocusStatus20");
    Answer::add(f, "tt:Position", num(position));
    Answer::add(f, "tt:MoveStatus", ok ? "IDLE" : "UNKNOWN");
    if (!ok) {
        Answer::add(f, "tt:Error", "the focus position cannot be read");
    }
}

struct Operation {
    const char* path;
    const char* ns;
    const char* name;
    const char* prefix;
    void (*run)(Call&);
};

const Operation kOperations[] = {
    {OnvifService::kDevicePath, soap::kTds, "GetSystemDateAndTime", "tds", getSystemDateAndTime},
    {OnvifService::kDevicePath, soap::kTds, "GetServices", "tds", getServices},
    {OnvifService::kDevicePath, soap::kTds, "GetServiceCapabilities", "tds", getDeviceServiceCapabilities},
    {OnvifService::kDevicePath, soap::kTds, "GetCapabilities", "tds", getCapabilities},
    {OnvifService::kDevicePath, soap::kTrt, "GetServiceCapabilities", "trt", getMediaServiceCapabilities},
    {OnvifService::kDevicePath, soap::kTrt, "GetProfiles", "trt", getProfiles},
    {OnvifService::kDevicePath, soap::kTrt, "GetVideoSources", "trt", getVideoSources},
    {OnvifService::kImagingPath, soap::kTimg, "GetServiceCapabilities", "timg",
     getImagingServiceCapabilities},
    {OnvifService::kImagingPath, soap::kTimg, "GetImagingSettings", "timg", getImagingSettings},
    {OnvifService::kImagingPath, soap::kTimg, "SetImagingSettings", "timg", setImagingSettings},
    {OnvifService::kImagingPath, soap::kTimg, "GetOptions", "timg", getOptions},
    {OnvifService::kImagingPath, soap::kTimg, "GetPresets", "timg", getPresets},
    {OnvifService::kImagingPath, soap::kTimg, "GetCurrentPreset", "timg", getCurrentPreset},
    {OnvifService::kImagingPath, soap::kTimg, "SetCurrentPreset", "timg", setCurrentPreset},
    {OnvifService::kImagingPath, soap::kTimg, "GetMoveOptions", "timg", getMoveOptions},
    {OnvifService::kImagingPath, soap::kTimg, "Move", "timg", move},
    {OnvifService::kImagingPath, soap::kTimg, "Stop", "timg", stop},
    {OnvifService::kImagingPath, soap::kTimg, "GetStatus", "timg", getStatus},
};

}  // namespace

std::string OnvifService::refusal(const std::string& reason) const {
    return Fault(400, "env:Sender", {}, reason).envelope();
}

OnvifService::Reply OnvifService::answer(const std::string& path, const std::string& host,
                                         const std::string& body) {
    try {
        const soap::Request req(body);
        const TiXmlElement* op = req.operation();
        const std::string ns = soap::nsOf(op);
        const std::string name = soap::localName(op);
        const Operation* found = nullptr;
        for (const Operation& o : kOperations) {
            if (path == o.path && ns == o.ns && name == o.name) {
                found = &o;
            }
        }
        if (found == nullptr || found->run != getSystemDateAndTime) {
            m_account.check(req.header());
        }
        if (found == nullptr) {
            throw soap::actionNotSupported("the operation " + name + " (" + ns + ") is not served at " +
                                           path);
        }
        Answer a;
        TiXmlElement* out =
            Answer::add(a.body(), (std::string(found->prefix) + ":" + name + "Response").c_str());
        {
            const auto lock = m_s.lock();
            Call call{m_s, op, out, "http://" + host};
            try {
                found->run(call);
            } catch (const CommandError& e) {
                throw Fault(500, "env:Receiver", {"ter:Action"}, e.what());
            }
        }
        return {200, a.str()};
    } catch (const Fault& f) {
        return {f.status(), f.envelope()};
    } catch (const std::exception& e) {
        const Fault f(500, "env:Receiver", {}, std::string("internal error: ") + e.what());
        return {f.status(), f.envelope()};
    }
}
