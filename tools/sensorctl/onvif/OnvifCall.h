// What the operations of the ONVIF services share: the call they work on,
// their table rows and the helpers of more than one service.
#pragma once

#include <string>
#include <tinyxml.h>
#include <vector>

#include "Keys.h"
#include "Session.h"
#include "Soap.h"

class OnvifService;

namespace onvif {

// The addresses of the services.
extern const char* const kDevicePath;
extern const char* const kMediaPath;
extern const char* const kMedia2Path;
extern const char* const kImagingPath;
extern const char* const kEventsPath;
extern const char* const kPullPointPath;  // followed by /N, the subscription
extern const char* const kSnapshotPath;   // followed by /chN.jpg

// What an operation works with. The session lock is held as the
// operation's row says (with None, `s` must not be touched).
struct Call {
    Session& s;
    OnvifService& service;
    const TiXmlElement* op;
    TiXmlElement* out;          // the ...Response element
    std::string base;           // http://host
    std::string host;           // the host part of the Host header, without the port
    unsigned subscription = 0;  // the N of a pull point's address
    int channel = 0;            // the channel of the request's token, once read
};

// Who may call an operation: everyone, or the account only.
enum class Access { PreAuth, User };

// How an operation holds the session: not at all, shared with other reads
// (it changes nothing in the session), or alone.
enum class Hold { None, Read, Write };

struct Operation {
    const char* path;
    const char* ns;
    const char* name;
    const char* prefix;
    void (*run)(Call&);
    Access access;
    Hold hold;
};

// The operations of each service.
const std::vector<Operation>& deviceOperations();
const std::vector<Operation>& mediaOperations();
const std::vector<Operation>& eventOperations();

std::string num(long long v);
int channels(const Call& c);
// The channel of a token "PREFIX<n>" (1 to the number of channels), else -1.
int channelOf(const Call& c, const std::string& token, const std::string& prefix);
// The frame rate of a channel's picture.
int frameRate(Call& c, int ch);
// The size of the pictures the channels stream.
extern const int kWidth;
extern const int kHeight;

// The capabilities of a service, by its namespace, as GetServices and
// GetServiceCapabilities give them.
void addServiceCaps(Call& c, TiXmlElement* parent, const std::string& ns);

}  // namespace onvif
