// The session's operations: the one door through which the prompt, the JSON
// API and the ONVIF face change (and read) a channel. Each takes the channel
// it works on and leaves `Session::channel` alone; each that can be refused
// answers with the library's result, the reason in the words the prompt
// prints, and what it changed. The callers frame the reason for their face.
// Callers on more than one thread hold the session's lock: lock() for these,
// readLock() for the reads marked as such.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Json.h"
#include "Session.h"

namespace op {

// What a refused operation reports; done when reason is empty.
struct Outcome {
    int code = 0;        // the library's result (Session::kOutsidePage: not passed to it)
    std::string reason;  // why not, as the prompt prints it after its own words
    bool done() const { return reason.empty(); }
};

// Setting one value.
struct Set : Outcome {
    unsigned key = 0;
    int value = 0;      // asked
    bool saved = true;  // stored in the scheme
    int scheme = -1;    // in force afterwards
    bool readable = false;
    int stored = 0;    // what the scheme holds afterwards (when readable)
    std::string note;  // a scheme mode stored outside scheme 0: not read
};
// setParameter on the channel: stored in the scheme unless !save, after the
// page's check unless raw. A value outside the page is refused with code
// kOutsidePage and the page's words; a refusal of the library with its code.
Set setValue(Session& s, int ch, unsigned key, int value, bool save, bool raw);

// Several values in order, stopping at the first refused one (`failed`, with
// the ones before it in `applied`). With skipSame, a value the scheme already
// holds is not set again.
struct SetMany {
    std::vector<Set> applied;
    bool stopped = false;
    size_t at = 0;  // the index of the failed one in `values`
    Set failed;
};
SetMany setValues(Session& s, int ch, const std::vector<std::pair<unsigned, int>>& values, bool raw,
                  bool skipSame = false);

// The scheme in force written to its file. Refused with the flush's result and
// what it means.
struct Flush : Outcome {
    int scheme = -1;
    bool written = false;  // false for the factory values: nothing to write
    std::string file;
};
Flush flush(Session& s, int ch);

// Every scheme with unsaved changes written (each put in force for its flush).
struct FlushAll : Outcome {
    struct Scheme {
        int scheme;
        std::string problem;  // "" when written
        std::string file;
    };
    std::vector<Scheme> schemes;  // in scheme order
    bool heldOff = false;         // automatic selection was held off meanwhile
    int scheme = -1;              // in force afterwards
    std::string written;          // "0, 2": the schemes written
};
FlushAll flushAll(Session& s, int ch);
// What a flush result other than 0 means; "" for 0.
std::string flushProblem(int result);

// The scheme in force and the selection (reads).
struct Schemes {
    int scheme = -1;
    unsigned schemes = 0;  // user schemes; this number is the factory values
    bool automatic = false;
    int schemeMode = 0;         // scheme 0's, the one the controller reads
    bool modeRead = true;       // getParamMode answered
    Session::SchemeChoice due;  // what automatic selection calls for now
};
Schemes schemes(Session& s, int ch);
// After a scheme was chosen: "" unless automatic selection may switch away
// from it, else that, with the scheme it takes and why.
std::string selectionNote(const Schemes& now);
// Makes n the scheme in force (0..schemeSum).
Outcome chooseScheme(Session& s, int ch, int n);
// Automatic selection on or off.
Outcome chooseMode(Session& s, int ch, bool automatic);

// Applies the stored value of a key again; code -1: not in the current scheme.
struct Restore : Outcome {
    int value = 0;
};
Restore restore(Session& s, int ch, unsigned key);
// The scheme in force back to what its file holds.
Outcome restoreLast(Session& s, int ch);
// Factory values: every scheme file of the channel rewritten.
Outcome reset(Session& s, int ch);

// Reads of values. Reads change nothing; under readLock().
struct Value {
    unsigned key;
    int value;
};
// The keys' values in the scheme in force; refused (code -1, "the call
// failed") at the first the library does not answer, named in `key`.
struct Values : Outcome {
    std::vector<Value> values;
    unsigned key = 0;
};
Values values(Session& s, int ch, const std::vector<unsigned>& keys);
// The scheme in force, key by key in row order, beside the factory values.
struct Row {
    unsigned key;
    bool readable;
    int value;
    bool hasFactory;
    int factory;
    bool differs;
};
struct SchemeRows {
    int scheme = -1;
    std::vector<Row> rows;
    int differing = 0;
};
SchemeRows schemeRows(Session& s, int ch);

// The channel's state (a read).
struct Status {
    bool initialized = false;
    int sensorType = 0;
    int scheme = -1;
    bool automatic = false;
    bool hasSchemeMode = false;
    int schemeMode = 0;  // scheme 0's, the one the controller reads
    int modeHere = 0;    // the copy in the scheme in force
    bool hasDayNight = false;
    bool night = false;
    std::vector<int> unsaved;
    Session::SchemeChoice due;                  // what automatic selection calls for now
    std::string inForceBy;                      // why the scheme in force is in force
    std::vector<Session::SchemeFrame> windows;  // of each user scheme
};
Status status(Session& s, int ch);
// The status as the JSON answers give it.
Json statusJson(const Session& s, int ch, const Status& st);
// "HH:MM" of the simulated clock.
std::string clockText(const Session& s);

// The simulation.
// The sensor of the channel sees night (else day).
void simDayNight(Session& s, int ch, bool night);
// Fixes the device clock; false when the text is not HH:MM, 00:00 to 23:59.
bool simClock(Session& s, const std::string& hhmm);
void simClearClock(Session& s);
// Setting `key` fails with `code` (not 0) until cleared.
void simFailure(Session& s, unsigned key, int code);
void simClearFailure(Session& s, unsigned key);
void simClearFailures(Session& s);
// Publishes (or withdraws) the option lists of the shutter, exposure-mode and
// iris items as dynamic ranges; the keys that got one.
// The lists come from the channel's page.
std::vector<unsigned> simRanges(Session& s, int ch, bool publish);

// The simulated video stream module answers busy to its next n queries (0..1000).
void simBusy(Session& s, int n);
// The busy answers still to come (a read).
int simBusyLeft(Session& s);
// What the image-adjust layer holds for a key of the channel, beside the
// value of the scheme in force (a read). On a thermal channel some keys go to
// the video stream module instead: then what it was last told.
struct Held {
    unsigned key = 0;
    bool toVideo = false;  // the key goes to the video stream module
    bool held = false;     // the layer (or module) holds a value
    int value = 0;
    bool inRow = false;  // the scheme in force holds the key
    int stored = 0;
    int scheme = -1;  // in force
    bool differs() const { return held && inRow && value != stored; }
};
Held simHeld(Session& s, int ch, unsigned key);

// Scheme files as values: export and import.
using KeyValues = std::vector<std::pair<unsigned, int>>;
// The records of a scheme file of the channel, in file order; refused (code
// -1) with "cannot read 'FILE'".
struct FileValues : Outcome {
    std::string file;
    KeyValues values;
};
FileValues fileValues(Session& s, int ch, int scheme);
// The factory values of the channel's page, the first of each key.
KeyValues factoryValues(Session& s, int ch);
// Every scheme file of the channel and the factory values as one JSON
// document (what import reads), written beside `path` and renamed over it.
// Refused (code -1; reason the whole message) when a scheme file cannot be
// read or the document cannot be written; the file is then left as it was.
struct Export : Outcome {
    std::string file;
    unsigned schemes = 0;
};
Export exportSchemes(Session& s, int ch, const std::string& path);
// The schemes of an export, checked whole against the channel (each value
// through the page's check unless raw) before anything is applied; then each
// is put in force, its differing values set and written, with automatic
// selection held off, and the scheme in force before is put back. Refused
// with nothing applied when the file or a value is wrong, and with the
// others written when a scheme could not be applied whole (its problem in
// `schemes`, code the first failing result). The reason is the whole message.
struct Import : Outcome {
    struct Scheme {
        int scheme;
        int changed;          // values set
        std::string problem;  // "" when applied and written
        std::string file;
    };
    std::vector<Scheme> schemes;  // in scheme order, once anything was applied
    int before = -1;              // in force before, and again afterwards
};
Import importSchemes(Session& s, int ch, const std::string& path, bool raw);

// A key given by number, table name or short name; false with the reason.
bool keyOf(Session& s, int ch, const std::string& word, unsigned& key, std::string& why);
// A value: a number, or the name of one of the key's options on the channel's
// page; false with the reason.
bool valueOf(Session& s, int ch, unsigned key, const std::string& word, int& value, std::string& why);

}  // namespace op
