// The commands: a table of names, usages and handlers, and the runner.
#pragma once

#include <string>
#include <vector>

#include "Output.h"
#include "Session.h"

using Words = std::vector<std::string>;

struct CommandSpec {
    const char* name;
    const char* usage;
    const char* summary;
    void (*run)(Session&, const Words& args, Reply& reply);
    std::vector<const char*> subwords;  // first-argument words, for completion
    bool keyArg;                        // takes a key as first (or second) argument
};

const std::vector<CommandSpec>& commandTable();
const CommandSpec* findCommand(const std::string& name);

// Splits text into commands at ';' and newlines, and each into words.
// Quotes ('..', "..") group, a backslash takes the next character, '#' at the
// start of a word begins a comment that runs to the end of the line.
bool splitCommands(const std::string& text, std::vector<Words>& out, std::string& err);

enum class RunResult { Ok, Failed, Quit };

// Runs one command and prints its answer (or its error on stderr, after
// `where`, e.g. "script.txt:3", when given).
RunResult runCommand(Session& session, Console& console, const Words& words, const std::string& where = "");

// Ctrl-C sets a flag instead of ending the process: `wait` and `watch` stop
// at it, the prompt clears its line, a script stops before its next command.
// Called on the main thread.
void catchInterrupts();
bool interruptPending();
void clearInterrupt();

// The schemes with unsaved changes, "scheme 0, schemes 1, 2 of channel 2",
// or "" when there are none.
std::string unsavedSummary(Session& s);

// The commands of the tour.
const std::vector<std::string>& tourScript();
