// The command line of sensorctl.
#pragma once

#include <string>

#include "Options.h"

// False with a message on bad usage.
bool parseOptions(int argc, char** argv, Options& opts, std::string& err);
const char* usageText();
