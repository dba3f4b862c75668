/*
 * Runs the interactive session: one line is read at a time through editline, split into commands
 * and handed to runCommand until the user quits or input ends. startPrompt has to run first,
 * because it installs the callbacks for completion and key input and fills the globals they read.
 * Those callbacks get no context argument, so session, candidates and the cancel flag are shared
 * at file scope. Leaving goes through mayLeave, which holds the session open once when changes are
 * unsaved. The history is loaded before the first line and written back after the last.
 */
#include "Prompt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <editline/readline.h>
#include <filesystem>
#include <unistd.h>

#include "Keys.h"

namespace {

// Rebuilt by complete() on each completion, then walked by nextCandidate().
std::vector<std::string> g_candidates;
std::vector<std::string> g_tabs;

// The library calls this repeatedly for one completion: state 0 restarts the walk, and the static
// index carries it on until null ends the list. An empty text matches every candidate. Matches are
// strdup copies because the library frees them.
char* nextCandidate(const char* text, int state) {
    static size_t index;
    if (state == 0) {
        index = 0;
    }
    const size_t len = strlen(text);
    while (index < g_candidates.size()) {
        const std::string& c = g_candidates[index++];
        if (c.compare(0, len, text) == 0) {
            return strdup(c.c_str());
        }
    }
    return nullptr;
}

// Set by startPrompt before the first line is read; addOptionNames dereferences it without a
// check.
Session* g_session = nullptr;

void addKeyNames() {
    for (const KeyInfo& k : keyTable()) {
        g_candidates.push_back(k.shortName);
        g_candidates.push_back(k.tableName);
    }
}

// The option names of a key on the settings page, blanks written as '_'.
void addOptionNames(const std::string& keyWord) {
    const KeyInfo* k = findKeyByName(keyWord);
    long long n;
    // A known key name wins, then a number is taken as the key itself; a word that is neither
    // looks up key 0.
    const unsigned key = k != nullptr ? k->key : parseInt(keyWord, n) ? static_cast<unsigned>(n) : 0;
    for (const StyleOption& o : g_session->style()->options(key)) {
        std::string name = o.label;
        std::replace(name.begin(), name.end(), ' ', '_');
        if (!name.empty()) {
            g_candidates.push_back(name);
        }
    }
}

// Candidates for the word that starts at `start` of the line.
char** complete(const char* text, int start, int) {
    // Keeps the library from falling back to file names when nothing here matches.
    rl_attempted_completion_over = 1;
    std::string before(rl_line_buffer, static_cast<size_t>(start));
    // Only the command being typed counts. With "get a; set b" and the cursor word "b", before
    // becomes " set ", words is {set} and pos is 1.
    const size_t semi = before.rfind(';');
    if (semi != std::string::npos) {
        before = before.substr(semi + 1);
    }
    std::vector<Words> parsed;
    std::string err;
    Words words;
    if (splitCommands(before, parsed, err) && !parsed.empty()) {
        words = parsed.back();
    }
    // From here the position of the word picks the list; a position no branch covers leaves it
    // empty, so nothing is offered.
    g_candidates.clear();
    if (words.empty()) {
        for (const CommandSpec& c : commandTable()) {
            g_candidates.push_back(c.name);
        }
        g_candidates.push_back("exit");
    } else if (const CommandSpec* entry = findCommand(words[0])) {
        const std::string cmd = words[0];
        const size_t pos = words.size();  // index of the word being completed
        if (cmd == "help" && pos == 1) {
            for (const CommandSpec& c : commandTable()) {
                g_candidates.push_back(c.name);
            }
        } else if (cmd == "style") {
            g_candidates = g_tabs;
            g_candidates.push_back("--xml");
        } else if ((entry->keyArg && (pos == 1 || cmd == "get")) || (cmd == "dump" && pos >= 2) ||
                   (cmd == "sim" && pos == 2 &&
                    (words[1] == "fail" || words[1] == "ok" || words[1] == "get"))) {
            // Keys fit any argument of get, every argument of dump from the second on, and the
            // first argument of commands flagged keyArg.
            addKeyNames();
        } else if (pos == 1) {
            for (const char* w : entry->subwords) {
                g_candidates.push_back(w);
            }
        } else if (cmd == "set" && pos == 2) {
            addOptionNames(words[1]);
        } else if ((cmd == "set" && pos == 3) || (cmd == "params" && pos == 3 && words[1] == "set")) {
            g_candidates.push_back("--no-save");
            g_candidates.push_back("--raw");
        } else if (cmd == "sim" && pos == 2 && (words[1] == "time" || words[1] == "ranges")) {
            g_candidates.push_back("clear");
        }
    }
    return rl_completion_matches(text, nextCandidate);
}

bool g_cancelled = false;  // Ctrl-C at the prompt: the line is dropped

// Reads the terminal for the line editor; Ctrl-C ends the line, to be dropped.
int promptGetc(FILE* in) {
    for (;;) {
        unsigned char c;
        const ssize_t n = read(fileno(in), &c, 1);
        if (n == 1) {
            return c;
        }
        if (n < 0 && errno == EINTR) {
            // A read broken off by a signal without a pending interrupt is simply tried again, so
            // the line being typed survives.
            if (interruptPending()) {
                clearInterrupt();
                g_cancelled = true;
                fputs("^C", rl_outstream);
                fflush(rl_outstream);
                // The newline makes readline return as if Enter was pressed; promptLine then sees
                // g_cancelled and drops the text.
                return '\n';
            }
            continue;
        }
        return EOF;
    }
}

// Asks once before unsaved changes are dropped; true when the session may end.
bool mayLeave(Session& s, Console& console, bool& asked) {
    const std::string unsaved = unsavedSummary(s);
    if (unsaved.empty() || asked || s.discardUnsaved) {
        return true;
    }
    // Set before returning false, so a second quit or Ctrl-D in a row passes the test above.
    // promptLine clears it once another command has run.
    asked = true;
    console.sync();
    fprintf(console.out(),
            "unsaved changes: %s. 'flush --all' writes them; 'quit!' or quit again leaves without.\n",
            unsaved.c_str());
    fflush(console.out());
    return false;
}

bool blank(const char* line) {
    for (; *line != '\0'; ++line) {
        if (*line != ' ' && *line != '\t') {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// The line editor on the terminal, the history, the greeting.
void startPrompt(Session& s, Console& console, const std::string& historyFile) {
    g_session = &s;
    // Holds the console by reference, so it must not be called after the console is gone;
    // runPrompt clears it at the end. End of input gives null, which counts as no.
    s.confirm = [&console](const std::string& question) {
        console.sync();
        char* answer = readline(question.c_str());
        const std::string text = answer != nullptr ? answer : "";
        free(answer);
        return text == "y" || text == "Y" || text == "yes";
    };
    g_tabs = s.style()->tabs();
    rl_readline_name = "sensorctl";
    rl_instream = stdin;
    rl_outstream = console.terminal();
    rl_attempted_completion_function = complete;
    // The line editor installs no signal handlers of its own, so Ctrl-C stays with the program's
    // handling and reaches promptGetc as an interrupted read.
    rl_catch_signals = 0;
    rl_getc_function = promptGetc;
    if (!historyFile.empty()) {
        read_history(historyFile.c_str());
    }
    // Caps the list in memory at 1000 entries, and so also what runPrompt writes to the file.
    stifle_history(1000);
    fprintf(
        console.out(),
        "sensorctl: channel %d of %zu on %s%s\n'help' lists the commands, Tab completes, Ctrl-D leaves.\n",
        s.channel, s.controllers.size(), s.root.c_str(),
        s.copyNote.empty() ? "" : ("\n  (" + s.copyNote + ")").c_str());
    fflush(console.out());
}

// Reads and runs one line; true when the prompt ends. `asked`: the question
// about unsaved changes was asked and nothing ran since.
bool promptLine(Session& s, Console& console, bool& asked) {
    // Library lines still on their way are printed first, or they would land in the middle of the
    // prompt.
    console.sync();
    // A Ctrl-C left over from the previous command must not cancel the new line.
    clearInterrupt();
    g_cancelled = false;
    const std::string prompt = s.controllers.size() > 1 ? "sensorctl:" + std::to_string(s.channel) + "> "
                                                        : std::string("sensorctl> ");
    char* line = readline(prompt.c_str());
    if (line == nullptr) {
        // Ctrl-D leaves the cursor behind the prompt; the newline moves it off that line.
        fputc('\n', console.out());
        return mayLeave(s, console, asked);
    }
    if (g_cancelled) {
        free(line);
        return false;
    }
    const std::string text = line;
    if (!blank(line)) {
        add_history(line);
    }
    free(line);
    std::vector<Words> commands;
    std::string err;
    // A line that does not split runs none of its commands, and the question about unsaved changes
    // stays asked.
    if (!splitCommands(text, commands, err)) {
        fprintf(stderr, "sensorctl: %s\n", err.c_str());
        return false;
    }
    for (const Words& words : commands) {
        // Quit skips the commands after it on the line, while a failed command does not.
        if (runCommand(s, console, words) == RunResult::Quit) {
            return mayLeave(s, console, asked);
        }
        asked = false;
    }
    return false;
}

}  // namespace

int runPrompt(Session& s, Console& console, const std::string& historyFile) {
    startPrompt(s, console, historyFile);
    bool asked = false;
    while (!promptLine(s, console, asked)) {
    }
    s.confirm = nullptr;
    if (!historyFile.empty()) {
        std::error_code ec;
        // Errors go to ec and are ignored: a history that cannot be saved does not change the exit
        // status.
        std::filesystem::create_directories(std::filesystem::path(historyFile).parent_path(), ec);
        write_history(historyFile.c_str());
    }
    return 0;
}
