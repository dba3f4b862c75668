/*
 * Turns the run's options into a device tree on disk and a set of running controllers. openDevice
 * picks the base tree, checks it, and only then picks or makes the tree the run works on, so a
 * refused tree is not copied for a trial or scratch run. It then reads that tree's description
 * into the Session, which carries the results from step to step. startControllers comes after it,
 * with the channel count it returned, because it uses the run root, wait scale and module set
 * there. Failures travel up as false or 0 with a message in `err`; stopControllers undoes the
 * start.
 */
#include "Startup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "DevicePath.h"
#include "Devices.h"
#include "HostControl.h"
#include "HostServices.h"
#include "IaSim.h"
#include "SensorFile.h"

namespace fs = std::filesystem;

namespace {

// Relative to the root.
const char* const kMachineInfo = kMachineInfoFile + 1;
const char* const kModuleConfig = "hd1/moduleConfig/moduleConfig.xml";

// Gives eight lower-case hex digits, zero-padded, so the result fits a directory name whatever the
// text holds. The bytes are taken as unsigned char because a negative char would flip the high
// bits of the hash too.
std::string hash8(const std::string& text) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : text) {
        h = (h ^ c) * 16777619u;
    }
    char out[9];
    snprintf(out, sizeof out, "%08x", h);
    return out;
}

// Name of the trial copy of a base tree for the trial options.
std::string trialName(const Options& o, const std::string& base, bool ownState) {
    // A given tree puts its directory name and the hash of its whole path in front, so /a/cam and
    // /b/cam get separate copies. The state copy needs no prefix: with device type 3 and no detail
    // its trial is just "type3".
    std::string name = ownState ? "" : fs::path(base).filename().string() + "-" + hash8(base) + "-";
    if (o.deviceType >= 0) {
        name += "type" + std::to_string(o.deviceType);
    }
    if (o.hasDetail) {
        name += std::string(o.deviceType >= 0 ? "-" : "") + "detail-" + hash8(o.detail);
    }
    return name;
}

// Wording for messages, such as: device type 3 and detail "x". Empty when neither option is given.
std::string trialText(const Options& o) {
    std::string text;
    if (o.deviceType >= 0) {
        text += "device type " + std::to_string(o.deviceType);
    }
    if (o.hasDetail) {
        text += std::string(text.empty() ? "" : " and ") + "detail \"" + o.detail + "\"";
    }
    return text;
}

// The style documents of the channels that the tree lacks, each named once.
std::string missingDocuments(const std::string& base, int type, int channels) {
    // Channels can map to the same camera and so to the same document names, hence the search
    // before a name is added. Passing `ec` makes a path that cannot be examined count as lacking
    // instead of throwing.
    std::string documents;
    std::error_code ec;
    for (int ch = 1; ch <= channels; ++ch) {
        const int camera = cameraOfChannel(type, ch);
        for (const std::string& doc : {styleDocument(type, camera), diversityDocument(type, camera)}) {
            if (!fs::is_regular_file(fs::path(base) / doc, ec) && documents.find(doc) == std::string::npos) {
                documents += (documents.empty() ? "" : ", ") + doc;
            }
        }
    }
    return documents;
}

// What keeps a tree from being a device the library can start on; "" when nothing.
std::string missingParts(const std::string& base, bool machineRead, int type, const std::string& model,
                         const std::string& code, int channels) {
    // Collects every problem, joined by "; ", instead of stopping at the first, so one run tells
    // the user all that the tree lacks.
    std::string missing;
    auto add = [&](const std::string& text) { missing += (missing.empty() ? "" : "; ") + text; };
    std::error_code ec;
    if (!machineRead) {
        add(std::string("no machine information (") + kMachineInfo + ")");
    } else if (findDeviceKind(type) == nullptr) {
        // An unknown type from --device-type has been refused by channelsFor before this runs, so
        // a type that fails here came from the machine information.
        add(std::string("the machine information names device type ") + std::to_string(type) +
            ", which the library does not know (" + kMachineInfo + "; 'devices' lists the types)");
    }
    std::vector<ModuleConfigure> modules;
    if (!fs::is_regular_file(fs::path(base) / kModuleConfig, ec)) {
        add(std::string("no module configuration (") + kModuleConfig + ")");
    } else if (!ModuleConfigureParser::parse(base + "/" + kModuleConfig, model, code, modules) ||
               modules.empty()) {
        add("no module of the module configuration applies to hardware model '" + model + "' (" +
            kModuleConfig + ")");
    }
    // Runs whatever the earlier checks found; the document names depend on the type and channel
    // count, not on the module configuration.
    const std::string documents = missingDocuments(base, type, channels);
    if (!documents.empty()) {
        add("no style documents (" + documents + ")");
    }
    return missing;
}

// The tree given (--root), or the state copy of the demo device, made when
// missing or asked to be fresh.
bool chooseBaseRoot(Session& s, const std::string& stateDir, const std::string& demo, std::string& err) {
    const Options& o = s.opts;
    std::error_code ec;
    if (!o.root.empty()) {
        if (!fs::is_directory(o.root, ec)) {
            err = "device root '" + o.root + "' does not exist or is not a directory";
            return false;
        }
        // Resolves links and ".." first, so the comparison with "/" also catches a path such as
        // /tmp/.. and the same tree gets the same trial name however it was spelled.
        s.baseRoot = fs::canonical(o.root, ec).string();
        if (s.baseRoot == "/") {
            err = "device root '" + o.root +
                  "' is this machine's own file system; give the directory of a device tree";
            return false;
        }
        return true;
    }
    if (stateDir.empty()) {
        err = "no state directory (HOME and XDG_STATE_HOME are unset); use --root DIR";
        return false;
    }
    s.baseRoot = stateDir + "/device";
    // With trial options the reset is meant for the trial copy, which useTrialCopy refreshes, so
    // the state copy keeps its contents.
    const bool fresh = o.resetState && !o.trial();
    if (!prepareCopy(demo, s.baseRoot, fresh, nullptr, err)) {
        err = "demo device " + err;
        return false;
    }
    if (fresh) {
        fprintf(stderr, "sensorctl: %s is a fresh copy of the demo device\n", s.baseRoot.c_str());
    }
    return true;
}

// The channels the options ask of a device type, or 0 with `err` when they
// do not fit it.
int channelsFor(const Options& o, int type, std::string& err) {
    // Only the option is checked here; an unknown type in the tree itself is left to missingParts,
    // where --allow-incomplete can let it pass.
    if (o.deviceType >= 0 && findDeviceKind(o.deviceType) == nullptr) {
        err = "--device-type " + std::to_string(o.deviceType) +
              ": the library knows no such device type ('devices' lists them)";
        return 0;
    }
    // An explicit --channels replaces the device type's own count, and --channel is then measured
    // against that: --channels 2 --channel 3 is refused with "there are 2 channels".
    const int channels = o.channels > 0 ? o.channels : deviceChannels(type);
    if (type == DeviceType::THERMAL_DOUBLE_SENSOR_DEVICE && channels > 1) {
        err = "--channels " + std::to_string(channels) + ": device type " + std::to_string(type) +
              " runs every channel as camera 2, so the controllers would share one set of scheme files; it "
              "has one channel";
        return 0;
    }
    if (o.channel > channels) {
        err = "--channel " + std::to_string(o.channel) + ": there " + (channels == 1 ? "is " : "are ") +
              std::to_string(channels) + (channels == 1 ? " channel" : " channels");
        return 0;
    }
    return channels;
}

// The device the base tree is, and whether it is one at all: the number of
// channels to run, or 0 with `err` and the exit status.
int checkDevice(const Session& s, std::string& err, int& status) {
    // Works on the base tree, before any trial adjustment, so the type asked for must be taken
    // from the options here and not from the machine information.
    const Options& o = s.opts;
    std::error_code ec;
    MachineInfo machine;
    const bool machineRead = fs::is_regular_file(fs::path(s.baseRoot) / kMachineInfo, ec) &&
                             SystemInfoParser::parseMachineInfo(s.baseRoot + "/" + kMachineInfo, machine);
    const int type = o.deviceType >= 0 ? o.deviceType : machine.getDeviceType();
    const int channels = channelsFor(o, type, err);
    if (channels == 0) {
        // What channelsFor refuses is bad usage and exits with 2. An incomplete tree leaves
        // `status` at the 1 that openDevice set.
        status = 2;
        return 0;
    }
    const std::string missing = missingParts(s.baseRoot, machineRead, type, machine.getHardwareModel(),
                                             machine.getHardwareCode(), channels);
    if (!missing.empty() && !o.allowIncomplete) {
        err = "device root '" + s.baseRoot + "' is incomplete: " + missing +
              " (--allow-incomplete runs anyway)";
        return 0;
    }
    return channels;
}

// What a copy for the trial options changes: no state of the device's own,
// and the device type asked for.
bool adjustForTrial(const Options& o, const std::string& dir, std::string& err) {
    // Runs on the copy, not on the base tree. The detail option is not written to the tree at all;
    // readRunDevice puts it into the module in memory.
    if (o.trial() && !forgetDeviceState(dir, err)) {
        return false;
    }
    if (o.deviceType >= 0) {
        const std::string path = dir + "/" + kMachineInfo;
        std::error_code ec;
        // An incomplete tree may lack this directory. The error code is not looked at because a
        // failure here shows when the file is written.
        fs::create_directories(fs::path(path).parent_path(), ec);
        if (!writeTextFile(path, withDeviceType(readTextFile(path), o.deviceType))) {
            err = "cannot write '" + path + "'";
            return false;
        }
    }
    return true;
}

// The copy is made fresh for each run in a directory below the temporary one, and `scratch` owns
// it, so the caller must keep `scratch` alive until the controllers have stopped.
bool useScratchCopy(Session& s, TempDir& scratch, const AdjustCopy& adjust, std::string& err) {
    const Options& o = s.opts;
    if (!scratch.create("sensorctl-scratch", err) ||
        !prepareCopy(s.baseRoot, scratch.path() + "/device", true, adjust, err)) {
        return false;
    }
    s.root = scratch.path() + "/device";
    s.copyNote = "a scratch copy of " + s.baseRoot + (o.trial() ? " as " + trialText(o) : std::string()) +
                 ", removed at the end";
    return true;
}

// Unlike a scratch copy, this one lies under the state directory under a name derived from the
// options, so a later run with the same options finds it again; --reset-state asks for a fresh
// one.
bool useTrialCopy(Session& s, const std::string& stateDir, const AdjustCopy& adjust, std::string& err) {
    const Options& o = s.opts;
    if (stateDir.empty()) {
        err =
            "--device-type and --detail run in a trial copy under the state directory, and there is "
            "none (HOME and XDG_STATE_HOME are unset); add --scratch";
        return false;
    }
    s.root = stateDir + "/trials/" + trialName(o, s.baseRoot, o.root.empty());
    if (!prepareCopy(s.baseRoot, s.root, o.resetState, adjust, err)) {
        return false;
    }
    s.copyNote = "the trial copy of " + s.baseRoot + " for " + trialText(o);
    return true;
}

// The tree the run works on: the base tree, or for --scratch and the trial
// options a copy of it.
bool chooseRunRoot(Session& s, const std::string& stateDir, TempDir& scratch, std::string& err) {
    const Options& o = s.opts;
    // Captures the options by reference, which holds because they live in the session and the
    // callback is used only within this function.
    const AdjustCopy adjust = [&o](const std::string& dir, std::string& e) {
        return adjustForTrial(o, dir, e);
    };
    s.root = s.baseRoot;
    // --scratch wins over the trial options: with both, the scratch copy is adjusted for the trial
    // and nothing is put under the trials directory.
    if (o.scratch) {
        if (!useScratchCopy(s, scratch, adjust, err)) {
            return false;
        }
    } else if (o.trial() && !useTrialCopy(s, stateDir, adjust, err)) {
        return false;
    }
    // Done on the tree finally chosen, so it applies to a base tree used directly as well as to a
    // copy.
    if (!ensureDeviceDirectories(s.root, err)) {
        return false;
    }
    s.runRoot = s.root;
    return true;
}

// What the camera's application reads before it creates the controllers.
void readRunDevice(Session& s) {
    // Reads the run's tree, not the base, so a device type written by adjustForTrial is seen here.
    // Lacking parts give only a note, since checkDevice has already decided whether the run may go
    // on without them.
    const Options& o = s.opts;
    MachineInfo machine;
    if (!SystemInfoParser::parseMachineInfo(s.root + "/" + kMachineInfo, machine)) {
        fprintf(stderr, "sensorctl: note: no machine information in %s/%s\n", s.root.c_str(), kMachineInfo);
    }
    s.deviceType = machine.getDeviceType();
    s.hardwareModel = machine.getHardwareModel();
    s.hardwareCode = machine.getHardwareCode();
    std::vector<ModuleConfigure> modules;
    ModuleConfigureParser::parse(s.root + "/" + kModuleConfig, s.hardwareModel, s.hardwareCode, modules);
    if (!modules.empty()) {
        s.module = modules.front();
    } else {
        fprintf(stderr, "sensorctl: note: no module configuration for %s in %s/%s\n", s.hardwareModel.c_str(),
                s.root.c_str(), kModuleConfig);
    }
    // Must come before max_scheme is read below, so that a limit given in --detail is the one that
    // counts.
    if (o.hasDetail) {
        s.module.setDetail(o.detail);
    }
    u32 schemes = 0;
    // The result 0 means the field was found; otherwise the scheme count falls back to 4.
    s.schemeSum =
        getDetailFieldTou32(s.module.getDetail().c_str(), "max_scheme", &schemes) == 0 ? schemes : 4;
    s.channel = o.channel;
    // In real time a sensor-thread pass lasts its full second; the session's default of 0.02 makes
    // it 20 ms.
    s.waitScale = o.realtime ? 1.0 : s.waitScale;
}

}  // namespace

int openDevice(Session& s, const std::string& stateDir, const std::string& demo, TempDir& scratch,
               std::string& err, int& status) {
    // The general failure status, set first so that checkDevice needs to change it only for bad
    // usage.
    status = 1;
    if (!chooseBaseRoot(s, stateDir, demo, err)) {
        return 0;
    }
    const int channels = checkDevice(s, err, status);
    if (channels == 0 || !chooseRunRoot(s, stateDir, scratch, err)) {
        return 0;
    }
    readRunDevice(s);
    return channels;
}

namespace {
const size_t kCallLogLimit = 256;
}  // namespace

// The session must hold no controllers yet: they are appended, and Session::ctl expects channel i
// at index i - 1.
void startControllers(Session& s, int n) {
    // Comes before the first controller is created, so that all of them start with the run's tree
    // in the environment.
    setenv("SENSOR_ROOT", s.runRoot.c_str(), 1);
    hostsim::setWaitScale(s.waitScale);
    // Nothing of the tool reads the layer's call log: a long run keeps only its tail.
    iasim::setCallLogLimit(kCallLogLimit);
    for (int i = 1; i <= n; ++i) {
        std::unique_ptr<ISensorController> c(new ISensorController);
        // The channel number and video module are handed over before init, so they are in place
        // when it runs.
        c->setChannelID(i);
        c->setVideoStreamModule(&s.video);
        c->init(s.module);
        s.controllers.push_back(std::move(c));
    }
    // A page's key does not show that controllers were started, so the count is raised to have
    // pages fetched again.
    s.forgetStyle();
}

// Every controller is shut down before the first is destroyed. Afterwards hasChannel is false for
// any channel and references obtained from ctl are dangling.
void stopControllers(Session& s) {
    for (auto& c : s.controllers) {
        c->uinit();
    }
    s.controllers.clear();
    s.forgetStyle();
}
