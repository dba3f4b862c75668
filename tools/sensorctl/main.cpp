// sensorctl: the sensor controller library on a simulated camera.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "Commands.h"
#include "DeviceRoot.h"
#include "HostControl.h"
#include "Prompt.h"
#include "SensorFile.h"

#ifndef SENSOR_DEMO_DEVICE
#define SENSOR_DEMO_DEVICE ""
#endif
#ifndef SENSORCTL_VERSION
#define SENSORCTL_VERSION "0"
#endif

namespace fs = std::filesystem;

namespace {

const char* const kMachineInfo = "/mnt/mtd/code/factory_setting/machineinfo.ini";
const char* const kModuleConfig = "/hd1/moduleConfig/moduleConfig.xml";

int fail(const std::string& text, int status = 1) {
    fprintf(stderr, "sensorctl: %s\n", text.c_str());
    return status;
}

// Runs a list of commands; stops at the first failure unless keepGoing.
int runList(Session& s, Console& console, const std::vector<Words>& commands, bool echo, bool keepGoing) {
    int status = 0;
    for (const Words& words : commands) {
        if (echo && !s.opts.json) {
            std::string line;
            for (const std::string& w : words) {
                line += (line.empty() ? "" : " ") + (w.find(' ') != std::string::npos ? "\"" + w + "\"" : w);
            }
            console.sync();
            fprintf(console.out(), "\nsensorctl> %s\n", line.c_str());
            fflush(console.out());
        }
        const RunResult result = runCommand(s, console, words);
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

// Commands of a script, with the line number in errors.
bool readScript(const std::string& name, std::vector<Words>& out, std::string& err) {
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
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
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

    // Commands first, so that bad usage changes nothing.
    std::vector<Words> commands;
    if (!o.commands.empty() && !splitCommands(o.commands, commands, err)) {
        return fail("-c: " + err, 2);
    }
    if (!o.scriptFile.empty() && !readScript(o.scriptFile, commands, err)) {
        return fail(err);
    }
    if (!o.words.empty()) {
        commands.push_back(o.words);
    }
    // No commands given: the prompt on a terminal, else the commands of standard input.
    const bool noCommands = o.words.empty() && o.commands.empty() && o.scriptFile.empty() && !o.tour;
    const bool interactive = noCommands && isatty(STDIN_FILENO) != 0;
    if (noCommands && !interactive && !readScript("-", commands, err)) {
        return fail(err);
    }

    // The device tree.
    std::error_code ec;
    const std::string state = stateDirectory();
    if (!o.root.empty()) {
        if (!fs::is_directory(o.root, ec)) {
            return fail("device root '" + o.root + "' does not exist or is not a directory");
        }
        s.root = fs::canonical(o.root, ec).string();
        if (s.root == "/") {
            return fail("device root '" + o.root +
                        "' is this machine's own file system; give the directory of a device tree");
        }
    } else {
        if (state.empty()) {
            return fail("no state directory (HOME and XDG_STATE_HOME are unset); use --root DIR");
        }
        s.root = state + "/device";
        if (!prepareStateCopy(SENSOR_DEMO_DEVICE, s.root, o.resetState, err)) {
            return fail(err);
        }
        if (o.resetState) {
            fprintf(stderr, "sensorctl: %s is a fresh copy of the demo device\n", s.root.c_str());
        }
    }
    if (!ensureDeviceDirectories(s.root, err)) {
        return fail(err);
    }
    RootOverlay overlay;
    s.runRoot = s.root;
    if (o.deviceType >= 0) {
        const std::string text = readTextFile(s.root + kMachineInfo);
        if (!overlay.create(s.root, std::string(kMachineInfo).substr(1), withDeviceType(text, o.deviceType),
                            err)) {
            return fail(err);
        }
        s.runRoot = overlay.path();
    }
    setenv("SENSOR_ROOT", s.runRoot.c_str(), 1);
    hostsim::setWaitScale(s.waitScale);

    // What the camera's application reads before it creates the controllers.
    MachineInfo machine;
    if (!SystemInfoParser::parseMachineInfo(s.runRoot + kMachineInfo, machine)) {
        fprintf(stderr, "sensorctl: note: no machine information in %s%s\n", s.root.c_str(), kMachineInfo);
    }
    s.deviceType = machine.getDeviceType();
    s.hardwareModel = machine.getHardwareModel();
    s.hardwareCode = machine.getHardwareCode();
    std::vector<ModuleConfigure> modules;
    ModuleConfigureParser::parse(s.runRoot + kModuleConfig, s.hardwareModel, s.hardwareCode, modules);
    if (!modules.empty()) {
        s.module = modules.front();
    } else {
        fprintf(stderr, "sensorctl: note: no module configuration for %s in %s%s\n", s.hardwareModel.c_str(),
                s.root.c_str(), kModuleConfig);
    }
    if (o.hasDetail) {
        s.module.setDetail(o.detail);
    }
    u32 schemes = 0;
    s.schemeSum =
        getDetailFieldTou32(s.module.getDetail().c_str(), "max_scheme", &schemes) == 0 ? schemes : 4;
    const int channels = o.channels > 0 ? o.channels : (isThermalPair(s.deviceType) ? 2 : 1);
    if (o.channel > channels) {
        return fail("--channel " + std::to_string(o.channel) + ": there " + (channels == 1 ? "is " : "are ") +
                        std::to_string(channels) + (channels == 1 ? " channel" : " channels"),
                    2);
    }
    s.channel = o.channel;

    Console console;
    if (!console.start(o.json, o.quiet, err)) {
        return fail(err);
    }
    for (int i = 1; i <= channels; ++i) {
        std::unique_ptr<ISensorController> c(new ISensorController);
        c->setChannelID(i);
        c->setVideoStreamModule(&s.video);
        c->init(s.module);
        s.controllers.push_back(std::move(c));
    }

    int status;
    if (o.tour) {
        std::vector<Words> tour;
        for (const std::string& line : tourScript()) {
            splitCommands(line, tour, err);
        }
        if (!o.json) {
            fprintf(console.out(),
                    "A short tour of sensorctl on %s.\n"
                    "Lines starting with '| ' are the library's own console output.\n",
                    s.root.c_str());
        }
        status = runList(s, console, tour, true, true);
    } else if (interactive) {
        status = runPrompt(s, console, state.empty() ? "" : state + "/history");
    } else {
        status = runList(s, console, commands, false, false);
    }

    console.sync();
    for (auto& c : s.controllers) {
        c->uinit();
    }
    s.controllers.clear();
    console.stop();
    return status;
}
