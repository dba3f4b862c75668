// Control interface of the simulated image-adjust layer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ia_interface.h"

namespace iasim {

// One call of ia_ioctrl_v2 as seen by the layer.
struct Call {
    int channel;
    int cmd;
    int opt;
    std::vector<s32> words;  // the value or record passed in (set), or written out (get)
};

// Clears values, failures, ranges, the call log and every setting below.
void reset();

// Makes (cmd, opt) return `code`; code 0 removes the failure.
void setFailure(int cmd, int opt, int code);
void clearFailures();
// A failing get (option 1) still writes what it would have (off after reset()).
void setFailedGetWrites(bool writes);

// Command list served by 4112 and the range record served by option 2.
void setDynamicCmds(const std::vector<u32>& cmds);
void setRange(int cmd, const ia_dynamic_params_attr_st& record);
// Convenience: a list range with default and allowed values.
void setRangeList(int cmd, int def, const std::vector<int>& items);
// A number that changes with everything above that can change what the layer
// answers for the command list and the range records (the failures and
// reset() too); read without waiting.
unsigned long long rangesRevision();

// Value returned by a get of (channel, cmd); sets store values the same way.
void setValue(int channel, int cmd, int value);
bool getValue(int channel, int cmd, int& value);
// Every value held for a channel: command -> the words last set (or given by setValue).
std::map<int, std::vector<s32>> valuesOf(int channel);

// Calls `listener` after each call that changes a value the layer holds
// (a set with other words, setValue, reset), outside the layer's lock; the
// listener must not call the layer. Returns an id for removeChangeListener,
// which returns once no call of that listener is running.
int addChangeListener(std::function<void()> listener);
void removeChangeListener(int id);

// Day/night state read by command 153 (0 day, non-zero night).
void setDayNight(int channel, int state);
// Fourth word written by command 2816 with option get.
void setSensorCheckResult(int value);
// Status written by option 4 for cmd.
void setExecStatus(int cmd, int status);
// Text written by command 2496 (up to 50 bytes, not terminated when 50 long).
void setVersionText(const std::string& text);

// The call log, in order.
std::vector<Call> calls();
// The log keeps the last `calls` calls only; 0 (the default) keeps every call.
void setCallLogLimit(size_t calls);
void clearCalls();
// Calls of one command (any option) or of one command and option.
std::vector<Call> callsOf(int cmd);
std::vector<Call> callsOf(int cmd, int opt);

}  // namespace iasim
