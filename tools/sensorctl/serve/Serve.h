// sensorctl serve: the settings page of each channel in a browser, and its
// JSON API, on the session that start-up made.
#pragma once

#include <cstdio>
#include <functional>

#include "ServedFace.h"
#include "Session.h"

// False when this build has no server (its HTTP or JSON library was missing).
bool serveAvailable();

// Where the server prints its lines: the stream, and what makes the library's
// earlier lines come out first.
struct ServeOutput {
    FILE* out;
    std::function<void()> sync;
};

// Serves on s.opts.listenHost:listenPort until SIGINT or SIGTERM (main then
// names the schemes with unsaved changes, as after any run), with `face`
// (none: null) beside the page.
int runServe(Session& s, const ServeOutput& output, ServedFace* face);
