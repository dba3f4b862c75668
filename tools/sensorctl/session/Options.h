// The options of a run (read from the command line by cli/ParseOptions.h).
#pragma once

#include <string>
#include <vector>

struct Options {
    // --device-type or --detail: the run gets a state copy of its own.
    bool trial() const { return deviceType >= 0 || hasDetail; }

    std::string root;         // --root
    bool resetState = false;  // --reset-state
    int channels = 0;         // --channels (0: by device type)
    int channel = 1;          // --channel
    int deviceType = -1;      // --device-type (-1: as the machine information says)
    bool hasDetail = false;   // --detail given
    std::string detail;
    bool scratch = false;          // --scratch
    bool allowIncomplete = false;  // --allow-incomplete
    bool realtime = false;         // --realtime
    std::string commands;          // -c
    std::string scriptFile;        // -f
    bool tour = false;
    bool json = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool serve = false;                    // "serve": the settings page over HTTP
    std::string listenHost = "127.0.0.1";  // --listen HOST:PORT (serve only)
    int listenPort = 8080;                 // 0: any free port
    std::string onvifCredentials;          // --onvif-credentials FILE (serve only): ONVIF on
    bool noDiscovery = false;              // --no-discovery (serve only)
    std::vector<std::string> hostnames;    // --hostname NAME, repeatable (serve only)
    // --rtsp-port [HOST:]PORT|off (serve only): the RTSP streams; HOST "" is
    // the --listen host; PORT 0 any free one, -1 off. Not given: 8554, or
    // any free port when --listen takes any.
    std::string rtspHost;
    int rtspPort = 8554;
    bool rtspGiven = false;
    std::vector<std::string> words;  // a command given as arguments
};
