// sensorctl: the sensor controller library on a simulated camera.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "Commands.h"
#include "ParseOptions.h"
#include "Prompt.h"
#include "Serve.h"
#include "Startup.h"
#include "TreeLock.h"
#ifdef SENSORCTL_ONVIF
#include "OnvifService.h"
#endif

#ifndef SENSOR_DEMO_DEVICE
#define SENSOR_DEMO_DEVICE ""
#endif
#ifndef SENSORCTL_VERSION
#define SENSORCTL_VERSION "0"
#endif

namespace {

int fail(const std::string& text, int status = 1) {
    fprintf(stderr, "sensorctl: %s\n", text.c_str());
    return status;
}

// The command as the tour shows it: words joined, those with a blank quoted.
std::string echoText(const Words& words) {
    std::string line;
    for (const std::string& w : words) {
        line += (line.empty() ? "" : " ") + (w.find(' ') != std::string::npos ? "\"" + w + "\"" : w);
    }
    return line;
}

// Runs a list of commands; stops at the first failure unless keepGoing.
int runList(Session& s, Console& console, const std::vector<Words>& commands,
            const std::vector<std::string>& where, bool echo, bool keepGoing) {
    int status = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        const Words& words = commands[i];
        if (interruptPending()) {
            fprintf(stderr, "sensorctl: interrupted (Ctrl-C); the rest of the commands did not run\n");
            return 130;
        }
        if (echo && !s.opts.json) {
            console.sync();
            fprintf(console.out(), "\nsensorctl> %s\n", echoText(words).c_str());
            fflush(console.out());
        }
        const RunResult result = runCommand(s, console, words, i < where.size() ? where[i] : "");
        if (result == RunResult::Quit) {
            break;
        }
        if (result == RunResult::Failed) {
            status = 1;
            if (!keepGoing) {
                break;
            }
        }
    }
    return status;
}

// Commands of a script, each with its "FILE:LINE" in `where`.
bool readScript(const std::string& name, std::vector<Words>& out, std::vector<std::string>& where,
                std::string& err) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (name != "-") {
        file.open(name);
        if (!file) {
            err = "cannot read '" + name + "'";
            return false;
        }
        in = &file;
    }
    std::string line;
    int number = 0;
    while (std::getline(*in, line)) {
        ++number;
        std::string e;
        if (!splitCommands(line, out, e)) {
            err = name;
            err += ':';
            err += std::to_string(number);
            err += ": ";
            err += e;
            return false;
        }
        where.resize(out.size(), (name == "-" ? std::string("stdin") : name) + ":" + std::to_string(number));
    }
    return true;
}

// What a run does once the device is open: its commands and where each came from.
struct Plan {
    std::vector<Words> commands;
    std::vector<std::string> where;  // "FILE:LINE" of each command of a -f script
    bool interactive = false;        // the prompt
};

// --help, --version and a server this build lacks end the run before anything
// else; true with the exit status then.
bool endsAtOnce(const Options& o, int& status) {
    status = 0;
    if (o.help) {
        fputs(usageText(), stdout);
        return true;
    }
    if (o.version) {
        printf("sensorctl %s\n", SENSORCTL_VERSION);
        return true;
    }
    if (o.serve && !serveAvailable()) {
        status = fail(
            "this build has no server (cpp-httplib, OpenSSL, GStreamer's RTSP server or libturbojpeg was "
            "missing when it was configured)",
            2);
        return true;
    }
    return false;
}

// The commands of -c, -f and the arguments; with none given, the prompt on a
// terminal, else the commands of standard input. False with `err` and the exit
// status on bad usage or an unreadable script.
bool planCommands(const Options& o, Plan& plan, std::string& err, int& status) {
    status = 2;
    if (!o.commands.empty() && !splitCommands(o.commands, plan.commands, err)) {
        err = "-c: " + err;
        return false;
    }
    status = 1;
    if (!o.scriptFile.empty() && !readScript(o.scriptFile, plan.commands, plan.where, err)) {
        return false;
    }
    if (!o.words.empty()) {
        plan.commands.push_back(o.words);
    }
    const bool noCommands =
        o.words.empty() && o.commands.empty() && o.scriptFile.empty() && !o.tour && !o.serve;
    plan.interactive = noCommands && isatty(STDIN_FILENO) != 0;
    std::vector<std::string> unplaced;  // standard input without -f: errors as from -c
    return !noCommands || plan.interactive || readScript("-", plan.commands, unplaced, err);
}

int runTour(Session& s, Console& console) {
    std::vector<Words> tour;
    std::string err;
    for (const std::string& line : tourScript()) {
        splitCommands(line, tour, err);
    }
    if (!s.opts.json) {
        fprintf(console.out(),
                "A short tour of sensorctl on %s%s.\n%s"
                "Lines starting with '| ' are the library's own console output.\n",
                s.root.c_str(), s.copyNote.empty() ? "" : (" (" + s.copyNote + ")").c_str(),
                s.opts.scratch
                    ? ""
                    : "Its flush writes brightness 60 into that tree (--scratch: a throw-away copy).\n");
    }
    return runList(s, console, tour, {}, true, true);
}

// The server, with the ONVIF face when the run asks for it.
int serve(Session& s, Console& console) {
    const ServeOutput output{console.out(), [&console] { console.sync(); }};
#ifdef SENSORCTL_ONVIF
    if (!s.opts.onvifCredentials.empty()) {
        OnvifService onvif(s);
        std::string err;
        if (!onvif.load(s.opts.onvifCredentials, err)) {
            return fail(err, 2);
        }
        return runServe(s, output, &onvif);
    }
#endif
    return runServe(s, output, nullptr);
}

// The server, the tour, the prompt or the planned commands; the exit status.
int runSession(Session& s, Console& console, const Plan& plan, const std::string& state) {
    if (s.opts.serve) {
        return serve(s, console);
    }
    if (s.opts.tour) {
        return runTour(s, console);
    }
    if (plan.interactive) {
        return runPrompt(s, console, state.empty() ? "" : state + "/history");
    }
    return runList(s, console, plan.commands, plan.where, false, false);
}

// Names what a run without the prompt leaves unsaved, then stops the controllers.
void endSession(Session& s, Console& console, bool interactive) {
    console.sync();
    const std::string unsaved = unsavedSummary(s);
    if (!interactive && !s.discardUnsaved && !unsaved.empty()) {
        // The server's users write them with the page's Save all, while it runs.
        fprintf(stderr, "sensorctl: note: unsaved changes were dropped: %s (%s writes them)\n",
                unsaved.c_str(),
                s.opts.serve ? "the page's Save all, before the server stops," : "'flush --all'");
    }
    stopControllers(s);
    console.stop();
}

// One run that writes a device tree at a time; one that only reads it goes
// on beside the holder with a note. False with `err` for a refused run.
bool claimTree(const Session& s, const Plan& plan, TreeLock& lock, std::string& err) {
    long holder = 0;
    if (lock.take(s.root, holder, err)) {
        return true;
    }
    if (!err.empty()) {
        fprintf(stderr, "sensorctl: note: %s; going on without the lock\n", err.c_str());
        err.clear();
        return true;
    }
    const std::string who = "another sensorctl" + (holder > 0 ? " (PID " + std::to_string(holder) + ")" : "");
    if (!plan.interactive && !s.opts.serve && !s.opts.tour && onlyReadsTree(plan.commands)) {
        fprintf(stderr,
                "sensorctl: note: the device tree %s is in use by %s; these commands only read it "
                "(what they show may change meanwhile)\n",
                s.root.c_str(), who.c_str());
        return true;
    }
    err = "the device tree " + s.root + " is in use by " + who +
          "; a second run that may write it is refused (commands that only read it run beside it, "
          "--scratch runs on a copy)";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Session s;
    std::string err;
    if (!parseOptions(argc, argv, s.opts, err)) {
        return fail(err, 2);
    }
    int status = 0;
    if (endsAtOnce(s.opts, status)) {
        return status;
    }
    // Commands first, so that bad usage changes nothing.
    Plan plan;
    if (!planCommands(s.opts, plan, err, status)) {
        return fail(err, status);
    }

    // The device tree, and what the camera's application reads from it.
    const std::string state = stateDirectory();
    TempDir scratch;
    const int channels = openDevice(s, state, SENSOR_DEMO_DEVICE, scratch, err, status);
    if (channels == 0) {
        return fail(err, status);
    }
    TreeLock lock;
    if (!claimTree(s, plan, lock, err)) {
        return fail(err);
    }

    Console console;
    if (!console.start(s.opts.json, s.opts.quiet, err)) {
        return fail(err);
    }
    catchInterrupts();
    startControllers(s, channels);
    status = runSession(s, console, plan, state);
    endSession(s, console, plan.interactive);
    return status;
}
