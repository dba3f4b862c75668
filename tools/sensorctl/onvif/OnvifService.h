// The ONVIF face of sensorctl serve: the device service (with media version
// 1) at /onvif/device_service, media 2, imaging and events at addresses of
// their own, one video source per channel, on the run's session; WS-Discovery
// on the listening interface.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef SENSORCTL_PICTURE
#include "ChannelPicture.h"
#endif
#include "HttpDigest.h"
#include "ServedFace.h"
#include "Session.h"
#include "WsSecurity.h"

namespace soap {
class Request;
}
class Discovery;
class Events;
class Lens;

class OnvifService : public ServedFace {
  public:
    explicit OnvifService(Session& s);
    ~OnvifService() override;

    // Reads the account; false with the reason. Returns once the account takes requests (up to a second), so
    // that every request sent after the server says it listens can be taken.
    bool load(const std::string& credentialsFile, std::string& err);

    // The events' watcher, the lens and discovery (unless --no-discovery);
    // false with the reason when discovery cannot start.
    bool start(const std::string& listenHost, int port, std::string& err) override;
    // Says goodbye on the network and stops them.
    void stop() override;

    Reply answer(const Request& req) override;

    const char* prefix() const override { return "/onvif/"; }
    const char* contentType() const override { return kContentType; }
    const char* requestType() const override { return "application/soap+xml"; }
    // A refusal of the HTTP layer (Host, Origin, type, size) as a SOAP fault.
    std::string refusal(const std::string& reason) const override;
    const char* title() const override { return "ONVIF device service"; }
    std::string entryPath() const override { return kDevicePath; }

    static const char* const kDevicePath;
    static const char* const kImagingPath;
    static const char* const kContentType;

    // Who the device is, for the device service and discovery.
    struct Identity {
        std::string manufacturer;
        std::string model;
        std::string firmware;
        std::string serial;
        std::string hardwareId;
        std::string endpoint;  // urn:uuid:...
        std::string listenHost;
        int port = 0;
    };
    const Identity& identity() const { return m_identity; }
    // The scopes: fixed ones first, then the configurable ones (name,
    // location and any added), kept in the device tree.
    struct Scope {
        std::string uri;
        bool fixed;
    };
    std::vector<Scope> scopes() const;
    // Replaces or edits the configurable scopes; false with the reason.
    bool setScopes(const std::vector<std::string>& configurable, std::string& err);
    std::vector<std::string> configurableScopes() const;

    Events& events() { return *m_events; }
    Lens& lens() { return *m_lens; }

  private:
    Reply dispatch(const Request& req);
    Reply picture(const Request& req);
    void authenticate(const Request& in, const soap::Request& req);
    void loadScopes(Session& s);
    void record(const std::string& body);

    Session& m_s;
    OnvifAccount m_account;
    HttpDigest m_digest;
    Identity m_identity;
    std::string m_scopeFile;
    mutable std::mutex m_scopeMutex;
    std::vector<std::string> m_configurable;
    std::unique_ptr<Events> m_events;
    std::unique_ptr<Lens> m_lens;
    std::unique_ptr<Discovery> m_discovery;
    std::thread m_watcher;  // steps the lens and looks for events
    std::mutex m_watchMutex;
    std::condition_variable m_watchCond;
    bool m_watching = false;
#ifdef SENSORCTL_PICTURE
    FrameClock m_frames;
#endif
    std::string m_recordDir;  // SENSORCTL_ONVIF_RECORD: every answer saved there
    std::mutex m_recordMutex;
    unsigned m_recorded = 0;
};
