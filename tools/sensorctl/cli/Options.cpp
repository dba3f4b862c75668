/*
 * Turns the command line into an Options record, or stops at the first problem with one message in
 * `err`. parseOptions walks argv from the left and hands each word that starts with '-' to
 * readOption through an OptionArg, which may also consume the following word as the value. The
 * first word that is neither an option nor `serve` ends the options, and it and the rest become
 * the command. checkCombinations runs last because some options may come before `serve`, so what
 * goes together is known only once the whole line has been read.
 */
#include "ParseOptions.h"

#include "Keys.h"

namespace {

// Both bounds are allowed values. The range is checked while the number is still a long long, so
// the narrowing to int cannot lose anything. `out` is left alone on failure.
bool readCount(const std::string& opt, const std::string& text, int low, int high, int& out,
               std::string& err) {
    long long v;
    if (!parseInt(text, v) || v < low || v > high) {
        err = "option " + opt + " needs a number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not '" + text + "'";
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// HOST:PORT, HOST an address or name ("[::1]" for IPv6), PORT 0 to 65535.
bool parseListen(const std::string& text, std::string& host, int& port, std::string& err) {
    // The last colon is the one before the port: "[::1]:8080" splits into "[::1]" and "8080".
    const size_t colon = text.rfind(':');
    // Set in advance for the early returns below, which is why success has to clear it again.
    err = "option --listen needs HOST:PORT, such as 127.0.0.1:8080, not '" + text + "'";
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    std::string h = text.substr(0, colon);
    // The brackets are dropped, so the caller gets "::1". An empty "[]" does not pass here and is
    // refused below for its bracket characters.
    if (h.front() == '[' && h.back() == ']' && h.size() > 2) {
        h = h.substr(1, h.size() - 2);
    } else if (h.find(':') != std::string::npos) {
        // An IPv6 address without brackets is refused, since "::1:8080" does not show where the
        // address ends and the port begins.
        return false;
    }
    if (h.find_first_of(" /\\[]@") != std::string::npos ||
        !readCount("--listen", text.substr(colon + 1), 0, 65535, port, err)) {
        // readCount has put its own message about the number in `err`; the user should see the
        // whole expected form instead.
        err = "option --listen needs HOST:PORT, such as 127.0.0.1:8080, not '" + text + "'";
        return false;
    }
    // Stored only after host and port have both passed, so a refused text leaves the previous host
    // in place.
    host = h;
    err.clear();
    return true;
}

// [HOST:]PORT or "off" for --rtsp-port.
bool parseRtsp(const std::string& text, std::string& host, int& port, std::string& err) {
    if (text == "off") {
        // -1 lies outside the port range, which keeps "off" distinct from port 0. The host is not
        // touched.
        port = -1;
        return true;
    }
    if (text.find(':') == std::string::npos) {
        // A bare port also drops the host of an earlier --rtsp-port: "localhost:8554" followed by
        // "9000" ends as port 9000 with an empty host.
        host.clear();
        return readCount("--rtsp-port", text, 0, 65535, port, err);
    }
    if (!parseListen(text, host, port, err)) {
        // parseListen words its message for --listen, so it is replaced here.
        err = "option --rtsp-port needs PORT, HOST:PORT or off, such as 8554, not '" + text + "'";
        return false;
    }
    return true;
}

// An option word of the command line: its name and, for "--name=value", its value.
class OptionArg {
  public:
    // The option at argv[i]; `i` moves on when the value is the next word.
    OptionArg(int argc, char** argv, int& i) : m_name(argv[i]), m_argc(argc), m_argv(argv), m_i(i) {
        // Only the first '=' splits, so "--detail=(lensId=3)" gives the name "--detail" and the
        // value "(lensId=3)". Short options are not split: "-c=x" stays whole and ends as an
        // unknown option.
        const size_t eq = m_name.find('=');
        if (m_name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            m_value = m_name.substr(eq + 1);
            m_name = m_name.substr(0, eq);
            m_inlineValue = true;
        }
    }

    const std::string& name() const { return m_name; }

    // Its value: the one after '=', else the next word.
    bool take(std::string& out, std::string& err) {
        if (m_inlineValue) {
            out = m_value;
            return true;
        }
        // The next word is taken whatever it looks like, so "--root --json" reads "--json" as the
        // directory. Moving m_i keeps parseOptions from reading the value again as an option.
        if (m_i + 1 >= m_argc) {
            err = "option " + m_name + " needs a value";
            return false;
        }
        out = m_argv[++m_i];
        return true;
    }

    // An option without a value: sets `out`.
    bool flag(bool& out, std::string& err) const {
        // Refusing a value keeps "--json=false" from switching the option on.
        if (m_inlineValue) {
            err = "option " + m_name + " takes no value";
            return false;
        }
        out = true;
        return true;
    }

  private:
    std::string m_name;
    std::string m_value;
    bool m_inlineValue = false;
    int m_argc;
    char** m_argv;
    // Refers to parseOptions' own loop index, so an OptionArg must not outlive that loop.
    int& m_i;
};

// The options without a value.
struct FlagOption {
    const char* name;
    // A member pointer lets readOption set the field without a branch per flag: a new flag needs a
    // bool in Options and a row in the table.
    bool Options::*field;
};
const FlagOption kFlagOptions[] = {
    {"--reset-state", &Options::resetState},
    {"--scratch", &Options::scratch},
    {"--realtime", &Options::realtime},
    {"--allow-incomplete", &Options::allowIncomplete},
    {"--tour", &Options::tour},
    {"--json", &Options::json},
    {"-q", &Options::quiet},
    {"--quiet", &Options::quiet},
    {"-h", &Options::help},
    {"--help", &Options::help},
    {"--version", &Options::version},
    {"--no-discovery", &Options::noDiscovery},
};

// Catches "--root=", for which take() succeeds with an empty text. An empty string in Options
// means "not given" to checkCombinations, so it must not get through as a value.
bool notEmpty(const std::string& value, const char* problem, std::string& err) {
    if (value.empty()) {
        err = problem;
        return false;
    }
    return true;
}

// Reads one option into opts; false with a message when it is unknown or its
// value does not do.
bool readOption(OptionArg& a, Options& opts, std::string& err) {
    // Flags are looked up first; the options with a value follow one by one. In those, && stops
    // after a failed take(), so its "needs a value" message is not replaced by a later check.
    const std::string& name = a.name();
    for (const FlagOption& f : kFlagOptions) {
        if (name == f.name) {
            return a.flag(opts.*f.field, err);
        }
    }
    std::string v;
    if (name == "--root") {
        return a.take(opts.root, err) && notEmpty(opts.root, "option --root needs a directory", err);
    }
    if (name == "--channels") {
        return a.take(v, err) && readCount(name, v, 1, 16, opts.channels, err);
    }
    if (name == "--channel") {
        return a.take(v, err) && readCount(name, v, 1, 16, opts.channel, err);
    }
    if (name == "--device-type") {
        return a.take(v, err) && readCount(name, v, 0, 65535, opts.deviceType, err);
    }
    if (name == "--detail") {
        // Kept apart from the text so that an empty detail, as in "--detail=", still counts as
        // given.
        opts.hasDetail = true;
        return a.take(opts.detail, err);
    }
    if (name == "-c") {
        const bool ok = a.take(v, err);
        // Repeated -c options add up: "get 1" and then "flush" give "get 1;flush", which
        // splitCommands cuts apart at the ';'.
        opts.commands += (opts.commands.empty() ? "" : ";") + v;
        return ok;
    }
    if (name == "-f") {
        return a.take(opts.scriptFile, err);
    }
    // Known only after the word `serve`; earlier on the line it falls through to the
    // unknown-option message. The same goes for --rtsp-port.
    if (name == "--listen" && opts.serve) {
        return a.take(v, err) && parseListen(v, opts.listenHost, opts.listenPort, err);
    }
    if (name == "--rtsp-port" && opts.serve) {
        // Recorded separately because a port typed by the user may equal the default and could not
        // be told from it afterwards.
        opts.rtspGiven = true;
        return a.take(v, err) && parseRtsp(v, opts.rtspHost, opts.rtspPort, err);
    }
    if (name == "--onvif-credentials") {
        return a.take(opts.onvifCredentials, err) &&
               notEmpty(opts.onvifCredentials,
                        "option --onvif-credentials needs a file holding user:password", err);
    }
    if (name == "--hostname") {
        if (!a.take(v, err)) {
            return false;
        }
        // At most 253 characters from the listed set, with no '-' or '.' in front. A '.' at the
        // end is accepted.
        const bool ok =
            !v.empty() && v.size() <= 253 &&
            v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
                std::string::npos &&
            v.front() != '-' && v.front() != '.';
        opts.hostnames.push_back(v);
        // notEmpty("") fails by design here: it stores the message and returns false in one
        // expression. The name has been added by then, but the false result ends the parsing.
        return ok || notEmpty("", "option --hostname needs a host name (letters, digits, '-' and '.')", err);
    }
    err = "unknown option '" + name + "' (see --help)";
    return false;
}

// The options that do not go together.
bool checkCombinations(const Options& opts, std::string& err) {
    // Words left after `serve` count too, so "serve get" is refused here.
    if (opts.serve && (!opts.words.empty() || !opts.commands.empty() || !opts.scriptFile.empty() ||
                       opts.tour || opts.json)) {
        err = "serve takes options only (--listen HOST:PORT and the run options)";
        return false;
    }
    if (!opts.onvifCredentials.empty() && !opts.serve) {
        err = "--onvif-credentials is an option of serve";
        return false;
    }
    // readOption accepts these two without `serve`, since the word may still follow. When both
    // were given, the message names --no-discovery.
    if ((opts.noDiscovery || !opts.hostnames.empty()) && !opts.serve) {
        err = std::string(opts.noDiscovery ? "--no-discovery" : "--hostname") + " is an option of serve";
        return false;
    }
    // Counts the kinds of source, not their uses: two -c options count as one, while -c together
    // with --tour makes two and is refused.
    const int sources = (opts.words.empty() ? 0 : 1) + (opts.commands.empty() ? 0 : 1) +
                        (opts.scriptFile.empty() ? 0 : 1) + (opts.tour ? 1 : 0);
    if (sources > 1) {
        err = "give commands one way only: as arguments, with -c, with -f or --tour";
        return false;
    }
    // With --root, a reset is accepted only when opts.trial() holds; then there is a copy to reset
    // rather than the user's own tree.
    if (opts.resetState && !opts.root.empty() && !opts.trial()) {
        err = "--reset-state recopies the default state copy; it does not apply to --root";
        return false;
    }
    if (opts.resetState && opts.scratch) {
        err = "--scratch runs on a fresh copy already; leave out --reset-state";
        return false;
    }
    return true;
}

}  // namespace

// On failure `opts` may be partly filled, so use it only after true.
bool parseOptions(int argc, char** argv, Options& opts, std::string& err) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string word = argv[i];
        // Ends the options by hand: what follows goes into the command even if it starts with '-'
        // or is the word `serve`.
        if (word == "--") {
            ++i;
            break;
        }
        // Only the first `serve` is the mode word. A second one stops the loop, lands in
        // opts.words and is then refused by checkCombinations.
        if (word == "serve" && !opts.serve && opts.words.empty()) {
            // The server takes the same options, before or after the word.
            opts.serve = true;
            continue;
        }
        // An empty word or a lone "-" is not an option and starts the command.
        if (word.size() < 2 || word[0] != '-') {
            break;
        }
        OptionArg option(argc, argv, i);
        if (!readOption(option, opts, err)) {
            return false;
        }
    }
    // Taken as they stand, options included: "get --json" passes "--json" to the command, while
    // "--json get" sets the option.
    for (; i < argc; ++i) {
        opts.words.push_back(argv[i]);
    }
    return checkCombinations(opts, err);
}

// The defaults here are plain text, not taken from Options, so a changed default or option must be
// repeated by hand.
const char* usageText() {
    return "usage: sensorctl [OPTIONS] [COMMAND [ARG...]]\n"
           "       sensorctl [OPTIONS] serve [--listen HOST:PORT] [--rtsp-port [HOST:]PORT|off]\n"
           "                                 [--onvif-credentials FILE]\n"
           "\n"
           "Runs the sensor controller library on a simulated camera and gives its\n"
           "operations as commands. Without a command it reads commands at a prompt\n"
           "(or from standard input when that is not a terminal). 'serve' shows the\n"
           "settings page in a browser (default --listen 127.0.0.1:8080) and each\n"
           "channel's picture as RTSP streams (default --rtsp-port 8554, on the --listen host).\n"
           "\n"
           "options:\n"
           "  --root DIR         device tree to run on (default: the state copy of the demo device)\n"
           "  --reset-state      recopy the state copy in use (the demo device's, or a trial's) first\n"
           "  --channels N       controllers to create (default: the channels of the device type)\n"
           "  --channel K        channel the commands address (default 1)\n"
           "  --device-type N    run as device type N ('devices' lists them) in a trial copy of\n"
           "                     the device tree kept for that type (the tree itself is not touched)\n"
           "  --detail TEXT      module detail text, e.g. \"(max_scheme=4)(lensId=3)\", likewise in a\n"
           "                     trial copy kept for that text\n"
           "  --scratch          run on a throw-away copy of the device tree, removed at the end\n"
           "  --allow-incomplete run on a tree without machine information, module configuration\n"
           "                     or style documents\n"
           "  --realtime         the host's waits at their real pace (a sensor-thread pass a second,\n"
           "                     about a second for the start); default 1/50 of it\n"
           "  -c \"CMD; CMD\"      run these commands\n"
           "  -f FILE            run the commands of FILE, one a line (- for standard input)\n"
           "  --tour             a short guided session\n"
           "  --json             one JSON object per command on stdout; library lines on stderr\n"
           "  -q, --quiet        hide the library's own console lines\n"
           "  -h, --help         this text ('help' lists the commands)\n"
           "  --version          the version\n"
           "  --listen HOST:PORT serve: the address to listen on (default 127.0.0.1:8080)\n"
           "  --rtsp-port [HOST:]PORT|off\n"
           "                     serve: the RTSP streams rtsp://HOST:PORT/ch{n} (default 8554 on the\n"
           "                     --listen host; any free port when --listen takes any; off: none)\n"
           "  --onvif-credentials FILE\n"
           "                     serve: also answer ONVIF clients, with the account user:password of FILE\n"
           "  --no-discovery     serve: no WS-Discovery for the ONVIF face\n"
           "  --hostname NAME    serve: a name of this server that Host may give (repeatable)\n";
}
