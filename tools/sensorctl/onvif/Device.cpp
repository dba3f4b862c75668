// The device service: identity, clock, services and capabilities, scopes,
// and the network as the simulator sees it.
#include <arpa/inet.h>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include "Devices.h"
#include "OnvifCall.h"
#include "OnvifService.h"

namespace onvif {

namespace {

using soap::Answer;

// Reads the host clock once and breaks it down in UTC, so the time and date parts of the reply
// belong to the same second even at midnight. The zone, the daylight flag and the clock type are
// constants that go with that.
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
    // tm_year counts from 1900 and tm_mon from 0, so stored values of 125 and 0 go out as year
    // 2025, month 1.
    Answer::add(d, "tt:Year", num(utc.tm_year + 1900));
    Answer::add(d, "tt:Month", num(utc.tm_mon + 1));
    Answer::add(d, "tt:Day", num(utc.tm_mday));
}

// Writes one entry per row of the table below. The addresses are built on the base of the current
// call, and the capabilities are added only if the client asked for them.
void getServices(Call& c) {
    bool caps = false;
    const TiXmlElement* inc = soap::child(c.op, nullptr, "IncludeCapability");
    // A missing element leaves caps false. A value that cannot be read as a boolean ends the call
    // before anything has been added to the reply.
    if (inc != nullptr && !soap::readBool(soap::text(inc), caps)) {
        throw soap::senderFault("InvalidArgVal", "", "IncludeCapability must be true or false");
    }
    const std::pair<const char*, const char*> services[] = {{soap::kTds, kDevicePath},
                                                            {soap::kTrt, kMediaPath},
                                                            {soap::kTr2, kMedia2Path},
                                                            {soap::kTimg, kImagingPath},
                                                            {soap::kTev, kEventsPath}};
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

// Collects the wanted categories as flags first and writes the sections afterwards in a fixed
// order. Order and repeats in the request therefore do not show in the reply: Media, Device, Media
// gives one Device section and then one Media section.
void getCapabilities(Call& c) {
    bool device = false;
    bool events = false;
    bool media = false;
    bool img = false;
    const TiXmlElement* first = soap::child(c.op, nullptr, "Category");
    for (const TiXmlElement* e = first; e != nullptr; e = e->NextSiblingElement()) {
        const std::string cat = soap::text(e);
        if (cat == "All") {
            device = events = media = img = true;
        } else if (cat == "Device") {
            device = true;
        } else if (cat == "Events") {
            events = true;
        } else if (cat == "Media") {
            media = true;
        } else if (cat == "Imaging") {
            img = true;
        } else {
            // One unknown category refuses the whole request, even next to known ones. The throw
            // comes before the reply element is created, so no partial answer is built.
            throw soap::Fault(500, "env:Receiver", {"ter:ActionNotSupported", "ter:NoSuchService"},
                              "this device has no " + cat + " service");
        }
    }
    // A request without a Category asks for everything, the same as "All".
    if (first == nullptr) {
        device = events = media = img = true;
    }
    TiXmlElement* caps = Answer::add(c.out, "tds:Capabilities");
    if (device) {
        TiXmlElement* d = Answer::add(caps, "tt:Device");
        Answer::add(d, "tt:XAddr", c.base + kDevicePath);
    }
    if (events) {
        TiXmlElement* e = Answer::add(caps, "tt:Events");
        Answer::add(e, "tt:XAddr", c.base + kEventsPath);
        Answer::add(e, "tt:WSSubscriptionPolicySupport", "false");
        Answer::add(e, "tt:WSPullPointSupport", "true");
        Answer::add(e, "tt:WSPausableSubscriptionManagerInterfaceSupport", "false");
    }
    if (img) {
        Answer::add(Answer::add(caps, "tt:Imaging"), "tt:XAddr", c.base + kImagingPath);
    }
    if (media) {
        TiXmlElement* m = Answer::add(caps, "tt:Media");
        Answer::add(m, "tt:XAddr", c.base + kMediaPath);
        TiXmlElement* st = Answer::add(m, "tt:StreamingCapabilities");
        Answer::add(st, "tt:RTPMulticast", "false");
        Answer::add(st, "tt:RTP_TCP", "true");
        Answer::add(st, "tt:RTP_RTSP_TCP", "true");
    }
}

void getDeviceInformation(Call& c) {
    const OnvifService::Identity& id = c.service.identity();
    Answer::add(c.out, "tds:Manufacturer", id.manufacturer);
    Answer::add(c.out, "tds:Model", id.model);
    Answer::add(c.out, "tds:FirmwareVersion", id.firmware);
    Answer::add(c.out, "tds:SerialNumber", id.serial);
    Answer::add(c.out, "tds:HardwareId", id.hardwareId);
}

void getScopes(Call& c) {
    for (const OnvifService::Scope& s : c.service.scopes()) {
        TiXmlElement* e = Answer::add(c.out, "tds:Scopes");
        Answer::add(e, "tt:ScopeDef", s.fixed ? "Fixed" : "Configurable");
        Answer::add(e, "tt:ScopeItem", s.uri);
    }
}

// Gathers the texts of the direct children of the request with this local name, whatever their
// namespace prefix. An empty result is a fault, so callers can count on at least one entry; a
// SetScopes without scopes is refused instead of clearing the list.
std::vector<std::string> scopeList(const Call& c, const char* name) {
    std::vector<std::string> out;
    for (const TiXmlElement* e = c.op->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (soap::localName(e) == name) {
            out.push_back(soap::text(e));
        }
    }
    if (out.empty()) {
        throw soap::senderFault("InvalidArgs", "", std::string("the request names no ") + name);
    }
    return out;
}

// Throws if a listed scope is one of the fixed ones, compared as exact text. The three scope
// operations call it before they build or store a new list, which is what makes the "nothing was
// changed" of the fault true.
void checkNotFixed(const Call& c, const std::vector<std::string>& list) {
    for (const OnvifService::Scope& s : c.service.scopes()) {
        for (const std::string& u : list) {
            if (s.fixed && s.uri == u) {
                throw soap::Fault(400, "env:Sender", {"ter:OperationProhibited", "ter:ScopeOverwrite"},
                                  "the scope " + u + " is fixed; nothing was changed");
            }
        }
    }
}

// Hands over the complete new list of configurable scopes, not a difference, and turns a refusal
// into a fault with the reason given. The fault text relies on setScopes being all or nothing.
void store(Call& c, const std::vector<std::string>& list) {
    std::string err;
    if (!c.service.setScopes(list, err)) {
        throw soap::senderFault("InvalidArgVal", "", err + "; nothing was changed");
    }
}

// Replaces the configurable scopes as a whole. Those missing from the request are dropped, while
// the fixed ones are not part of the stored list.
void setScopes(Call& c) {
    const std::vector<std::string> list = scopeList(c, "Scopes");
    checkNotFixed(c, list);
    store(c, list);
}

void addScopes(Call& c) {
    const std::vector<std::string> add = scopeList(c, "ScopeItem");
    checkNotFixed(c, add);
    // Works on a copy and appends just the scopes it does not hold yet, so adding a scope twice is
    // no error. With a and b present, a request for b, c, c stores a, b, c.
    std::vector<std::string> list = c.service.configurableScopes();
    for (const std::string& u : add) {
        if (std::find(list.begin(), list.end(), u) == list.end()) {
            list.push_back(u);
        }
    }
    store(c, list);
}

// Removes from a copy and stores it at the end, so an unknown scope halfway through the request
// leaves the service as it was.
void removeScopes(Call& c) {
    const std::vector<std::string> gone = scopeList(c, "ScopeItem");
    checkNotFixed(c, gone);
    std::vector<std::string> list = c.service.configurableScopes();
    for (const std::string& u : gone) {
        const auto it = std::find(list.begin(), list.end(), u);
        if (it == list.end()) {
            // Entries found earlier are already gone from the copy. A scope that is held once but
            // named twice in the request therefore fails here the second time.
            throw soap::senderFault("InvalidArgVal", "NoScope",
                                    "no configurable scope " + u + "; nothing was changed");
        }
        list.erase(it);
    }
    store(c, list);
    // The removed scopes are echoed after the store has succeeded; a refused list throws before
    // this point.
    for (const std::string& u : gone) {
        Answer::add(c.out, "tds:ScopeItem", u);
    }
}

// The first configured host name wins, then the name of the system. The fixed name steps in when
// the system call fails or gives an empty string, so the result is not empty unless the configured
// name is.
std::string hostName(const Call& c) {
    if (!c.s.opts.hostnames.empty()) {
        return c.s.opts.hostnames.front();
    }
    // The buffer is zeroed and its last byte is withheld from gethostname, because a name that is
    // cut off may come back without a terminator.
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "sensorctl";
}

void getHostname(Call& c) {
    TiXmlElement* h = Answer::add(c.out, "tds:HostnameInformation");
    Answer::add(h, "tt:FromDHCP", "false");
    Answer::add(h, "tt:Name", hostName(c));
}

// The IPv4 interfaces the server answers on: the one of the listening
// address, or all of them on a wildcard address.
void getNetworkInterfaces(Call& c) {
    const std::string listen = c.service.identity().listenHost;
    ifaddrs* list = nullptr;
    // Fails before anything is written to the reply. On success the list belongs to this function
    // and has to be freed at the end.
    if (getifaddrs(&list) != 0) {
        throw soap::Fault(500, "env:Receiver", {"ter:Action"}, "the network interfaces cannot be listed");
    }
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read. Other families are skipped because the casts below assume sockaddr_in.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char addr[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, addr, sizeof addr);
        // The comparison is on text, so listenHost has to be in the plain dotted form that
        // inet_ntop writes.
        if (listen != "0.0.0.0" && listen != addr) {
            continue;
        }
        int prefix = 0;
        if (a->ifa_netmask != nullptr) {
            prefix =
                __builtin_popcount(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        }
        TiXmlElement* n = Answer::add(c.out, "tds:NetworkInterfaces");
        n->SetAttribute("token", a->ifa_name);
        Answer::add(n, "tt:Enabled", (a->ifa_flags & IFF_UP) != 0 ? "true" : "false");
        TiXmlElement* info = Answer::add(n, "tt:Info");
        Answer::add(info, "tt:Name", a->ifa_name);
        Answer::add(info, "tt:HwAddress", "00:00:00:00:00:00");
        TiXmlElement* v4 = Answer::add(n, "tt:IPv4");
        Answer::add(v4, "tt:Enabled", "true");
        TiXmlElement* cfg = Answer::add(v4, "tt:Config");
        TiXmlElement* m = Answer::add(cfg, "tt:Manual");
        Answer::add(m, "tt:Address", addr);
        Answer::add(m, "tt:PrefixLength", num(prefix));
        Answer::add(cfg, "tt:DHCP", "false");
    }
    // The entries and the names they point to live in this list, so it is released after the last
    // one has been written out.
    freeifaddrs(list);
}

// States just that no NTP settings come from DHCP; no server is listed. getDNS answers in the same
// way.
void getNTP(Call& c) {
    Answer::add(Answer::add(c.out, "tds:NTPInformation"), "tt:FromDHCP", "false");
}

void getDNS(Call& c) {
    Answer::add(Answer::add(c.out, "tds:DNSInformation"), "tt:FromDHCP", "false");
}

void getWsdlUrl(Call& c) {
    Answer::add(c.out, "tds:WsdlUrl", "http://www.onvif.org/ver10/device/wsdl/devicemgmt.wsdl");
}

void getEndpointReference(Call& c) {
    Answer::add(c.out, "tds:GUID", c.service.identity().endpoint);
}

}  // namespace

// The table ties each request name to its handler, the access it demands and what is held while it
// runs. Operations marked pre can be called before the client has logged in; among them is the
// clock, which a client needs to compute a valid WS-Security timestamp. The ones that change
// scopes need a user.
const std::vector<Operation>& deviceOperations() {
    const Access pre = Access::PreAuth;
    const Access user = Access::User;
    const Hold none = Hold::None;
    const Hold read = Hold::Read;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid and later calls get the same table.
    static const std::vector<Operation> ops = {
        {kDevicePath, soap::kTds, "GetSystemDateAndTime", "tds", getSystemDateAndTime, pre, none},
        {kDevicePath, soap::kTds, "GetServices", "tds", getServices, pre, none},
        {kDevicePath, soap::kTds, "GetServiceCapabilities", "tds", getDeviceServiceCapabilities, pre, read},
        {kDevicePath, soap::kTds, "GetCapabilities", "tds", getCapabilities, pre, none},
        {kDevicePath, soap::kTds, "GetWsdlUrl", "tds", getWsdlUrl, pre, none},
        {kDevicePath, soap::kTds, "GetHostname", "tds", getHostname, pre, read},
        {kDevicePath, soap::kTds, "GetEndpointReference", "tds", getEndpointReference, pre, none},
        {kDevicePath, soap::kTds, "GetDeviceInformation", "tds", getDeviceInformation, user, none},
        {kDevicePath, soap::kTds, "GetScopes", "tds", getScopes, user, none},
        {kDevicePath, soap::kTds, "SetScopes", "tds", setScopes, user, none},
        {kDevicePath, soap::kTds, "AddScopes", "tds", addScopes, user, none},
        {kDevicePath, soap::kTds, "RemoveScopes", "tds", removeScopes, user, none},
        {kDevicePath, soap::kTds, "GetNetworkInterfaces", "tds", getNetworkInterfaces, user, none},
        {kDevicePath, soap::kTds, "GetNTP", "tds", getNTP, user, none},
        {kDevicePath, soap::kTds, "GetDNS", "tds", getDNS, user, none},
    };
    return ops;
}

}  // namespace onvif
