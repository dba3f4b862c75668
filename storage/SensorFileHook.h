// Internal to the library and its tests: a callback between the steps of a
// whole-file replacement. Not exported from the shared library.
#pragma once

// Called with "create", "write", "sync", "close", "rename", "dirsync" before each
// step and "done" after the last, with the name of the file being replaced.
// Null (the default): nothing is called.
extern void (*g_sensorFileStepHook)(const char* step, const char* fileName);
