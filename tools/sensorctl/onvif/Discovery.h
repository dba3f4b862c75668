// WS-Discovery for the ONVIF face: UDP port 3702, the multicast group
// 239.255.255.250 joined on the interface the server listens on (each IPv4
// interface when it listens on all). Hello at start, Bye at stop, a
// ProbeMatch for a Probe whose types and scopes match, a ResolveMatch for a
// Resolve of this endpoint; datagrams of other interfaces are ignored.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class Discovery {
  public:
    static const int kPort = 3702;
    static const char* const kGroup;

    struct Config {
        std::string listenHost;  // an IPv4 address, or 0.0.0.0 for all
        int port = 0;            // the HTTP port of the device service
        std::string endpoint;    // urn:uuid:...
        std::function<std::vector<std::string>()> scopes;
    };

    Discovery() = default;
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;
    ~Discovery();

    // Joins the group, says Hello and answers until stop; false with the reason.
    bool start(const Config& config, std::string& err);
    // Says Bye and stops.
    void stop();

  private:
    struct Interface {
        unsigned index;
        std::string address;
    };
    // The interfaces to serve on (m_config's listening address); false with the reason.
    bool findInterfaces(std::string& err);
    // The UDP socket on port 3702 in the group on each interface; false with the reason.
    bool openSocket(std::string& err);
    void run();
    void answer(const std::string& text, const struct sockaddr_in& from, unsigned ifindex);
    std::string message(const char* action, const std::string& relatesTo, const std::string& body,
                        const std::string& to);
    std::string matchBody(const char* element, const std::string& address);
    void announce(const char* action, const char* element, bool withAddresses);
    std::string xaddr(const std::string& address) const;

    Config m_config;
    std::vector<Interface> m_interfaces;
    int m_socket = -1;
    int m_wake = -1;
    std::thread m_thread;
    unsigned long m_instance = 0;
    std::atomic<unsigned long> m_number{0};
    std::vector<std::string> m_seen;  // MessageIDs answered lately
};
