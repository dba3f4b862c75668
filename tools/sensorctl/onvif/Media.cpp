// The media services, version 1 and 2: one profile, video source, source
// configuration and encoder configuration per channel, the channel's RTSP
// stream and its snapshot.
#include "OnvifCall.h"
#include "OnvifService.h"

namespace onvif {

namespace {

using soap::Answer;

// The RTSP server streams JPEG over RTP.
const char* const kCodec = "JPEG";

// The channel of a token element of the request (Token, ProfileToken,
// ConfigurationToken ...) with one of the prefixes; 0 when the element is
// absent and may be; else a fault.
int tokenArg(Call& c, const char* element, const std::vector<const char*>& prefixes, bool optional) {
    const TiXmlElement* e = soap::child(c.op, nullptr, element);
    if (e == nullptr && optional) {
        return 0;
    }
    // A required element that is missing gets here with e null, so soap::text has to accept null.
    const std::string token = soap::text(e);
    for (const char* p : prefixes) {
        const int ch = channelOf(c, token, p);
        if (ch > 0) {
            return ch;
        }
    }
    // An optional element that is present but names no channel still faults; optional excuses
    // absence alone. The message uses the first prefix, so the list must not be empty: with 4
    // channels, Profile_9 is answered with Profile_1 to Profile_4.
    throw soap::senderFault("InvalidArgVal", "NoConfig",
                            "unknown token '" + token + "' (" + prefixes.front() + "1 to " +
                                prefixes.front() + num(channels(c)) + ")");
}

// These tokens come back in later requests, where tokenArg looks for the same prefix. Changing
// VideoSourceConfig_ on one side only would make the server refuse tokens it gave out.
void addSourceConfig(TiXmlElement* e, int ch) {
    const std::string n = num(ch);
    e->SetAttribute("token", "VideoSourceConfig_" + n);
    Answer::add(e, "tt:Name", "Video source " + n);
    Answer::add(e, "tt:UseCount", "1");
    Answer::add(e, "tt:SourceToken", "VideoSource_" + n);
    TiXmlElement* b = Answer::add(e, "tt:Bounds");
    b->SetAttribute("x", 0);
    b->SetAttribute("y", 0);
    b->SetAttribute("width", kWidth);
    b->SetAttribute("height", kHeight);
}

// What both versions of an encoder configuration begin with.
void addEncoderHead(TiXmlElement* ve, int ch) {
    // Stops after the resolution because the versions order the rest differently: version 1 has
    // the quality before the rate control, version 2 after it.
    const std::string n = num(ch);
    ve->SetAttribute("token", "VideoEncoderConfig_" + n);
    Answer::add(ve, "tt:Name", "Video encoder " + n);
    Answer::add(ve, "tt:UseCount", "1");
    Answer::add(ve, "tt:Encoding", kCodec);
    TiXmlElement* r = Answer::add(ve, "tt:Resolution");
    Answer::add(r, "tt:Width", num(kWidth));
    Answer::add(r, "tt:Height", num(kHeight));
}

// Quality 5 and encoding interval 1 are also the ends of the ranges in
// getVideoEncoderConfigurationOptions. A change here alone would report a current value outside
// the offered range.
void addEncoderConfig(Call& c, TiXmlElement* ve, int ch) {
    addEncoderHead(ve, ch);
    Answer::add(ve, "tt:Quality", "5");
    TiXmlElement* rc = Answer::add(ve, "tt:RateControl");
    Answer::add(rc, "tt:FrameRateLimit", num(frameRate(c, ch)));
    Answer::add(rc, "tt:EncodingInterval", "1");
    Answer::add(rc, "tt:BitrateLimit", "4096");
    // Port 0, TTL 0 and no automatic start offer no multicast; the element is written all the same
    // because the version 1 schema requires it.
    TiXmlElement* mc = Answer::add(ve, "tt:Multicast");
    TiXmlElement* a = Answer::add(mc, "tt:Address");
    Answer::add(a, "tt:Type", "IPv4");
    Answer::add(a, "tt:IPv4Address", "0.0.0.0");
    Answer::add(mc, "tt:Port", "0");
    Answer::add(mc, "tt:TTL", "0");
    Answer::add(mc, "tt:AutoStart", "false");
    Answer::add(ve, "tt:SessionTimeout", "PT60S");
}

// Unlike the version 1 form, this has ConstantBitRate as an attribute of the rate control, and
// writes no encoding interval and no session timeout.
void addEncoder2Config(Call& c, TiXmlElement* ve, int ch) {
    addEncoderHead(ve, ch);
    TiXmlElement* rc = Answer::add(ve, "tt:RateControl");
    rc->SetAttribute("ConstantBitRate", "false");
    Answer::add(rc, "tt:FrameRateLimit", num(frameRate(c, ch)));
    Answer::add(rc, "tt:BitrateLimit", "4096");
    Answer::add(ve, "tt:Quality", "5");
}

// Each call in this service passes the same number for both ends, which tells a client that the
// value is fixed: 5 to 5 leaves no choice of quality.
void addRange(TiXmlElement* parent, const char* name, int low, int high) {
    TiXmlElement* r = Answer::add(parent, name);
    Answer::add(r, "tt:Min", num(low));
    Answer::add(r, "tt:Max", num(high));
}

// The host comes from the request, so the client gets a name it has just used. It carries no port,
// so the RTSP port is added: port 8554 and channel 2 end the address in :8554/ch2.
std::string streamUri(const Call& c, int ch) {
    // Zero or less stands for no stream server. The fault blames the receiver, as no change to the
    // request would help.
    if (c.s.rtspPort <= 0) {
        throw soap::Fault(
            500, "env:Receiver", {"ter:Action"},
            "this server streams no RTSP (serve --rtsp-port off, or no stream server in this build)");
    }
    return "rtsp://" + c.host + ":" + num(c.s.rtspPort) + "/ch" + num(ch);
}

std::string snapshotUri(const Call& c, int ch) {
    return c.base + kSnapshotPath + "/ch" + num(ch) + ".jpg";
}

// Media, version 1.

void getMediaServiceCapabilities(Call& c) {
    addServiceCaps(c, c.out, soap::kTrt);
}

void addProfile(Call& c, TiXmlElement* p, int ch) {
    const std::string n = num(ch);
    p->SetAttribute("token", "Profile_" + n);
    p->SetAttribute("fixed", "true");
    Answer::add(p, "tt:Name", "Channel " + n);
    addSourceConfig(Answer::add(p, "tt:VideoSourceConfiguration"), ch);
    addEncoderConfig(c, Answer::add(p, "tt:VideoEncoderConfiguration"), ch);
}

// Channels count from 1, which leaves 0 free to mean that no channel was chosen in tokenArg and
// its callers. With no channels the answer is an empty list.
void getProfiles(Call& c) {
    for (int ch = 1; ch <= channels(c); ++ch) {
        addProfile(c, Answer::add(c.out, "trt:Profiles"), ch);
    }
}

void getProfile(Call& c) {
    addProfile(c, Answer::add(c.out, "trt:Profile"), tokenArg(c, "ProfileToken", {"Profile_"}, false));
}

void getVideoSources(Call& c) {
    for (int ch = 1; ch <= channels(c); ++ch) {
        TiXmlElement* v = Answer::add(c.out, "trt:VideoSources");
        // The same token as SourceToken in addSourceConfig, which is how a client links a
        // configuration to its source.
        v->SetAttribute("token", "VideoSource_" + num(ch));
        Answer::add(v, "tt:Framerate", num(frameRate(c, ch)));
        TiXmlElement* r = Answer::add(v, "tt:Resolution");
        Answer::add(r, "tt:Width", num(kWidth));
        Answer::add(r, "tt:Height", num(kHeight));
    }
}

void getVideoSourceConfigurations(Call& c) {
    for (int ch = 1; ch <= channels(c); ++ch) {
        addSourceConfig(Answer::add(c.out, "trt:Configurations"), ch);
    }
}

void getVideoSourceConfiguration(Call& c) {
    const int ch = tokenArg(c, "ConfigurationToken", {"VideoSourceConfig_"}, false);
    addSourceConfig(Answer::add(c.out, "trt:Configuration"), ch);
}

void addSourceOptions(Call& c, TiXmlElement* o, int ch) {
    o->SetAttribute("MaximumNumberOfProfiles", 1);
    TiXmlElement* b = Answer::add(o, "tt:BoundsRange");
    addRange(b, "tt:XRange", 0, 0);
    addRange(b, "tt:YRange", 0, 0);
    addRange(b, "tt:WidthRange", kWidth, kWidth);
    addRange(b, "tt:HeightRange", kHeight, kHeight);
    // A ch of 0 comes from a request without a token and lists the sources of all channels: with 4
    // channels, 0 gives four tokens and 3 gives VideoSource_3 alone.
    for (int k = 1; k <= channels(c); ++k) {
        if (ch == 0 || k == ch) {
            Answer::add(o, "tt:VideoSourceTokensAvailable", "VideoSource_" + num(k));
        }
    }
}

// The configuration token wins: when it is present the profile token is not read, so a bad one
// causes no fault. With neither, ch stays 0 and the options cover all sources.
void getVideoSourceConfigurationOptions(Call& c) {
    int ch = tokenArg(c, "ConfigurationToken", {"VideoSourceConfig_"}, true);
    if (ch == 0) {
        ch = tokenArg(c, "ProfileToken", {"Profile_"}, true);
    }
    addSourceOptions(c, Answer::add(c.out, "trt:Options"), ch);
}

void getVideoEncoderConfigurations(Call& c) {
    for (int ch = 1; ch <= channels(c); ++ch) {
        addEncoderConfig(c, Answer::add(c.out, "trt:Configurations"), ch);
    }
}

void getVideoEncoderConfiguration(Call& c) {
    const int ch = tokenArg(c, "ConfigurationToken", {"VideoEncoderConfig_"}, false);
    addEncoderConfig(c, Answer::add(c.out, "trt:Configuration"), ch);
}

void getVideoEncoderConfigurationOptions(Call& c) {
    int ch = tokenArg(c, "ConfigurationToken", {"VideoEncoderConfig_"}, true);
    if (ch == 0) {
        ch = tokenArg(c, "ProfileToken", {"Profile_"}, true);
    }
    // The options are written once, not per channel. The 0 of a request without a token is no
    // channel, so channel 1 supplies the rate.
    const int fps = frameRate(c, ch > 0 ? ch : 1);
    TiXmlElement* o = Answer::add(c.out, "trt:Options");
    addRange(o, "tt:QualityRange", 5, 5);
    TiXmlElement* j = Answer::add(o, "tt:JPEG");
    TiXmlElement* r = Answer::add(j, "tt:ResolutionsAvailable");
    Answer::add(r, "tt:Width", num(kWidth));
    Answer::add(r, "tt:Height", num(kHeight));
    addRange(j, "tt:FrameRateRange", fps, fps);
    addRange(j, "tt:EncodingIntervalRange", 1, 1);
}

// Both flags false and a timeout of PT0S, a zero duration, tell the client that the address does
// not expire and outlasts a connection or a reboot.
void addMediaUri(TiXmlElement* parent, const std::string& uri) {
    TiXmlElement* m = Answer::add(parent, "trt:MediaUri");
    Answer::add(m, "tt:Uri", uri);
    Answer::add(m, "tt:InvalidAfterConnect", "false");
    Answer::add(m, "tt:InvalidAfterReboot", "false");
    Answer::add(m, "tt:Timeout", "PT0S");
}

// The protocol sits two levels down, in Transport within StreamSetup. It is checked before the
// token, so a request with both wrong gets the stream setup fault.
void getStreamUri(Call& c) {
    const std::string protocol = soap::text(soap::child(
        soap::child(soap::child(c.op, nullptr, "StreamSetup"), nullptr, "Transport"), nullptr, "Protocol"));
    // An empty protocol is let through and gets the RTSP address, while UDP and HTTP are refused.
    if (!protocol.empty() && protocol != "RTSP" && protocol != "TCP") {
        throw soap::senderFault("InvalidArgVal", "InvalidStreamSetup",
                                "the stream is served over RTSP only, not " + protocol);
    }
    addMediaUri(c.out, streamUri(c, tokenArg(c, "ProfileToken", {"Profile_"}, false)));
}

void getSnapshotUri(Call& c) {
    addMediaUri(c.out, snapshotUri(c, tokenArg(c, "ProfileToken", {"Profile_"}, false)));
}

// Media, version 2.

void getMedia2ServiceCapabilities(Call& c) {
    addServiceCaps(c, c.out, soap::kTr2);
}

// A known token narrows the list to one profile; an unknown one is a fault from tokenArg, not an
// empty list.
void getProfiles2(Call& c) {
    const int only = tokenArg(c, "Token", {"Profile_"}, true);
    for (int ch = 1; ch <= channels(c); ++ch) {
        if (only != 0 && ch != only) {
            continue;
        }
        TiXmlElement* p = Answer::add(c.out, "tr2:Profiles");
        p->SetAttribute("token", "Profile_" + num(ch));
        p->SetAttribute("fixed", "true");
        Answer::add(p, "tr2:Name", "Channel " + num(ch));
        TiXmlElement* set = Answer::add(p, "tr2:Configurations");
        addSourceConfig(Answer::add(set, "tr2:VideoSource"), ch);
        addEncoder2Config(c, Answer::add(set, "tr2:VideoEncoder"), ch);
    }
}

// The configurations of media 2: ConfigurationToken or ProfileToken choose one.
int media2Choice(Call& c, const char* prefix) {
    // A result of 0 means that neither token was given, and the callers then write all channels.
    // The prefix belongs to the caller, so a source configuration token sent for the encoder
    // configurations is a fault.
    const int ch = tokenArg(c, "ConfigurationToken", {prefix}, true);
    return ch != 0 ? ch : tokenArg(c, "ProfileToken", {"Profile_"}, true);
}

void getVideoSourceConfigurations2(Call& c) {
    const int only = media2Choice(c, "VideoSourceConfig_");
    for (int ch = 1; ch <= channels(c); ++ch) {
        if (only == 0 || ch == only) {
            addSourceConfig(Answer::add(c.out, "tr2:Configurations"), ch);
        }
    }
}

void getVideoEncoderConfigurations2(Call& c) {
    const int only = media2Choice(c, "VideoEncoderConfig_");
    for (int ch = 1; ch <= channels(c); ++ch) {
        if (only == 0 || ch == only) {
            addEncoder2Config(c, Answer::add(c.out, "tr2:Configurations"), ch);
        }
    }
}

// Here the protocol stands directly under the operation and has no default: an empty one is
// refused, unlike in getStreamUri. Both RTSP and the version 2 name RtspUnicast are taken.
void getStreamUri2(Call& c) {
    const std::string protocol = soap::text(soap::child(c.op, nullptr, "Protocol"));
    if (protocol != "RTSP" && protocol != "RtspUnicast") {
        throw soap::senderFault("InvalidArgVal", "InvalidStreamSetup",
                                "the stream is served as RTSP (RtspUnicast) only, not '" + protocol + "'");
    }
    Answer::add(c.out, "tr2:Uri", streamUri(c, tokenArg(c, "ProfileToken", {"Profile_"}, false)));
}

// Does not depend on the RTSP port, so a snapshot address is given even where getStreamUri2 faults
// for lack of a stream server.
void getSnapshotUri2(Call& c) {
    Answer::add(c.out, "tr2:Uri", snapshotUri(c, tokenArg(c, "ProfileToken", {"Profile_"}, false)));
}

}  // namespace

// Names such as GetProfiles occur in both versions, so path and namespace tell the rows apart.
// Each row asks for the account and a shared hold, which suits functions that only build an
// answer; one that changes the session needs Hold::Write.
const std::vector<Operation>& mediaOperations() {
    const Access user = Access::User;
    const char* const trt = soap::kTrt;
    const char* const tr2 = soap::kTr2;
    const Hold read = Hold::Read;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<Operation> ops = {
        {kMediaPath, trt, "GetServiceCapabilities", "trt", getMediaServiceCapabilities, user, read},
        {kMediaPath, trt, "GetProfiles", "trt", getProfiles, user, read},
        {kMediaPath, trt, "GetProfile", "trt", getProfile, user, read},
        {kMediaPath, trt, "GetVideoSources", "trt", getVideoSources, user, read},
        {kMediaPath, trt, "GetVideoSourceConfigurations", "trt", getVideoSourceConfigurations, user, read},
        {kMediaPath, trt, "GetVideoSourceConfiguration", "trt", getVideoSourceConfiguration, user, read},
        {kMediaPath, trt, "GetVideoSourceConfigurationOptions", "trt", getVideoSourceConfigurationOptions,
         user, read},
        {kMediaPath, trt, "GetVideoEncoderConfigurations", "trt", getVideoEncoderConfigurations, user, read},
        {kMediaPath, trt, "GetVideoEncoderConfiguration", "trt", getVideoEncoderConfiguration, user, read},
        {kMediaPath, trt, "GetVideoEncoderConfigurationOptions", "trt", getVideoEncoderConfigurationOptions,
         user, read},
        {kMediaPath, trt, "GetStreamUri", "trt", getStreamUri, user, read},
        {kMediaPath, trt, "GetSnapshotUri", "trt", getSnapshotUri, user, read},
        {kMedia2Path, tr2, "GetServiceCapabilities", "tr2", getMedia2ServiceCapabilities, user, read},
        {kMedia2Path, tr2, "GetProfiles", "tr2", getProfiles2, user, read},
        {kMedia2Path, tr2, "GetVideoSourceConfigurations", "tr2", getVideoSourceConfigurations2, user, read},
        {kMedia2Path, tr2, "GetVideoEncoderConfigurations", "tr2", getVideoEncoderConfigurations2, user,
         read},
        {kMedia2Path, tr2, "GetStreamUri", "tr2", getStreamUri2, user, read},
        {kMedia2Path, tr2, "GetSnapshotUri", "tr2", getSnapshotUri2, user, read},
    };
    return ops;
}

}  // namespace onvif
