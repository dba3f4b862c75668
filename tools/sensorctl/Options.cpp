/*
 * Turns the command line into an Options record and holds the usage text. parseOptions reads
 * options from the left until the first argument that is not one, and the rest become command
 * words. Rules about combinations are checked only after that, since options may come in different
 * orders. On failure err carries the message and opts may already be partly filled, so it should
 * not be used then.
 */
#include "Options.h"

#include "Keys.h"

namespace {

// Both bounds are inclusive. The value is compared as a long long before it is narrowed to int,
// and out is left alone on failure.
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
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8080"
    // splits into "[::1]" and "8080".
    const size_t colon = text.rfind(':');
    // Set in advance so that the early returns below already carry the message; the success path
    // clears it again.
    err = "option --listen needs HOST:PORT, such as 127.0.0.1:8080, not '" + text + "'";
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    std::string h = text.substr(0, colon);
    // The brackets are stripped from "[::1]". With size 2, "[]" stays as it is and fails the
    // bracket test below, so an empty host never gets through. An IPv6 address without brackets is
    // refused, because its last group could be taken for the port.
    if (h.front() == '[' && h.back() == ']' && h.size() > 2) {
        h = h.substr(1, h.size() - 2);
    } else if (h.find(':') != std::string::npos) {
        return false;
    }
    // readCount comes last, so port is written only when the host has passed, and host and port
    // are set together or not at all. Its own message is replaced by the HOST:PORT one.
    if (h.find_first_of(" /\\[]@") != std::string::npos ||
        !readCount("--listen", text.substr(colon + 1), 0, 65535, port, err)) {
        err = "option --listen needs HOST:PORT, such as 127.0.0.1:8080, not '" + text + "'";
        return false;
    }
    host = h;
    err.clear();
    return true;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& opts, std::string& err) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // Steps past the "--" itself, so that all that follows becomes command words even when it
        // starts with a dash.
        if (arg == "--") {
            ++i;
            break;
        }
        // Only the first "serve" switches the mode. A second one ends the option loop, becomes a
        // command word and is then refused by the serve check below.
        if (arg == "serve" && !opts.serve && opts.words.empty()) {
            // The server takes the same options, before or after the word.
            opts.serve = true;
            continue;
        }
        // The first plain word ends the options, so a later "-5" in "zoom pos -5" reaches the
        // command untouched. A lone "-" counts as a plain word too.
        if (arg.size() < 2 || arg[0] != '-') {
            break;
        }
        std::string value;
        bool inlineValue = false;
        const size_t eq = arg.find('=');
        // Only long options are split, and only at the first "=": "--detail=(max_scheme=4)" keeps
        // "(max_scheme=4)" as its value.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        // Takes the inline value or else consumes the next argument, moving the loop's own i past
        // it. That argument is taken whatever it looks like, so "--root --json" names a directory
        // "--json".
        auto take = [&](std::string& out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) {
                err = "option " + arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        // A switch given as "--json=1" is an error rather than having its value ignored.
        auto flag = [&](bool& out) {
            if (inlineValue) {
                err = "option " + arg + " takes no value";
                return false;
            }
            out = true;
            return true;
        };
        std::string v;
        bool ok;
        if (arg == "--root") {
            ok = take(opts.root);
            // "--root=" and an empty argument both end up here; an empty root has to be refused
            // because the checks below read it as "no --root given".
            if (ok && opts.root.empty()) {
                err = "option --root needs a directory";
                ok = false;
            }
        } else if (arg == "--reset-state") {
            ok = flag(opts.resetState);
        } else if (arg == "--channels") {
            // The && keeps the message from take when the value is missing; readCount runs only on
            // a value that was there.
            ok = take(v) && readCount(arg, v, 1, 16, opts.channels, err);
        } else if (arg == "--channel") {
            ok = take(v) && readCount(arg, v, 1, 16, opts.channel, err);
        } else if (arg == "--device-type") {
            ok = take(v) && readCount(arg, v, 0, 65535, opts.deviceType, err);
        } else if (arg == "--detail") {
            ok = take(opts.detail);
            // Recorded separately, so an empty detail text can be told from no --detail at all.
            opts.hasDetail = true;
        } else if (arg == "--scratch") {
            ok = flag(opts.scratch);
        } else if (arg == "--realtime") {
            ok = flag(opts.realtime);
        } else if (arg == "--allow-incomplete") {
            ok = flag(opts.allowIncomplete);
        } else if (arg == "-c") {
            ok = take(v);
            // Repeated -c options add up in order: -c "a" -c "b" gives "a;b".
            opts.commands += (opts.commands.empty() ? "" : ";") + v;
        } else if (arg == "-f") {
            ok = take(opts.scriptFile);
        } else if (arg == "--tour") {
            ok = flag(opts.tour);
        } else if (arg == "--json") {
            ok = flag(opts.json);
        } else if (arg == "-q" || arg == "--quiet") {
            ok = flag(opts.quiet);
        } else if (arg == "-h" || arg == "--help") {
            ok = flag(opts.help);
        } else if (arg == "--version") {
            // Recognised only once "serve" has been seen, so --listen has to follow that word;
            // ahead of it, it is reported as unknown. --onvif-credentials may stand on either
            // side, as its check waits until the loop is done.
            ok = flag(opts.version);
        } else if (arg == "--listen" && opts.serve) {
            ok = take(v) && parseListen(v, opts.listenHost, opts.listenPort, err);
        } else if (arg == "--onvif-credentials") {
            ok = take(opts.onvifCredentials);
            if (ok && opts.onvifCredentials.empty()) {
                err = "option --onvif-credentials needs a file holding user:password";
                ok = false;
            }
        } else {
            err = "unknown option '" + arg + "' (see --help)";
            ok = false;
        }
        if (!ok) {
            return false;
        }
    }
    for (; i < argc; ++i) {
        opts.words.push_back(argv[i]);
    }
    if (opts.serve && (!opts.words.empty() || !opts.commands.empty() || !opts.scriptFile.empty() ||
                       opts.tour || opts.json)) {
        err = "serve takes options only (--listen HOST:PORT and the run options)";
        return false;
    }
    if (!opts.onvifCredentials.empty() && !opts.serve) {
        err = "--onvif-credentials is an option of serve";
        return false;
    }
    // Each way of giving commands counts once however often it was used, so two -c options are
    // fine while -c with --tour makes 2. A sum of 0 is allowed and leaves the prompt or standard
    // input as the source.
    const int sources = (opts.words.empty() ? 0 : 1) + (opts.commands.empty() ? 0 : 1) +
                        (opts.scriptFile.empty() ? 0 : 1) + (opts.tour ? 1 : 0);
    if (sources > 1) {
        err = "give commands one way only: as arguments, with -c, with -f or --tour";
        return false;
    }
    // With --root, a reset is accepted only for a trial, which works on a copy and not on the
    // named tree.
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

// The defaults and limits quoted here are plain text, so they have to be changed by hand together
// with the option code.
const char* usageText() {
    return "usage: sensorctl [OPTIONS] [COMMAND [ARG...]]\n"
           "       sensorctl [OPTIONS] serve [--listen HOST:PORT] [--onvif-credentials FILE]\n"
           "\n"
           "Runs the sensor controller library on a simulated camera and gives its\n"
           "operations as commands. Without a command it reads commands at a prompt\n"
           "(or from standard input when that is not a terminal). 'serve' shows the\n"
           "settings page in a browser (default --listen 127.0.0.1:8080).\n"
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
           "  --onvif-credentials FILE\n"
           "                     serve: also answer ONVIF clients, with the account user:password of FILE\n";
}
