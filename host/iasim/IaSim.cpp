// The simulated image-adjust layer (ia_ioctrl_v2) and its test controls.
#include "IaSim.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace {

// serveGet clears and fills this many bytes whatever the text's length, so the caller's buffer
// must hold them all.
const int kVersionLen = 50;
const int kCmdHeatStatus = 1606;
const int kCmdVersion = 2496;
const int kCmdIrLedInfo = 178;

// The state behind every ioctl and test control, one for the whole process. Only values are kept
// by channel; failures, ranges and exec statuses are kept by command and so apply to all channels
// alike.
struct Layer {
    std::mutex mutex;
    std::map<std::pair<int, int>, int> failures;             // (cmd, opt) -> code
    std::map<std::pair<int, int>, std::vector<s32>> values;  // (channel, cmd) -> words
    std::map<int, ia_dynamic_params_attr_st> ranges;
    std::map<int, int> execStatus;
    ia_dynamic_cmd_list_st dynamicCmds{};
    int sensorCheckResult = 0;
    std::string versionText;
    std::deque<iasim::Call> calls;
    size_t callLimit = 0;  // 0: no limit
    // When set, a get with an injected failure still fills the caller's buffer, besides returning
    // the failure code.
    bool failedGetWrites = false;
    // Raised under the mutex by changes to ranges, dynamic commands or failures, and atomic so
    // that rangesRevision can read it without the mutex. A reader that kept an earlier number can
    // tell that its ranges may be stale.
    std::atomic<unsigned long long> rangesRevision{0};
    bool changed = false;  // a value changed in the current call

    // The revision counts on instead of going back to 0, so a number read before the reset does
    // not match afterwards. The changed flag is left alone, because reset sets it just before
    // calling this.
    void clear() {
        ++rangesRevision;
        failedGetWrites = false;
        failures.clear();
        values.clear();
        ranges.clear();
        execStatus.clear();
        dynamicCmds = ia_dynamic_cmd_list_st{};
        sensorCheckResult = 0;
        versionText.clear();
        calls.clear();
        callLimit = 0;
    }
};

Layer& layer() {
    static Layer l;
    return l;
}

// Who hears of changes; held while they are called, so that removal waits for a running call.
struct Listeners {
    std::mutex mutex;
    std::map<int, std::function<void()>> byId;
    // Ids start at 1 and are not reused after a removal.
    int lastId = 0;
};

Listeners& listeners() {
    static Listeners l;
    return l;
}

// Runs each listener on the thread that made the change, with the listener mutex held but the
// layer's released. A listener may therefore read values, but must not add or remove listeners or
// change a value: each would lock this mutex a second time on the same thread.
void tellListeners() {
    Listeners& ls = listeners();
    std::lock_guard<std::mutex> lock(ls.mutex);
    for (auto& [id, listener] : ls.byId) listener();
}

// Runs f on the state with its mutex held; then tells the listeners when f changed a value.
template <class F>
auto withLayer(F f) -> decltype(f(std::declval<Layer&>())) {
    Layer& st = layer();
    std::unique_lock<std::mutex> lock(st.mutex);
    st.changed = false;
    // The destructor runs once f's result is built, also when f throws. It copies the flag before
    // unlocking, since another thread may reset it right after, and unlocks before telling, since
    // listeners may call back into the layer. Being a destructor, it must not let an exception
    // out: a listener that throws ends the program.
    struct Tell {
        Layer& st;
        std::unique_lock<std::mutex>& lock;
        ~Tell() {
            const bool changed = st.changed;
            lock.unlock();
            if (changed)
                tellListeners();
        }
    } tell{st, lock};
    return f(st);
}

// Words in the record of a set or get; 0 for records passed through unread.
size_t recordWords(int cmd) {
    switch (cmd) {
        case 145:
        case 146:
        case 154:
            return sizeof(dn_thr_st) / sizeof(s32);
        case 149:
        case 150:
        case 151:
        case 152:
            return sizeof(dn_time_st) / sizeof(s32);
        case IA_CMD_SENSOR_CHECK:
            return sizeof(ia_sensor_check_st) / sizeof(s32);
        case kCmdIrLedInfo:
            return 0;
        default:
            return 1;
    }
}

std::vector<s32> readWords(const void* data, size_t count) {
    std::vector<s32> words(count);
    if (count > 0) {
        std::memcpy(words.data(), data, count * sizeof(s32));
    }
    return words;
}

void writeWords(void* data, const std::vector<s32>& words) {
    if (!words.empty()) {
        std::memcpy(data, words.data(), words.size() * sizeof(s32));
    }
}

// The allowed item nearest to value (the first of two at equal distance).
s32 nearestItem(const ia_dynamic_params_attr_st& range, s32 value) {
    const u32 count = std::min<u32>(range.items_cnt, IA_DYNAMIC_ITEM_MAX);
    // Takes item[0] without looking at the count; the caller makes sure that there is at least one
    // item.
    s32 best = range.item[0];
    // In 64 bits, because the distance between two far apart s32 values does not fit in 32.
    long long bestDist = std::llabs(static_cast<long long>(value) - best);
    for (u32 i = 1; i < count; ++i) {
        const long long dist = std::llabs(static_cast<long long>(value) - range.item[i]);
        // Strictly less, so that a tie keeps the earlier item: for items 10 and 20, value 15 is 5
        // away from both and becomes 10.
        if (dist < bestDist) {
            best = range.item[i];
            bestDist = dist;
        }
    }
    return best;
}

int serveSet(Layer& l, int channel, int cmd, void* data, iasim::Call& call) {
    const size_t n = recordWords(cmd);
    call.words = readWords(data, n);
    // A sensor check is logged but not held, as its get answers from sensorCheckResult. Records of
    // 0 words have nothing to hold.
    if (n > 0 && cmd != IA_CMD_SENSOR_CHECK) {
        std::vector<s32>& held = l.values[{channel, cmd}];
        // A first set finds a new, empty entry, which differs from the words given, so it counts
        // as a change even when the value is 0. Repeating the same set does not.
        if (held != call.words) {
            held = call.words;
            l.changed = true;
        }
    }
    return 0;
}

int serveGet(Layer& l, int channel, int cmd, void* data, iasim::Call& call) {
    auto stored = l.values.find({channel, cmd});
    if (cmd == IA_CMD_DYNAMIC_PARAMS_CMDS_GET) {
        std::memcpy(data, &l.dynamicCmds, sizeof(l.dynamicCmds));
        call.words = readWords(data, sizeof(l.dynamicCmds) / sizeof(s32));
    } else if (cmd == IA_CMD_SENSOR_CHECK) {
        // Only the result is written; the other fields stay as the caller filled them and are
        // logged that way.
        static_cast<ia_sensor_check_st*>(data)->result = l.sensorCheckResult;
        call.words = readWords(data, recordWords(cmd));
    } else if (cmd == kCmdVersion) {
        char* out = static_cast<char*>(data);
        std::memset(out, 0, kVersionLen);
        // A fixed field, full without a terminating zero when the text fills it: the
        // library must cope with that.
        std::memcpy(out, l.versionText.data(),  // NOLINT(bugprone-not-null-terminated-result)
                    std::min<size_t>(l.versionText.size(), kVersionLen));
    } else if (cmd == kCmdHeatStatus) {
        // This get writes one byte, not a word, so a caller may pass a one-byte flag. Any nonzero
        // stored value reads as 1.
        const bool on = stored != l.values.end() && !stored->second.empty() && stored->second[0] != 0;
        *static_cast<unsigned char*>(data) = on ? 1 : 0;
        call.words = {on ? 1 : 0};
    } else {
        // A value that was not set reads as zeros with success. The copy is bounded on both sides:
        // for a record of 0 words nothing is written, even if setValue stored one.
        std::vector<s32> words(recordWords(cmd), 0);
        if (stored != l.values.end()) {
            std::copy_n(stored->second.begin(), std::min(words.size(), stored->second.size()), words.begin());
        }
        writeWords(data, words);
        call.words = words;
    }
    return 0;
}

}  // namespace

// Serves one call under the layer's mutex. A null pointer is refused first, then an injected
// failure wins over normal service. Each of these outcomes is logged, so tests can also see the
// calls that failed.
extern "C" int ia_ioctrl_v2(int channel, ia_cmd_e cmd_e, int option, void* data) {
    const int cmd = static_cast<int>(cmd_e);
    return withLayer([&](Layer& l) {
        iasim::Call call{channel, cmd, option, {}};
        int rc = 0;
        // Keyed by command and option, so a command's get can fail while its set still works.
        auto failure = l.failures.find({cmd, option});
        if (data == nullptr) {
            rc = -1;
        } else if (failure != l.failures.end()) {
            rc = failure->second;
            if (option == IA_CMD_OPT_SET || option == IA_CMD_OPT_CORRECT_PARAM) {
                // A failed set or correction logs the words offered but stores and corrects
                // nothing.
                call.words = readWords(data, option == IA_CMD_OPT_SET ? recordWords(cmd) : 1);
            } else if (option == IA_CMD_OPT_GET && l.failedGetWrites) {
                // The result of serveGet is ignored so that the injected code is still what the
                // caller gets.
                serveGet(l, channel, cmd, data, call);
            }
        } else {
            switch (option) {
                case IA_CMD_OPT_SET:
                    rc = serveSet(l, channel, cmd, data, call);
                    break;
                case IA_CMD_OPT_GET:
                    rc = serveGet(l, channel, cmd, data, call);
                    break;
                case IA_CMD_OPT_GET_PARAM_RNAGE: {
                    auto it = l.ranges.find(cmd);
                    // A command without a range answers success with an all-zero record: type 0,
                    // no items.
                    ia_dynamic_params_attr_st record{};
                    if (it != l.ranges.end()) {
                        record = it->second;
                    }
                    std::memcpy(data, &record, sizeof(record));
                    // Logs the first five words and one for each item in use, not the whole array:
                    // three items give 8 words.
                    call.words = readWords(data, 5 + std::min<u32>(record.items_cnt, IA_DYNAMIC_ITEM_MAX));
                    break;
                }
                case IA_CMD_OPT_CORRECT_PARAM: {
                    s32* value = static_cast<s32*>(data);
                    auto it = l.ranges.find(cmd);
                    // With no range or no items the value goes back unchanged, still with success.
                    if (it != l.ranges.end() && it->second.items_cnt > 0) {
                        *value = nearestItem(it->second, *value);
                    }
                    call.words = {*value};
                    break;
                }
                case IA_CMD_OPT_GET_EXEC_STATUS: {
                    auto it = l.execStatus.find(cmd);
                    const s32 status = it != l.execStatus.end() ? it->second : 0;
                    *static_cast<s32*>(data) = status;
                    call.words = {status};
                    break;
                }
                default:
                    rc = -1;
                    break;
            }
        }
        l.calls.push_back(std::move(call));
        // One removal is enough, since each call adds one entry and setCallLogLimit trims the log
        // when the limit is lowered.
        if (l.callLimit != 0 && l.calls.size() > l.callLimit) {
            l.calls.pop_front();
        }
        return rc;
    });
}

namespace iasim {

void reset() {
    withLayer([&](Layer& l) {
        // Must come before clear, which empties the values. Listeners hear of a reset only if
        // there was something to lose; they stay registered through it.
        l.changed = !l.values.empty();
        l.clear();
    });
}

int addChangeListener(std::function<void()> listener) {
    Listeners& ls = listeners();
    std::lock_guard<std::mutex> lock(ls.mutex);
    ls.byId.emplace(++ls.lastId, std::move(listener));
    return ls.lastId;
}

// Waits for a running round of listeners, so once it returns the listener is neither running nor
// called again, and what it refers to may be destroyed.
void removeChangeListener(int id) {
    Listeners& ls = listeners();
    std::lock_guard<std::mutex> lock(ls.mutex);
    ls.byId.erase(id);
}

void setFailure(int cmd, int opt, int code) {
    withLayer([&](Layer& l) {
        // An injected failure changes what a range query answers, so it counts as a new revision
        // too.
        ++l.rangesRevision;
        if (code == 0) {
            l.failures.erase({cmd, opt});
        } else {
            l.failures[{cmd, opt}] = code;
        }
    });
}

void setFailedGetWrites(bool writes) {
    withLayer([&](Layer& l) {
        ++l.rangesRevision;
        l.failedGetWrites = writes;
    });
}

void clearFailures() {
    withLayer([&](Layer& l) {
        ++l.rangesRevision;
        l.failures.clear();
    });
}

void setDynamicCmds(const std::vector<u32>& cmds) {
    withLayer([&](Layer& l) {
        ++l.rangesRevision;
        // Starts from an empty list, so no command of a longer earlier list remains behind the new
        // count.
        l.dynamicCmds = ia_dynamic_cmd_list_st{};
        const size_t n = std::min<size_t>(cmds.size(), IA_DYNAMIC_CMD_MAX);
        l.dynamicCmds.cmd_cnt = static_cast<u32>(n);
        std::copy_n(cmds.begin(), n, l.dynamicCmds.cmd_list);
    });
}

void setRange(int cmd, const ia_dynamic_params_attr_st& record) {
    withLayer([&](Layer& l) {
        ++l.rangesRevision;
        // Kept as given, even with an items_cnt beyond the array; the places that read the items
        // bound it.
        l.ranges[cmd] = record;
    });
}

unsigned long long rangesRevision() {
    return layer().rangesRevision.load();
}

void setRangeList(int cmd, int def, const std::vector<int>& items) {
    ia_dynamic_params_attr_st record{};
    record.type = 0;
    record.default_val = def;
    const size_t n = std::min<size_t>(items.size(), IA_DYNAMIC_ITEM_MAX);
    record.items_cnt = static_cast<u32>(n);
    std::copy_n(items.begin(), n, record.item);
    // The bounds are the first and last item, so the list should be ascending: 1, 2, 5 gives 1 to
    // 5. For an empty list both stay 0.
    if (n > 0) {
        record.min_val = record.item[0];
        record.max_val = record.item[n - 1];
    }
    setRange(cmd, record);
}

// Changes the first word only and keeps the rest of a longer record. Listeners are told for a new
// entry or a different value, not for a repeat.
void setValue(int channel, int cmd, int value) {
    withLayer([&](Layer& l) {
        std::vector<s32>& words = l.values[{channel, cmd}];
        if (words.empty()) {
            // At least one word, so that words[0] exists even for a command whose record counts 0
            // words.
            words.assign(std::max<size_t>(recordWords(cmd), 1), 0);
            l.changed = true;
        }
        l.changed = l.changed || words[0] != value;
        words[0] = value;
    });
}

bool getValue(int channel, int cmd, int& value) {
    return withLayer([&](Layer& l) {
        auto it = l.values.find({channel, cmd});
        if (it == l.values.end() || it->second.empty()) {
            return false;
        }
        value = it->second[0];
        return true;
    });
}

std::map<int, std::vector<s32>> valuesOf(int channel) {
    return withLayer([&](Layer& l) {
        std::map<int, std::vector<s32>> out;
        // The map is ordered by channel, then command, so starting from INT_MIN finds the
        // channel's first entry and the loop can stop at the next channel.
        for (auto it = l.values.lower_bound({channel, INT_MIN});
             it != l.values.end() && it->first.first == channel; ++it) {
            out.emplace(it->first.second, it->second);
        }
        return out;
    });
}

void setDayNight(int channel, int state) {
    setValue(channel, IA_CMD_DN_STATE, state);
}

void setSensorCheckResult(int value) {
    // Does not mark a change, so listeners are not told; the same holds for exec statuses and the
    // version text.
    withLayer([&](Layer& l) { l.sensorCheckResult = value; });
}

void setExecStatus(int cmd, int status) {
    withLayer([&](Layer& l) { l.execStatus[cmd] = status; });
}

void setVersionText(const std::string& text) {
    withLayer([&](Layer& l) { l.versionText = text.substr(0, kVersionLen); });
}

std::vector<Call> calls() {
    // A copy taken under the mutex, so the caller can walk it while other threads go on logging.
    return withLayer([&](Layer& l) { return std::vector<Call>(l.calls.begin(), l.calls.end()); });
}

void setCallLogLimit(size_t n) {
    withLayer([&](Layer& l) {
        l.callLimit = n;
        while (n != 0 && l.calls.size() > n) {
            l.calls.pop_front();
        }
    });
}

void clearCalls() {
    // The storage goes too, so that a long run can measure its own memory.
    withLayer([&](Layer& l) { std::deque<Call>().swap(l.calls); });
}

std::vector<Call> callsOf(int cmd) {
    std::vector<Call> out;
    // The entries moved from here belong to the copy that calls() returned; the log itself stays
    // whole.
    for (Call& c : calls()) {
        if (c.cmd == cmd)
            out.push_back(std::move(c));
    }
    return out;
}

std::vector<Call> callsOf(int cmd, int opt) {
    std::vector<Call> out;
    for (Call& c : calls()) {
        if (c.cmd == cmd && c.opt == opt)
            out.push_back(std::move(c));
    }
    return out;
}

}  // namespace iasim
