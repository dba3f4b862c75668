// The interactive prompt: line editing, history and completion.
#pragma once

#include "Commands.h"

// Reads commands until end of input or quit. The result is the exit status.
int runPrompt(Session& session, Console& console, const std::string& historyFile);
