// A face that the settings-page server carries beside the page and its API
// (the ONVIF services): the server screens each request as it screens its
// own, then hands the requests under the face's prefix to it. Neither side
// includes the other; main.cpp puts them together.
#pragma once

#include <string>
#include <vector>

class ServedFace {
  public:
    virtual ~ServedFace() = default;

    struct Reply {
        int status;
        std::string body;
    };

    // Every path of the face starts with this ("/onvif/").
    virtual const char* prefix() const = 0;
    // The paths it answers POSTs to.
    virtual std::vector<std::string> paths() const = 0;
    // The type of its answers, and the type a request to it must have.
    virtual const char* contentType() const = 0;
    virtual const char* requestType() const = 0;
    // A request the server refused (Host, Origin, type, size) in the face's own form.
    virtual std::string refusal(const std::string& reason) const = 0;
    // Answers one request to `path`, reached by the client as http://`host`
    // (the Host header the server accepted).
    virtual Reply answer(const std::string& path, const std::string& host, const std::string& body) = 0;
    // What the server prints when it listens, e.g. "ONVIF device service",
    // and the path it names.
    virtual const char* title() const = 0;
    virtual std::string entryPath() const = 0;
};
