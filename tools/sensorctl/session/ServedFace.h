// A face that the settings-page server carries beside the page and its API
// (the ONVIF services): the server screens each request as it screens its
// own, then hands the POSTs and GETs under the face's prefix to it. Neither side
// includes the other; main.cpp puts them together.
#pragma once

#include <string>

class ServedFace {
  public:
    virtual ~ServedFace() = default;

    struct Request {
        std::string method = "POST";
        std::string path;
        std::string host;           // the Host header the server accepted
        std::string authorization;  // the Authorization header, "" for none
        std::string body;
    };
    struct Reply {
        int status;
        std::string body;
        std::string wwwAuthenticate;  // a WWW-Authenticate header to send, "" for none
        std::string type;             // the answer's type when not contentType() (a picture)
    };

    // Every path of the face starts with this ("/onvif/").
    virtual const char* prefix() const = 0;
    // The type of its answers, and the type a request to it must have.
    virtual const char* contentType() const = 0;
    virtual const char* requestType() const = 0;
    // A request the server refused (Host, Origin, type, size) in the face's own form.
    virtual std::string refusal(const std::string& reason) const = 0;
    // Answers one request (a POST, or a GET of a picture) under the prefix. It may wait (a pull of events)
    // and never holds the session's lock while it waits.
    virtual Reply answer(const Request& req) = 0;
    // What the server prints when it listens, e.g. "ONVIF device service",
    // and the path it names.
    virtual const char* title() const = 0;
    virtual std::string entryPath() const = 0;
    // Starts what runs beside the requests once the server listens on
    // host:port; false with the reason (the server then stops). stop() ends
    // it before the server closes.
    virtual bool start(const std::string& listenHost, int port, std::string& err) = 0;
    virtual void stop() = 0;
};
