// The ONVIF face of sensorctl serve: the device service (with media version
// 1) at /onvif/device_service and the imaging service at
// /onvif/imaging_service, one video source per channel, on the API's session.
#pragma once

#include <string>

#include "Api.h"
#include "WsSecurity.h"

class OnvifService {
  public:
    explicit OnvifService(Api& api) : m_api(api) {}

    // Reads the account; false with the reason.
    bool load(const std::string& credentialsFile, std::string& err) {
        return m_account.load(credentialsFile, err);
    }

    struct Reply {
        int status;
        std::string body;
    };
    // Answers one SOAP request to `path`, reached by the client as
    // http://`host` (the Host header the server accepted).
    Reply answer(const std::string& path, const std::string& host, const std::string& body);

    static const char* const kDevicePath;
    static const char* const kImagingPath;
    static const char* const kContentType;
    static bool isPath(const std::string& path);
    // A refusal of the HTTP layer (Host, Origin, type, size) as a SOAP fault.
    static std::string refusal(const std::string& reason);

  private:
    Api& m_api;
    OnvifAccount m_account;
};
