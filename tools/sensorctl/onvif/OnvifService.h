// The ONVIF face of sensorctl serve: the device service (with media version
// 1) at /onvif/device_service and the imaging service at
// /onvif/imaging_service, one video source per channel, on the run's session.
#pragma once

#include <string>

#include "ServedFace.h"
#include "Session.h"
#include "WsSecurity.h"

class OnvifService : public ServedFace {
  public:
    explicit OnvifService(Session& s) : m_s(s) {}

    // Reads the account; false with the reason.
    bool load(const std::string& credentialsFile, std::string& err) {
        return m_account.load(credentialsFile, err);
    }

    // Answers one SOAP request to `path`, reached by the client as
    // http://`host` (the Host header the server accepted).
    Reply answer(const std::string& path, const std::string& host, const std::string& body) override;

    const char* prefix() const override { return "/onvif/"; }
    std::vector<std::string> paths() const override { return {kDevicePath, kImagingPath}; }
    const char* contentType() const override { return kContentType; }
    const char* requestType() const override { return "application/soap+xml"; }
    // A refusal of the HTTP layer (Host, Origin, type, size) as a SOAP fault.
    std::string refusal(const std::string& reason) const override;
    const char* title() const override { return "ONVIF device service"; }
    std::string entryPath() const override { return kDevicePath; }

    static const char* const kDevicePath;
    static const char* const kImagingPath;
    static const char* const kContentType;

  private:
    Session& m_s;
    OnvifAccount m_account;
};
