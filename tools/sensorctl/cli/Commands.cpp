/*
 * Turns typed text into executed commands and their output. splitCommands cuts a text into word
 * lists, and runCommand looks up the first word in the command table, calls the handler with the
 * remaining words and prints the outcome as text or as one JSON object. Handlers fill a Reply and
 * report failure by throwing CommandError, which the shared argument helpers at the end do for
 * them. Ctrl-C only sets a flag, which long commands must poll and clear. catchInterrupts has to
 * run on the main thread before that works.
 */
#include "Commands.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <strings.h>

#include "CommandsInternal.h"

namespace {

// A signal handler writes this, and volatile sig_atomic_t is the type the language allows for
// that.
volatile sig_atomic_t g_interrupt = 0;
// Set by catchInterrupts before the handler is installed; onInterrupt compares against it.
pthread_t g_mainThread;

// Sets the flag; a signal that lands on another thread is passed to the main
// thread, so that a read of the prompt there returns.
void onInterrupt(int) {
    g_interrupt = 1;
    // The forwarded signal runs this handler a second time, now on the main thread, where the
    // comparison holds and the forwarding ends.
    if (!pthread_equal(pthread_self(), g_mainThread)) {
        pthread_kill(g_mainThread, SIGINT);
    }
}

// Declared ahead because the table needs its address, while its body reads the table.
void cmdHelp(Session&, const Words& args, Reply& r);

// The command table, in the order help lists it.
const std::vector<CommandSpec> kCommands = {
    {"get", "get KEY...", "read values of the current scheme", cmdGet, {}, true},
    {"set",
     "set KEY VALUE [--no-save] [--raw]",
     "apply a value; stored in the scheme unless --no-save; --raw skips the page's range",
     cmdSet,
     {},
     true},
    {"params",
     "params set TEXT [--no-save] [--raw] | get IDS | all",
     "parameters as text: pairs \"(34,50)(144,1)\", ids \"(34,144)\"",
     cmdParams,
     {"set", "get", "all"},
     false},
    {"show", "show", "the current scheme: value, factory value, '*' where they differ", cmdShow, {}, false},
    {"scheme",
     "scheme [N]",
     "the scheme in force, or make N the one (the last number: factory values)",
     cmdScheme,
     {},
     false},
    {"mode",
     "mode [auto|manual]",
     "automatic scheme selection by the sensor thread",
     cmdMode,
     {"auto", "manual"},
     false},
    {"flush",
     "flush [--all]",
     "write the current scheme to its file; --all: every scheme with unsaved changes",
     cmdFlush,
     {"--all"},
     false},
    {"restore", "restore KEY", "apply the stored value of a key again", cmdRestore, {}, true},
    {"last", "last", "bring the current scheme back to what its file holds", cmdLast, {}, false},
    {"reset",
     "reset [--yes]",
     "factory values: every scheme file rewritten (asks first; --yes does not)",
     cmdReset,
     {"--yes"},
     false},
    {"list",
     "list",
     "every control of the channel: kind, range or options, factory and current value, flags",
     cmdList,
     {},
     false},
    {"diff",
     "diff [A [B]]",
     "differing keys: the scheme in force against its file, scheme A against the factory "
     "values, or A against B",
     cmdDiff,
     {},
     false},
    {"watch",
     "watch [N]",
     "the sensor thread's scheme switches and the values they apply, as they happen (Ctrl-C stops)",
     cmdWatch,
     {},
     false},
    {"export",
     "export FILE",
     "all schemes of the channel (their files) and the factory values as JSON",
     cmdExport,
     {},
     false},
    {"import",
     "import FILE [--raw]",
     "schemes from an export: checked whole, then applied and written scheme by scheme",
     cmdImport,
     {},
     false},
    {"style",
     "style [--xml] [TAB]",
     "the settings page as an outline, or the document itself",
     cmdStyle,
     {"--xml"},
     false},
    {"range",
     "range KEY",
     "default and allowed values of a shutter, iris or focus-limit key",
     cmdRange,
     {},
     true},
    {"zoom",
     "zoom in|out|pos [N]",
     "step the zoom, or read or set its motor position",
     cmdZoom,
     {"in", "out", "pos"},
     false},
    {"focus",
     "focus near|far|pos [N]",
     "step the focus, or read or set its motor position",
     cmdFocus,
     {"near", "far", "pos"},
     false},
    {"iris", "iris up|down", "open or close the iris one step", cmdIris, {"up", "down"}, false},
    {"shutter",
     "shutter up|down|get|set N",
     "step the shutter through the allowed values",
     cmdShutter,
     {"up", "down", "get", "set"},
     false},
    {"check", "check \"(a,b,c)\"", "sensor self-check request; mode 2 reads the answer", cmdCheck, {}, false},
    {"status", "status", "controller state, scheme, selection and day/night", cmdStatus, {}, false},
    {"keys",
     "keys [WORD]",
     "the key table, or the keys whose names or captions contain WORD",
     cmdKeys,
     {},
     false},
    {"devices", "devices", "the device types: their style documents and channels", cmdDevices, {}, false},
    {"files", "files", "scheme files and version stamp under the root", cmdFiles, {}, false},
    {"dump",
     "dump [N|FILE] [KEY...]",
     "a scheme file decoded (N: scheme N of this channel)",
     cmdDump,
     {},
     false},
    {"log", "log [N]", "the last N lines of the sensor error log (default 20)", cmdLog, {}, false},
    {"sim",
     "sim [night|day|time|fail|ok|busy|ranges|get ...]",
     "the simulated camera: its state, or drive it (help sim)",
     cmdSim,
     {"night", "day", "time", "fail", "ok", "busy", "ranges", "get"},
     false},
    {"wait", "wait [N]", "let the sensor thread make N passes (default 1)", cmdWait, {}, false},
    {"channel", "channel [K]", "the channel that commands address", cmdChannel, {}, false},
#ifdef SENSORCTL_PICTURE
    {"snapshot",
     "snapshot [--channel N] FILE",
     "the channel's picture as a JPEG or PNG file (by its extension)",
     cmdSnapshot,
     {"--channel"},
     false},
#endif
    {"debug",
     "debug [N|off]",
     "the library's debug level (its switch file under the root)",
     cmdDebug,
     {"off"},
     false},
    {"help", "help [COMMAND]", "this list, or one command", cmdHelp, {}, false},
    {"quit",
     "quit",
     "leave (also: exit, end of input); asks once when changes are unsaved, quit! does not",
     nullptr,
     {},
     false},
};

const std::vector<CommandSpec>& table() {
    return kCommands;
}

// One example per command, for "help COMMAND".
const char* exampleOf(const std::string& name) {
    // Kept apart from the command table and matched by name, so a renamed command must be changed
    // in both. The snapshot entry may stay in builds without that command, since cmdHelp looks up
    // an example only after finding the command itself.
    static const std::vector<std::pair<const char*, const char*>> examples = {
        {"get", "get brightness contrast"},
        {"set", "set expose_mode manual"},
        {"params", "params set (34,60)(2353,45)"},
        {"show", "show"},
        {"list", "list"},
        {"diff", "diff 0 1"},
        {"scheme", "scheme 1"},
        {"mode", "mode manual"},
        {"flush", "flush --all"},
        {"restore", "restore brightness"},
        {"last", "last"},
        {"reset", "reset --yes"},
        {"export", "export schemes.json"},
        {"import", "import schemes.json"},
        {"style", "style exposure"},
        {"range", "range max_shutter"},
        {"zoom", "zoom pos 24576"},
        {"focus", "focus near"},
        {"iris", "iris up"},
        {"shutter", "shutter up"},
        {"check", "check \"(7,2,0)\""},
        {"status", "status"},
        {"keys", "keys shutter"},
        {"devices", "devices"},
        {"files", "files"},
        {"dump", "dump 1 brightness"},
        {"log", "log 5"},
        {"sim", "sim night; wait 2; sim get dn_mode"},
        {"wait", "wait 3"},
        {"watch", "watch"},
        {"channel", "channel 2"},
        {"snapshot", "snapshot --channel 1 picture.jpg"},
        {"debug", "debug 6"},
        {"help", "help set"},
        {"quit", "quit"},
    };
    for (const auto& e : examples) {
        if (name == e.first) {
            return e.second;
        }
    }
    // A command without an example is no error: cmdHelp then leaves out the example line.
    return nullptr;
}

void cmdHelp(Session&, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "help [COMMAND]");
    if (args.size() == 1) {
        // Only names in the table are known here. "help quit" works although that entry has no
        // handler, whereas "help exit" is refused because exit is accepted by runCommand alone.
        const CommandSpec* entry = findCommand(args[0]);
        if (entry == nullptr) {
            throw CommandError("unknown command '" + args[0] + "'");
        }
        r.field("usage", entry->usage);
        r.field("summary", entry->summary);
        // For sim the text shows a short form, as the lines below spell out each subcommand. The
        // JSON usage field keeps the full text from the table.
        r.line(std::string("usage: ") +
               (std::string(entry->name) == "sim" ? "sim [WHAT [ARG...]]" : entry->usage));
        r.line(std::string("  ") + entry->summary);
        if (std::string(entry->name) == "sim") {
            for (const char* line : {
                     "  sim night | sim day     the day/night state the sensor of this channel reports",
                     "  sim time HH:MM | clear  fix the device clock, or follow the host's again",
                     "  sim fail CMD CODE       setting CMD (a key) fails with CODE",
                     "  sim ok [CMD]            setting CMD (or every command) works again",
                     "  sim busy N              the video stream module answers busy N times",
                     // One line of the help, split for width.
                     // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
                     "  sim ranges [clear]      publish the option lists of the shutter, exposure-mode "
                     "and iris items",
                     "  sim get KEY             the value the image-adjust layer holds, beside the scheme's",
                     "  sim                     what the simulation is set to",
                 }) {
                r.line(line);
            }
        }
        if (entry->keyArg) {
            r.line("  KEY: a number (34), a table name (KEY_BRIGHTNESS) or a short name (brightness)");
        }
        if (const char* example = exampleOf(entry->name)) {
            r.field("example", example);
            r.line(std::string("example: ") + example);
        }
        return;
    }
    Table t({{"", "usage"}, {"", "summary"}});
    for (const CommandSpec& entry : table()) {
        t.row({entry.usage, entry.summary});
    }
    r.table("commands", t);
    r.line("KEY: a number (34), a table name (KEY_BRIGHTNESS) or a short name (brightness); see 'keys'.");
}

// The newline is absent because splitCommands treats it as the end of a command, not as a gap
// between words. The carriage return is included so that lines ending in CR LF leave no stray
// character on the last word.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

// Must be called from the main thread, because the calling thread is recorded as the one that
// signals are forwarded to.
void catchInterrupts() {
    // Stored before sigaction, so the handler can never run with an unset thread id.
    g_mainThread = pthread_self();
    struct sigaction sa = {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocking read returns at once
    sigaction(SIGINT, &sa, nullptr);
}

// The flag stays set until clearInterrupt is called, so whoever acts on it must also clear it.
bool interruptPending() {
    return g_interrupt != 0;
}

void clearInterrupt() {
    g_interrupt = 0;
}

// Builds a text such as "schemes 0, 2 of channel 1; scheme 1 of channel 2". The result is empty
// when nothing is unsaved, and the channel is named only when there is more than one controller.
// The set yields the scheme numbers in ascending order.
std::string unsavedSummary(Session& s) {
    std::string text;
    for (int ch = 1; s.hasChannel(ch); ++ch) {
        const std::set<int> schemes = s.unsavedSchemes(ch);
        if (schemes.empty()) {
            continue;
        }
        std::string list;
        for (int scheme : schemes) {
            list += (list.empty() ? "" : ", ") + std::to_string(scheme);
        }
        text += (text.empty() ? "" : "; ") + std::string(schemes.size() == 1 ? "scheme " : "schemes ") +
                list + (s.controllers.size() > 1 ? " of channel " + std::to_string(ch) : "");
    }
    return text;
}

// Gives other files access to the table, which itself is private to this one.
const std::vector<CommandSpec>& commandTable() {
    return table();
}

// Matches the whole name, with case; abbreviations are not found. The result points into the
// constant table, so the caller must not free it, and it is null for an unknown name.
const CommandSpec* findCommand(const std::string& name) {
    for (const CommandSpec& entry : table()) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

// One pass over the characters with small shell-like rules. The text set a 5; get "b c" yields two
// commands: set, a, 5 and get, b c. Commands are appended to out, which is not cleared first, and
// on a false return it may already hold the commands before the error, so a caller must check the
// result before using it.
bool splitCommands(const std::string& text, std::vector<Words>& out, std::string& err) {
    Words current;
    std::string word;
    // Tells an empty word from no word: a pair of quotes with nothing between them sets this and
    // so produces an empty argument, while plain blanks produce none.
    bool inWord = false;
    auto endWord = [&] {
        if (inWord) {
            current.push_back(word);
        }
        word.clear();
        inWord = false;
    };
    auto endCommand = [&] {
        endWord();
        // Blank lines, doubled semicolons and lines with only a comment leave no words and add no
        // command.
        if (!current.empty()) {
            out.push_back(current);
        }
        current.clear();
    };
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\\') {
            if (i + 1 >= n) {
                err = "a backslash at the end of the line";
                return false;
            }
            // Outside quotes a backslash makes the next character an ordinary part of the word,
            // even a blank, a semicolon, a quote or a line end.
            word += text[++i];
            inWord = true;
        } else if (c == '\'' || c == '"') {
            size_t j = i + 1;
            for (; j < n && text[j] != c; ++j) {
                // Within double quotes a backslash escapes only a double quote or another
                // backslash; before other characters it stays in the word. Within single quotes it
                // has no special meaning.
                if (c == '"' && text[j] == '\\' && j + 1 < n && (text[j + 1] == '"' || text[j + 1] == '\\')) {
                    ++j;
                }
                word += text[j];
            }
            // The scan reached the end of the text without the closing quote. Line ends inside
            // quotes are part of the word, so they do not end the scan.
            if (j >= n) {
                err = std::string("unterminated quote (") + c + ")";
                return false;
            }
            inWord = true;
            // i is left on the closing quote and the loop's increment steps past it. The word is
            // not ended here, so a"b c"d becomes the single word ab cd.
            i = j;
        } else if (isSpace(c)) {
            endWord();
        } else if (c == ';' || c == '\n') {
            endCommand();
        } else if (c == '#' && !inWord) {
            // Skips a comment but stops just before the line end, so that the next turn sees the
            // newline and ends the command. A # inside a word is ordinary text: a#b stays whole.
            while (i + 1 < n && text[i + 1] != '\n') {
                ++i;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last command needs no semicolon or newline after it.
    endCommand();
    return true;
}

namespace {

// A reply whose long commands print at once what they see.
Reply newReply(Session& s, Console& console, const std::string& name) {
    Reply reply;
    // The callback holds references to the session and the console, so the reply must not outlive
    // them; runCommand keeps it as a local.
    reply.emit = [&s, &console](const std::string& text, const Json& data) {
        console.sync();
        if (!s.opts.json) {
            fprintf(console.out(), "%s\n", text.c_str());
        } else if (!data.is_null()) {
            fprintf(console.out(), "%s\n", jsonText(data).c_str());
        }
        // Flushed each time, so the output of a long-running command shows while it still runs.
        fflush(console.out());
    };
    reply.field("command", name);
    reply.field("channel", s.channel);
    // Success is assumed from the start. On failure this reply is dropped and printFailure builds
    // its own object, so fields a handler set before throwing are not printed.
    reply.field("ok", true);
    return reply;
}

// A failed command: its JSON object in JSON mode, the message on stderr.
void printFailure(Session& s, Console& console, const std::string& name, const std::string& where,
                  const std::string& error) {
    FILE* out = console.out();
    if (s.opts.json) {
        Json obj = Json::object();
        obj["command"] = name;
        obj["channel"] = s.channel;
        obj["ok"] = false;
        obj["error"] = error;
        if (!where.empty()) {
            obj["where"] = where;
        }
        fprintf(out, "%s\n", jsonText(obj).c_str());
    }
    // Output is flushed before the error message is written, so the two appear in order when both
    // go to the same terminal. The message goes to stderr in JSON mode too.
    fflush(out);
    fprintf(stderr, "sensorctl: %s%s\n", where.empty() ? "" : (where + ": ").c_str(), error.c_str());
    fflush(stderr);
}

void printReply(Session& s, Console& console, const Reply& reply) {
    FILE* out = console.out();
    // Handlers fill both the data and the text lines without regard to the mode; only here is one
    // of the two chosen.
    if (s.opts.json) {
        fprintf(out, "%s\n", jsonText(reply.data).c_str());
    } else {
        for (const std::string& line : reply.text) {
            fprintf(out, "%s\n", line.c_str());
        }
    }
    fflush(out);
}

}  // namespace

RunResult runCommand(Session& s, Console& console, const Words& words, const std::string& where) {
    if (words.empty()) {
        return RunResult::Ok;
    }
    const std::string& name = words[0];
    // The leaving words are handled before the table lookup, because the quit entry there has no
    // handler and the other two spellings have no entry.
    if (name == "quit" || name == "exit" || name == "quit!") {
        // Assigned on each of the three words, so a plain quit also undoes the effect of an
        // earlier quit! on this flag.
        s.discardUnsaved = name == "quit!";
        return RunResult::Quit;
    }
    s.forgetStyle();
    console.sync();
    Reply reply = newReply(s, console, name);
    std::string error;
    try {
        const CommandSpec* entry = findCommand(name);
        // An entry without a handler is treated like an unknown name instead of being called
        // through a null pointer.
        if (entry == nullptr || entry->run == nullptr) {
            throw CommandError("unknown command '" + name + "' (try 'help')");
        }
        // The command name is removed, so handlers count their arguments from index 0.
        entry->run(s, Words(words.begin() + 1, words.end()), reply);
    } catch (const CommandError& e) {
        // Only CommandError becomes a failed reply; exceptions of other types pass on to the
        // caller.
        error = e.what();
    }
    console.sync();
    // The message itself marks the failure, so every CommandError must carry a non-empty text; an
    // empty one would count as success.
    if (!error.empty()) {
        printFailure(s, console, name, where, error);
        return RunResult::Failed;
    }
    printReply(s, console, reply);
    return RunResult::Ok;
}

// Each entry is one command line, and the order matters: the waits after "sim night" and "sim day"
// give the sensor thread two whole passes before status is read. The list is built on the first
// call and returned by reference.
const std::vector<std::string>& tourScript() {
    static const std::vector<std::string> script = {
        "status",
        "set brightness 60",
        "get brightness contrast",
        "flush",
        "files",
        "dump 0 brightness contrast scheme_mode",
        "set scheme_mode 2",
        "sim night",
        "wait 2",
        "status",
        "sim day",
        "wait 2",
        "status",
        "style image",
    };
    return script;
}

// Helpers shared by the handlers.

unsigned resolveKey(Session& s, const std::string& word) {
    unsigned key = 0;
    std::string why;
    if (!op::keyOf(s, s.channel, word, key, why)) {
        throw CommandError(why);
    }
    return key;
}

// The key must be resolved first, because the word is interpreted for that key on the current
// channel.
int resolveValue(Session& s, unsigned key, const std::string& word) {
    int value = 0;
    std::string why;
    if (!op::valueOf(s, s.channel, key, word, value, why)) {
        throw CommandError(why);
    }
    return value;
}

// For numbers without a range of their own. The word must parse as a 32-bit integer, and the error
// names both the word and what it was meant for.
int numberArg(const std::string& what, const std::string& word) {
    int v;
    if (!parseInt32(word, v)) {
        throw CommandError("malformed number '" + word + "' for " + what);
    }
    return v;
}

// Both limits are inclusive. With limits 0 and 1000, "1001" gives "busy count must be 0 to 1000,
// not 1001". Callers that cast the result to int rely on the limits they pass to make it fit.
long long rangedArg(const std::string& what, const std::string& word, long long low, long long high) {
    long long v;
    if (!parseInt(word, v)) {
        throw CommandError("malformed number '" + word + "' for " + what);
    }
    if (v < low || v > high) {
        throw CommandError(what + " must be " + std::to_string(low) + " to " + std::to_string(high) +
                           ", not " + word);
    }
    return v;
}

// Removes every occurrence and keeps the order of the rest, so a repeated flag counts once. It
// changes args, so it has to run before needArgs counts the words: KEY VALUE --raw shrinks from
// three to two.
bool takeFlag(Words& args, const char* flag) {
    const size_t before = args.size();
    args.erase(std::remove(args.begin(), args.end(), flag), args.end());
    return args.size() != before;
}

// Both limits are inclusive, and the count leaves out the command name that runCommand has
// removed.
void needArgs(const Words& args, size_t low, size_t high, const char* usage) {
    if (args.size() < low || args.size() > high) {
        throw CommandError(std::string("usage: ") + usage);
    }
}

// Turns a false result into a CommandError, for calls that give no reason of their own.
void check(bool ok, const std::string& what) {
    if (!ok) {
        throw CommandError(what + ": the call failed");
    }
}

// The two texts are joined without a separator, so words must bring its own, such as a colon and a
// blank.
void failIfRefused(const op::Outcome& outcome, const std::string& words) {
    if (!outcome.done()) {
        throw CommandError(words + outcome.reason);
    }
}
