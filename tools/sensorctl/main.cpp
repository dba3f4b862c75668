// sensorctl: the sensor controller library on a simulated camera.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "Commands.h"
#include "Prompt.h"
#include "Serve.h"
#include "Startup.h"

#ifndef SENSOR_DEMO_DEVICE
#define SENSOR_DEMO_DEVICE ""
#endif
#ifndef SENSORCTL_VERSION
#define SENSORCTL_VERSION "0"
#endif

namespace {

// The status is 1 for a run that failed and 2 where main reports bad usage.
int fail(const std::string& text, int status = 1) {
    fprintf(stderr, "sensorctl: %s\n", text.c_str());
    return status;
}

// Runs a list of commands; stops at the first failure unless keepGoing.
int runList(Session& s, Console& console, const std::vector<Words>& commands,
            const std::vector<std::string>& where, bool echo, bool keepGoing) {
    int status = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        const Words& words = commands[i];
        // Checked between commands, so a command that has begun is not cut short here. 130 is the
        // shell's convention for a run ended by Ctrl-C, 128 plus signal number 2.
        if (interruptPending()) {
            fprintf(stderr, "sensorctl: interrupted (Ctrl-C); the rest of the commands did not run\n");
            return 130;
        }
        if (echo && !s.opts.json) {
            std::string line;
            for (const std::string& w : words) {
                // The words {set, "a b"} come out as: set "a b".
                line += (line.empty() ? "" : " ") + (w.find(' ') != std::string::npos ? "\"" + w + "\"" : w);
            }
            // Brings out the library lines of the command before, so that they stand above this
            // echo.
            console.sync();
            fprintf(console.out(), "\nsensorctl> %s\n", line.c_str());
            fflush(console.out());
        }
        // where may be shorter than commands: a command given as arguments follows those of the
        // script and has no place, nor has any command of the tour.
        const RunResult result = runCommand(s, console, words, i < where.size() ? where[i] : "");
        if (result == RunResult::Quit) {
            break;
        }
        if (result == RunResult::Failed) {
            // Stays 1 even when later commands succeed under keepGoing.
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
    // Declared outside the branch because in may point to it for the whole loop.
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
            err = name + ":" + std::to_string(number) + ": " + e;
            return false;
        }
        where.resize(out.size(), (name == "-" ? std::string("stdin") : name) + ":" + std::to_string(number));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before any output. Without it stdout is fully buffered when it is not a terminal,
    // and lines would appear late.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Session s;
    std::string err;
    if (!parseOptions(argc, argv, s.opts, err)) {
        return fail(err, 2);
    }
    const Options& o = s.opts;
    if (o.help) {
        fputs(usageText(), stdout);
        return 0;
    }
    if (o.version) {
        printf("sensorctl %s\n", SENSORCTL_VERSION);
        return 0;
    }

    if (o.serve && !serveAvailable()) {
        return fail("this build has no server (cpp-httplib was missing when it was configured)", 2);
    }

    // Commands first, so that bad usage changes nothing.
    std::vector<Words> commands;
    std::vector<std::string> where;
    // The order of these steps is the order of execution: -c, then the script, then the arguments.
    if (!o.commands.empty() && !splitCommands(o.commands, commands, err)) {
        return fail("-c: " + err, 2);
    }
    if (!o.scriptFile.empty() && !readScript(o.scriptFile, commands, where, err)) {
        return fail(err);
    }
    // The arguments were already split by the shell, so they form one command as they are.
    if (!o.words.empty()) {
        commands.push_back(o.words);
    }
    // No commands given: the prompt on a terminal, else the commands of standard input.
    const bool noCommands =
        o.words.empty() && o.commands.empty() && o.scriptFile.empty() && !o.tour && !o.serve;
    const bool interactive = noCommands && isatty(STDIN_FILENO) != 0;
    std::vector<std::string> unplaced;  // standard input without -f: errors as from -c
    // Piped input is read to its end before the device opens, so one bad line stops the run with
    // nothing done.
    if (noCommands && !interactive && !readScript("-", commands, unplaced, err)) {
        return fail(err);
    }

    // The device tree, and what the camera's application reads from it.
    const std::string state = stateDirectory();
    // Declared at this level so that it lasts until main returns, after the controllers have
    // stopped.
    TempDir scratch;
    int status = 1;
    const int channels = openDevice(s, state, SENSOR_DEMO_DEVICE, scratch, err, status);
    if (channels == 0) {
        return fail(err, status);
    }

    Console console;
    // Has to precede startControllers so that the library's first lines are already forwarded. In
    // JSON mode they go to stderr, which keeps standard output for the replies.
    if (!console.start(o.json, o.quiet, err)) {
        return fail(err);
    }
    catchInterrupts();
    startControllers(s, channels);

    if (o.serve) {
        status = runServe(s, console);
    } else if (o.tour) {
        std::vector<Words> tour;
        for (const std::string& line : tourScript()) {
            // Appends, so the whole tour becomes one list; runList then echoes each command and
            // goes on after failures.
            splitCommands(line, tour, err);
        }
        if (!o.json) {
            fprintf(console.out(),
                    "A short tour of sensorctl on %s%s.\n"
                    "Lines starting with '| ' are the library's own console output.\n",
                    s.root.c_str(), s.copyNote.empty() ? "" : (" (" + s.copyNote + ")").c_str());
        }
        status = runList(s, console, tour, {}, true, true);
    } else if (interactive) {
        // An empty path turns off both loading and saving of the history.
        status = runPrompt(s, console, state.empty() ? "" : state + "/history");
    } else {
        status = runList(s, console, commands, where, false, false);
    }

    console.sync();
    const std::string unsaved = unsavedSummary(s);
    // The prompt is left out because it has already asked about unsaved changes before it ended.
    if (!interactive && !s.discardUnsaved && !unsaved.empty()) {
        fprintf(stderr, "sensorctl: note: unsaved changes were dropped: %s ('flush --all' writes them)\n",
                unsaved.c_str());
    }
    // The controllers stop while the console still forwards, so their last lines get the prefix
    // too; only then is standard output put back.
    stopControllers(s);
    console.stop();
    return status;
}
