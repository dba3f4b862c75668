// Helpers shared by the command handlers.
#pragma once

#include <string>

#include "Commands.h"
#include "Keys.h"
#include "Operations.h"

// A key given by number, table name or short name; unknown ones throw.
unsigned resolveKey(Session& s, const std::string& word);
// A value: a number, or the name of one of the key's options in the style.
int resolveValue(Session& s, unsigned key, const std::string& word);
// A plain number argument.
int numberArg(const std::string& what, const std::string& word);
long long rangedArg(const std::string& what, const std::string& word, long long low, long long high);

// Removes every `flag` from args; true when there was one.
bool takeFlag(Words& args, const char* flag);
void needArgs(const Words& args, size_t low, size_t high, const char* usage);
// Fails the command when a library call answered false.
void check(bool ok, const std::string& what);
// Fails the command with `words` and the reason when an operation was refused.
void failIfRefused(const op::Outcome& outcome, const std::string& words);

// Handlers, by group.
void cmdGet(Session&, const Words&, Reply&);
void cmdSet(Session&, const Words&, Reply&);
void cmdParams(Session&, const Words&, Reply&);
void cmdShow(Session&, const Words&, Reply&);
void cmdScheme(Session&, const Words&, Reply&);
void cmdMode(Session&, const Words&, Reply&);
void cmdFlush(Session&, const Words&, Reply&);
void cmdRestore(Session&, const Words&, Reply&);
void cmdLast(Session&, const Words&, Reply&);
void cmdReset(Session&, const Words&, Reply&);
void cmdRange(Session&, const Words&, Reply&);
void cmdCheck(Session&, const Words&, Reply&);

void cmdStyle(Session&, const Words&, Reply&);
void cmdZoom(Session&, const Words&, Reply&);
void cmdFocus(Session&, const Words&, Reply&);
void cmdIris(Session&, const Words&, Reply&);
void cmdShutter(Session&, const Words&, Reply&);
void cmdStatus(Session&, const Words&, Reply&);
void cmdKeys(Session&, const Words&, Reply&);
void cmdDevices(Session&, const Words&, Reply&);
void cmdFiles(Session&, const Words&, Reply&);
void cmdDump(Session&, const Words&, Reply&);
void cmdLog(Session&, const Words&, Reply&);

void cmdDiff(Session&, const Words&, Reply&);
void cmdList(Session&, const Words&, Reply&);
void cmdWatch(Session&, const Words&, Reply&);
void cmdExport(Session&, const Words&, Reply&);
void cmdImport(Session&, const Words&, Reply&);

void cmdSim(Session&, const Words&, Reply&);
void cmdWait(Session&, const Words&, Reply&);
void cmdChannel(Session&, const Words&, Reply&);
void cmdDebug(Session&, const Words&, Reply&);
void cmdSnapshot(Session&, const Words&, Reply&);
