// Start-up: the device tree a run works on (the state copy, a trial copy or a
// scratch copy), the checks that it is a device at all, and what the camera's
// application reads before it creates the controllers.
#pragma once

#include <string>

#include "DeviceRoot.h"
#include "Session.h"

// Fills root, runRoot, baseRoot, copyNote, deviceType, hardware model and
// code, module and schemeSum of the session from its options, and returns the
// number of channels to create. On failure returns 0 with `err` set and
// `status` the exit status (2 for bad usage). A scratch copy lives in
// `scratch` until that is destroyed.
int openDevice(Session& s, const std::string& stateDir, const std::string& demo, TempDir& scratch,
               std::string& err, int& status);

// Sets SENSOR_ROOT, then creates and initialises the controllers of channels 1..n.
void startControllers(Session& s, int n);
// uinit of every controller, then destroys them.
void stopControllers(Session& s);
