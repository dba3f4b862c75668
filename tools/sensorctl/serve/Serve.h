// sensorctl serve: the settings page of each channel in a browser, and its
// JSON API, on the session that start-up made.
#pragma once

#include "Output.h"
#include "Session.h"

// False when this build has no server (its HTTP or JSON library was missing).
bool serveAvailable();

// Serves on s.opts.listenHost:listenPort until SIGINT or SIGTERM (main then
// names the schemes with unsaved changes, as after any run).
int runServe(Session& s, Console& console);
