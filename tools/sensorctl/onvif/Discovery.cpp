/*
 * Makes the device service findable by answering WS-Discovery datagrams on one UDP socket. start
 * picks the interfaces, opens the socket, multicasts Hello and then launches a thread; run
 * receives datagrams there and passes them with their arrival interface to answer, which replies
 * straight to the sender. stop wakes and joins that thread before it multicasts Bye and closes the
 * descriptors. The configuration and the interface list are filled before the thread starts and
 * just read afterwards, and the list of answered messages is touched by the thread alone, so none
 * of them has a lock. The scopes callback runs on the thread as well as on the caller of start, so
 * it has to cope with both.
 */
#include "Discovery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Soap.h"

const char* const Discovery::kGroup = "239.255.255.250";

namespace {

const char* const kWsd = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
const char* const kWsa04 = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
const char* const kDn = "http://www.onvif.org/ver10/network/wsdl";
const char* const kTds = "http://www.onvif.org/ver10/device/wsdl";
const char* const kAnonymous = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
const char* const kToDiscovery = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
const char* const kRfc3986 = "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986";
const char* const kStrcmp0 = "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0";
// Number of answered requests remembered for spotting repeats. The list is searched from end to
// end for a request, so it is kept short.
const size_t kMaxSeen = 64;

// Replaces the characters that would break element text or a double-quoted attribute; apostrophes
// pass unchanged, so the result does not suit single-quoted ones. Text must go through once: a
// second pass would escape the ampersands that the first one added.
std::string escape(const std::string& t) {
    std::string out;
    for (char c : t) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Splits an XML list value at white space. Runs of blanks count as one separator and blanks at
// either end yield no empty word, so a text of blanks gives an empty list.
std::vector<std::string> words(const std::string& t) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < t.size()) {
        const size_t from = t.find_first_not_of(" \t\r\n", i);
        if (from == std::string::npos) {
            break;
        }
        const size_t to = t.find_first_of(" \t\r\n", from);
        out.push_back(t.substr(from, to == std::string::npos ? std::string::npos : to - from));
        i = to == std::string::npos ? t.size() : to;
    }
    return out;
}

// The namespace a prefix names where the element stands.
std::string prefixNs(const TiXmlElement* e, const std::string& prefix) {
    const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    // Walks from the element outwards, so the nearest declaration wins, as XML scoping demands.
    // The walk ends at the document node, which is not an element.
    for (const TiXmlNode* n = e; n != nullptr && n->ToElement() != nullptr; n = n->Parent()) {
        if (const char* uri = n->ToElement()->Attribute(attr.c_str())) {
            return uri;
        }
    }
    // An undeclared prefix gives an empty namespace, which equals neither of the two that
    // typesMatch accepts.
    return "";
}

// Every type of the Probe is one of ours (none asked: all match).
bool typesMatch(const TiXmlElement* types) {
    for (const std::string& q : words(soap::text(types))) {
        // Splits a name such as dn:Device into dn and Device; a name without a colon uses the
        // default namespace. The prefix is looked up rather than compared, since a client may
        // choose another prefix for the same namespace.
        const size_t colon = q.find(':');
        const std::string prefix = colon == std::string::npos ? "" : q.substr(0, colon);
        const std::string local = colon == std::string::npos ? q : q.substr(colon + 1);
        const std::string ns = prefixNs(types, prefix);
        if (!((ns == kDn && local == "NetworkVideoTransmitter") || (ns == kTds && local == "Device"))) {
            return false;
        }
    }
    return true;
}

std::string lowerHead(const std::string& uri) {
    // Scheme and authority compare without case.
    const size_t scheme = uri.find("://");
    // Searching from three characters past the scheme skips the two slashes of the separator, so
    // the slash found is the one that starts the path. Without a scheme the limit is 0 and nothing
    // changes; without a path the whole text is lowered.
    const size_t path = scheme == std::string::npos ? 0 : uri.find('/', scheme + 3);
    std::string out = uri;
    for (size_t i = 0; i < (path == std::string::npos ? uri.size() : path); ++i) {
        out[i] = static_cast<char>(tolower(static_cast<unsigned char>(out[i])));
    }
    return out;
}

bool scopeMatches(const std::string& asked, const std::string& ours, bool exact) {
    if (exact) {
        return asked == ours;
    }
    std::string a = lowerHead(asked);
    const std::string o = lowerHead(ours);
    // A trailing slash in the question adds no segment, so it is dropped before the comparison;
    // otherwise the border test below would look for a second slash.
    while (a.size() > 1 && a.back() == '/') {
        a.pop_back();
    }
    // The size test has to come before the index, which would otherwise point at the end of our
    // scope.
    return o == a || (o.compare(0, a.size(), a) == 0 && o.size() > a.size() && o[a.size()] == '/');
}

// Each asked scope must be covered by at least one of ours. A Probe without a Scopes element
// matches, and so does one with an empty list, since the loop then finds nothing to refuse.
bool scopesMatch(const TiXmlElement* scopes, const std::vector<std::string>& ours) {
    if (scopes == nullptr) {
        return true;
    }
    const char* by = scopes->Attribute("MatchBy");
    const std::string matchBy = by != nullptr ? by : kRfc3986;
    // An unknown matching rule counts as no match, so the Probe goes unanswered. Without the
    // attribute the segment rule applies.
    if (matchBy != kRfc3986 && matchBy != kStrcmp0) {
        return false;
    }
    for (const std::string& asked : words(soap::text(scopes))) {
        bool found = false;
        for (const std::string& o : ours) {
            found = found || scopeMatches(asked, o, matchBy == kStrcmp0);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Makes a random version 4 UUID in URN form, used as the MessageID of an outgoing message.
std::string newUuid() {
    unsigned char b[16];
    FILE* f = fopen("/dev/urandom", "rb");
    const bool ok = f != nullptr && fread(b, 1, sizeof b, f) == sizeof b;
    if (f != nullptr) {
        fclose(f);
    }
    // If the random device cannot be opened or gives too few bytes, all sixteen are filled from
    // rand, so the buffer is not used half set.
    if (!ok) {
        for (size_t i = 0; i < sizeof b; ++i) {
            b[i] = static_cast<unsigned char>(rand());
        }
    }
    // Sets the version and variant bits that mark a random UUID: 0xab in byte 6 becomes 0x4b, and
    // 0xff in byte 8 becomes 0xbf. The text has 36 characters and fits the buffer with its
    // terminator.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char out[40];
    snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
             b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string("urn:uuid:") + out;
}

}  // namespace

// Destroying a thread object that is still joinable would terminate the program, so the thread is
// ended here if nobody called stop.
Discovery::~Discovery() {
    stop();
}

std::string Discovery::xaddr(const std::string& address) const {
    return "http://" + address + ":" + std::to_string(m_config.port) + "/onvif/device_service";
}

bool Discovery::findInterfaces(std::string& err) {
    in_addr listen = {};
    if (inet_pton(AF_INET, m_config.listenHost.c_str(), &listen) != 1) {
        err = "WS-Discovery serves IPv4 addresses only, not " + m_config.listenHost +
              " (--no-discovery turns it off)";
        return false;
    }
    const bool all = listen.s_addr == htonl(INADDR_ANY);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        err = std::string("cannot list the network interfaces: ") + strerror(errno);
        return false;
    }
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        const in_addr addr = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        // On the wildcard address an interface must be able to multicast; for a specific address
        // the match alone decides. A loopback interface without the multicast flag is thus left
        // out by default but served when asked for by address.
        if (all ? (a->ifa_flags & IFF_MULTICAST) != 0 : addr.s_addr == listen.s_addr) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &addr, text, sizeof text);
            // The index identifies the interface when joining, sending and receiving; the address
            // is what clients are told to connect to.
            m_interfaces.push_back({if_nametoindex(a->ifa_name), text});
        }
    }
    freeifaddrs(list);
    if (m_interfaces.empty()) {
        err = "no interface to announce the device on (" + m_config.listenHost + ")";
        return false;
    }
    return true;
}

bool Discovery::openSocket(std::string& err) {
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    sockaddr_in bound = {};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(kPort);
    bound.sin_addr.s_addr = htonl(INADDR_ANY);
    const unsigned char ttl = 1;
    // The address reuse option must be set before bind so that other discovery programs on the
    // host can share the port. IP_PKTINFO makes recvmsg report the arrival interface, without
    // which answer would drop the datagrams. A TTL of 1 keeps multicasts on the local link. The
    // chain stops at the first failure, so errno belongs to that call.
    if (m_socket < 0 || setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        setsockopt(m_socket, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0 ||
        setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        bind(m_socket, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
        err = std::string("cannot open UDP port 3702 for WS-Discovery: ") + strerror(errno);
        return false;
    }
    size_t joined = 0;
    // Membership is held per interface, so the group is joined once for each of them by index. One
    // success is enough to go on; the error is reported when none succeeded.
    for (const Interface& i : m_interfaces) {
        ip_mreqn req = {};
        inet_pton(AF_INET, kGroup, &req.imr_multiaddr);
        req.imr_ifindex = static_cast<int>(i.index);
        joined += setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) == 0;
    }
    if (joined == 0) {
        err = std::string("cannot join the WS-Discovery group ") + kGroup + ": " + strerror(errno) +
              " (--no-discovery turns discovery off)";
        return false;
    }
    return true;
}

bool Discovery::start(const Config& config, std::string& err) {
    m_config = config;
    if (!findInterfaces(err)) {
        return false;
    }
    if (!openSocket(err)) {
        // No thread runs yet, so stop just closes what was opened and sends no Bye.
        stop();
        return false;
    }
    m_wake = eventfd(0, EFD_CLOEXEC);
    if (m_wake < 0) {
        err = std::string("cannot create an event: ") + strerror(errno);
        stop();
        return false;
    }
    // The start time serves as InstanceId, so a later start has a higher one and clients can tell
    // a restart from messages out of order. It must be set before the first message is built.
    m_instance = static_cast<unsigned long>(time(nullptr));
    // Hello goes out before the thread exists, so the two do not send at the same time.
    announce("Hello", "Hello", true);
    m_thread = std::thread([this] { run(); });
    return true;
}

// The order matters: the thread has to be out of poll before the descriptors are closed, and Bye
// needs the socket still open. A second call finds no joinable thread and descriptors of -1, and
// does nothing.
void Discovery::stop() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // The count written makes the eventfd readable, which ends the endless poll in run.
        const ssize_t n = write(m_wake, &one, sizeof one);
        (void)n;
        m_thread.join();
        announce("Bye", "Bye", false);
    }
    if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
    if (m_wake >= 0) {
        close(m_wake);
        m_wake = -1;
    }
}

// Wraps a body in the envelope that outgoing messages share and gives it the next message number,
// starting at 1. The relatesTo text comes from a client and is escaped here, and an empty one
// leaves its header out; body must already be valid XML.
std::string Discovery::message(const char* action, const std::string& relatesTo, const std::string& body,
                               const std::string& to) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
               "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:wsa=\"") +
           kWsa04 + "\" xmlns:d=\"" + kWsd + "\" xmlns:dn=\"" + kDn + "\" xmlns:tds=\"" + kTds +
           "\"><env:Header><wsa:MessageID>" + newUuid() + "</wsa:MessageID>" +
           (relatesTo.empty() ? "" : "<wsa:RelatesTo>" + escape(relatesTo) + "</wsa:RelatesTo>") +
           "<wsa:To>" + to + "</wsa:To><wsa:Action>" + kWsd + "/" + action +
           "</wsa:Action><d:AppSequence InstanceId=\"" + std::to_string(m_instance) + "\" MessageNumber=\"" +
           std::to_string(++m_number) + "\"/></env:Header><env:Body>" + body + "</env:Body></env:Envelope>";
}

// Describes this endpoint. An empty address gives the short form that Bye uses, without types,
// scopes or address. The scopes are asked for anew at each call, so a change shows up in the next
// message.
std::string Discovery::matchBody(const char* element, const std::string& address) {
    std::string scopes;
    for (const std::string& s : m_config.scopes()) {
        scopes += (scopes.empty() ? "" : " ") + escape(s);
    }
    std::string out = std::string("<d:") + element + "><wsa:EndpointReference><wsa:Address>" +
                      m_config.endpoint + "</wsa:Address></wsa:EndpointReference>";
    if (!address.empty()) {
        out += "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types><d:Scopes>" + scopes +
               "</d:Scopes><d:XAddrs>" + xaddr(address) + "</d:XAddrs>";
    }
    return out + "<d:MetadataVersion>1</d:MetadataVersion></d:" + element + ">";
}

// Sends one datagram per interface, and each Hello names the address of the interface it leaves
// by, so that receivers get one they can reach. Failed sends are ignored.
void Discovery::announce(const char* action, const char* element, bool withAddresses) {
    sockaddr_in group = {};
    group.sin_family = AF_INET;
    group.sin_port = htons(kPort);
    inet_pton(AF_INET, kGroup, &group.sin_addr);
    for (const Interface& i : m_interfaces) {
        ip_mreqn req = {};
        // Selects the outgoing interface by index; otherwise the system would choose one for the
        // group. The setting stays on the socket but does not affect the unicast replies.
        req.imr_ifindex = static_cast<int>(i.index);
        setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &req, sizeof req);
        const std::string text =
            message(action, "", matchBody(element, withAddresses ? i.address : ""), kToDiscovery);
        sendto(m_socket, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    }
}

void Discovery::run() {
    // Larger than the biggest UDP payload over IPv4, which is 65507 bytes.
    std::vector<char> buf(size_t{64} * 1024);
    for (;;) {
        pollfd p[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The wake-up is looked at before the socket, so stop takes effect even while datagrams
        // are queued.
        if ((p[1].revents & POLLIN) != 0) {
            return;
        }
        sockaddr_in from = {};
        char control[256];
        iovec iov = {buf.data(), buf.size()};
        // recvmsg overwrites the lengths in this structure, so it is filled afresh for each
        // datagram.
        msghdr msg = {};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(m_socket, &msg, 0);
        if (n <= 0 || (msg.msg_flags & MSG_TRUNC) != 0) {
            continue;
        }
        // Interface indexes start at 1, so a datagram without packet information keeps 0 and
        // matches no served interface.
        unsigned ifindex = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                // Copied out because control data need not be aligned for a direct access.
                memcpy(&info, CMSG_DATA(c), sizeof info);
                ifindex = static_cast<unsigned>(info.ipi_ifindex);
            }
        }
        answer(std::string(buf.data(), static_cast<size_t>(n)), from, ifindex);
    }
}

void Discovery::answer(const std::string& text, const sockaddr_in& from, unsigned ifindex) {
    const Interface* served = nullptr;
    for (const Interface& i : m_interfaces) {
        served = i.index == ifindex ? &i : served;
    }
    if (served == nullptr) {
        return;  // another interface than the one served
    }
    // Parsing throws on input that is no proper request. Catching it here keeps one bad datagram
    // from ending the thread.
    try {
        const soap::Request req(text);
        const TiXmlElement* op = req.operation();
        // Clients repeat a datagram from the same socket; another socket may
        // well send the same MessageID (some clients make it from the time).
        const std::string id = req.addressing().messageId + " " + std::to_string(from.sin_addr.s_addr) + ":" +
                               std::to_string(from.sin_port);
        // Without a MessageID there would be nothing for the reply to relate to, so such messages
        // are dropped together with those of other namespaces.
        if (soap::nsOf(op) != kWsd || req.addressing().messageId.empty()) {
            return;
        }
        for (const std::string& seen : m_seen) {
            if (seen == id) {
                return;  // a repeat of a datagram answered already
            }
        }
        std::string body;
        const std::string name = soap::localName(op);
        const char* action = nullptr;
        // Both tests must hold. A Probe that fails them gets silence rather than an error, as does
        // a Resolve for another endpoint.
        if (name == "Probe" && typesMatch(soap::child(op, kWsd, "Types")) &&
            scopesMatch(soap::child(op, kWsd, "Scopes"), m_config.scopes())) {
            action = "ProbeMatches";
            body = "<d:ProbeMatches>" + matchBody("ProbeMatch", served->address) + "</d:ProbeMatches>";
        } else if (name == "Resolve" && soap::text(soap::child(soap::child(op, nullptr, "EndpointReference"),
                                                               nullptr, "Address")) == m_config.endpoint) {
            action = "ResolveMatches";
            body = "<d:ResolveMatches>" + matchBody("ResolveMatch", served->address) + "</d:ResolveMatches>";
        }
        // Requests without an answer are not remembered, so they take no place in the list, and a
        // repeat is judged again with the scopes of that moment.
        if (action == nullptr) {
            return;
        }
        // The oldest entry makes room: with 64 remembered, one goes and the new one brings the
        // count back to 64.
        if (m_seen.size() >= kMaxSeen) {
            m_seen.erase(m_seen.begin());
        }
        m_seen.push_back(id);
        const std::string reply = message(action, req.addressing().messageId, body, kAnonymous);
        // The reply goes to the address and port the request came from, not to the group.
        sendto(m_socket, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from),
               sizeof from);
    } catch (const std::exception&) {
        // Not a message of ours to answer.
    }
}
