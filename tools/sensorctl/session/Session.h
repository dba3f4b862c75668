// Everything one run of sensorctl holds: the device, the controllers and the
// state of the simulation, and the operations that the prompt, scripts, JSON
// and the settings-page server share. Channels are 1-based; the operations
// that take a channel do not depend on `channel`, the one commands address.
// Callers on more than one thread (the server's faces) hold lock() around
// each call; the prompt and scripts run on one thread and need none.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Devices.h"
#include "ISensorController.h"
#include "Options.h"
#include "Style.h"
#include "VideoSim.h"

// The records of a scheme file (little-endian key and value words). False
// when the file cannot be read; `size` is its length in bytes.
bool readSchemeRecords(const std::string& path, std::vector<std::pair<uint32_t, uint32_t>>& out,
                       size_t& size);

struct Session {
    // Result of setValue when the value is outside the settings page (no
    // library result is this number).
    static constexpr int kOutsidePage = INT_MIN;

    Options opts;
    std::string root;      // the device tree the run works on
    std::string runRoot;   // what SENSOR_ROOT names: the root
    std::string baseRoot;  // the tree given (--root) or the state copy
    std::string copyNote;  // what root is when it is a copy of baseRoot ("" when it is baseRoot)
    int deviceType = 0;
    std::string hardwareModel;
    std::string hardwareCode;
    ModuleConfigure module;
    unsigned schemeSum = 4;
    double waitScale = 0.02;  // a sensor-thread pass lasts 1 s x this

    SimVideoStreamModule video;
    std::vector<std::unique_ptr<ISensorController>> controllers;
    int channel = 1;  // 1-based, the channel commands address

    // Simulation settings, shown by "sim".
    bool clockSet = false;
    int clockHour = 0;
    int clockMinute = 0;
    std::map<int, int> failures;  // command -> code
    std::map<int, bool> night;    // camera -> the sensor sees night
    int busySet = 0;              // busy answers asked for by "sim busy"
    int busyQueriesAtSet = 0;
    // Ranges the simulated layer publishes ("sim ranges"): command -> allowed values.
    std::map<unsigned, std::vector<int>> ranges;

    // While serve runs: the port of its RTSP streams rtsp://HOST:PORT/ch{n}
    // (0: none), set before the first request and not changed after.
    int rtspPort = 0;

    // Asks a yes/no question at the prompt; unset in scripts.
    std::function<bool(const std::string& question)> confirm;
    bool discardUnsaved = false;  // left with quit!: unsaved changes are dropped knowingly

    bool hasChannel(int ch) const { return ch >= 1 && static_cast<size_t>(ch) <= controllers.size(); }
    ISensorController& ctl(int ch) { return *controllers.at(static_cast<size_t>(ch - 1)); }
    ISensorController& ctl() { return ctl(channel); }
    // The controller's camera number (cameraOfChannel).
    int cameraId(int ch) const { return cameraOfChannel(deviceType, ch); }
    int cameraId() const { return cameraId(channel); }
    int iaChannel() const { return cameraId() - 1; }
    bool thermal(int ch) const;
    bool thermal() const { return thermal(channel); }
    // Scheme file of a scheme of a channel, as a path under the root.
    std::string schemeFile(int ch, int scheme) const;
    std::string schemeFile(int scheme) const { return schemeFile(channel, scheme); }
    // The scheme in force on a channel (-1 before the first switch).
    int currentScheme(int ch);

    // Keys of the current channel's scheme rows, in row order: those of its
    // scheme 0 file, else those of the style.
    std::vector<unsigned> rowKeys(int ch);
    std::vector<unsigned> rowKeys() { return rowKeys(channel); }

    // The settings page of a channel: the trimmed style as getUIStyleFile
    // gives it, parsed, with its outline. Kept per channel with what the
    // library's page is made of here (the simulated layer's command list and
    // ranges, the page flags, the scheme in force, and a count of the starts
    // and resets of the controllers) and fetched again when any of that has
    // changed, so it is the page the library would give now. Any thread may
    // ask; a page stays whole while it is held.
    struct Page {
        std::string text;
        StyleDoc doc;
        std::vector<StyleDoc::Line> lines;  // doc.outline("")
        // Key -> the first item line with a value.
        std::map<unsigned, size_t> valued;
        const StyleDoc::Line* item(unsigned key) const;
    };
    std::shared_ptr<const Page> page(int ch);
    // The page's document.
    std::shared_ptr<const StyleDoc> style(int ch);
    std::shared_ptr<const StyleDoc> style() { return style(channel); }
    // Every page is fetched again at its next use: after something that the
    // pages' keys do not follow (a controller started or reset).
    void forgetStyle() { ++m_pageStarts; }

    // Empty when the settings page of the channel allows the value for the
    // key (its range or its options; its factory value always), else why not,
    // naming what is allowed. Keys the page does not limit are allowed.
    std::string valueProblem(int ch, unsigned key, long long value);
    // setParameter(key, value, true) on the channel, after the page's check
    // unless raw. Returns the library's result, or kOutsidePage with `why` set.
    int setValue(int ch, unsigned key, int value, bool raw, std::string& why);
    // Marks what storing `key` in the current scheme changed: that scheme, all
    // schemes for the scheme mode, scheme 1 too for the shared day/night keys.
    void noteStored(int ch, unsigned key);
    // The controller's flush; the scheme in force is saved on success.
    int flush(int ch);
    // Runs `fn` with each of `schemes` in force on the channel, in that order.
    // Automatic selection is held off while other schemes are put in force;
    // the scheme in force before and the selection are put back. True when
    // selection was held off.
    bool forEachScheme(int ch, const std::vector<int>& schemes, const std::function<void(int scheme)>& fn);
    // Writes every unsaved scheme of the channel. The library writes only the
    // scheme in force, so each one is made the scheme in force for its flush,
    // with automatic selection held off (`heldOff`), and the scheme in force
    // before is made so again. Results in scheme order.
    struct SchemeFlush {
        int scheme;
        int result;
    };
    std::vector<SchemeFlush> flushAll(int ch, bool& heldOff);
    // resetParameters and resetToLastParameters, with the unsaved marks.
    bool resetParameters(int ch);
    bool resetToLast(int ch);
    // Schemes of the channel changed since they were last written.
    std::set<int> unsavedSchemes(int ch) const;

    // One caller that may change the session at a time; callers that only
    // read (the reads of Operations.h) share it.
    std::unique_lock<std::shared_mutex> lock() { return std::unique_lock<std::shared_mutex>(m_lock); }
    std::shared_lock<std::shared_mutex> readLock() { return std::shared_lock<std::shared_mutex>(m_lock); }

    // A user scheme's scheme mode and daily window (keys 8000 to 8004) as the
    // controller holds them. Only the row of the scheme in force can be read
    // from the controller; another row comes from its file or, when it has
    // unsaved changes, from what was read while it was last in force.
    struct SchemeFrame {
        int mode = 0;
        int startHour = 0;
        int startMinute = 0;
        int endHour = 24;
        int endMinute = 0;
    };
    SchemeFrame schemeFrame(int ch, int scheme);
    // The scheme mode the controller selects by: scheme 0's. The copies in
    // the other schemes are not read.
    int schemeMode(int ch) { return schemeFrame(ch, 0).mode; }
    // The scheme that automatic selection calls for now and why: the
    // day/night state, the daily windows at the device clock, or nothing
    // (scheme -1) in scheme mode 0.
    struct SchemeChoice {
        int scheme = -1;
        std::string by;   // "day/night", "time" or "host"
        std::string why;  // "day/night: night (scheme 1 is the night scheme)", ...
    };
    SchemeChoice schemeChoice(int ch);
    // "HH:MM-HH:MM".
    static std::string windowText(const SchemeFrame& f);

  private:
    // What a channel's page was made from.
    struct PageKey {
        unsigned long long starts = 0;
        unsigned long long ranges = 0;
        bool wdr = false;
        bool beaway = false;
        int scheme = -1;
        bool operator==(const PageKey& o) const {
            return starts == o.starts && ranges == o.ranges && wdr == o.wdr && beaway == o.beaway &&
                   scheme == o.scheme;
        }
    };
    struct PageSlot {
        std::mutex mutex;  // one fetch at a time per channel
        PageKey key;
        std::shared_ptr<const Page> page;
    };
    PageKey pageKey(int ch);

    std::shared_mutex m_lock;
    std::mutex m_styleMutex;  // the slots' map
    std::map<int, std::unique_ptr<PageSlot>> m_pages;
    std::atomic<unsigned long long> m_pageStarts{0};
    std::map<int, std::set<int>> m_unsaved;
    // Channel -> scheme -> its frame as last read in force; reads that share
    // the session's lock fill it, one at a time.
    std::map<int, std::map<int, SchemeFrame>> m_frames;
    std::mutex m_frameMutex;
};
