// The simulated video stream module: logs notifications, answers busy on demand.
#include "VideoSim.h"

#include <climits>

// Plays the part of a video stream module: it records the sensor commands it is told about and
// answers queries with values set beforehand. One mutex guards all the state, and streams,
// notifications and last values are handed out as copies, so callers can read them without the
// lock. Change listeners run inside notifySensorCommand.
SimVideoStreamModule::SimVideoStreamModule() : m_nBusyLeft(0), m_nBusyQueries(0), m_nLimitedChannel(-1) {}

SimVideoStreamModule::~SimVideoStreamModule() {}

int SimVideoStreamModule::getAVStreamParams(std::vector<AVStreamParam>& streams) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    streams = m_streams;
    return 0;
}

// Every call is logged, but listeners run only when the value is new or changed for that channel
// and command: sending the same value twice gives two log entries and one round of calls.
// Listeners run with the mutex held, so they must not call back into this object.
int SimVideoStreamModule::notifySensorCommand(int channel, int command, int value) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notifications.push_back(Notify{channel, command, value});
    const auto [last, added] = m_last.emplace(std::make_pair(channel, command), value);
    if (added || last->second != value) {
        last->second = value;
        for (auto& [id, listener] : m_listeners) listener();
    }
    auto it = m_results.find(command);
    return it != m_results.end() ? it->second : 0;
}

int SimVideoStreamModule::getLimitedFramesWDRModeParam(int channel, LimitedFramesWDRModeParam& param) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The channel is only remembered; the same parameters go to all channels.
    m_nLimitedChannel = channel;
    param = m_limited;
    return 0;
}

bool SimVideoStreamModule::isBusy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nBusyQueries;
    // After setBusyCount(2) the answers are true, true, then false, and the query count reaches 3.
    if (m_nBusyLeft > 0) {
        --m_nBusyLeft;
        return true;
    }
    return false;
}

void SimVideoStreamModule::setResult(int command, int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results[command] = result;
}

void SimVideoStreamModule::clearResults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results.clear();
}

void SimVideoStreamModule::setBusyCount(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nBusyLeft = count;
    m_nBusyQueries = 0;
}

void SimVideoStreamModule::setStreams(const std::vector<AVStreamParam>& streams) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams = streams;
}

void SimVideoStreamModule::setLimitedFrames(int modeId, int limitWdr, int ldcSupport, int ldcSwitch) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limited.set(modeId, limitWdr, ldcSupport, ldcSwitch);
}

std::vector<SimVideoStreamModule::Notify> SimVideoStreamModule::notifications() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notifications;
}

std::map<int, int> SimVideoStreamModule::lastValues(int channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<int, int> out;
    // INT_MIN sorts before any other command, so the search lands on the channel's first entry.
    for (auto it = m_last.lower_bound({channel, INT_MIN}); it != m_last.end() && it->first.first == channel;
         ++it) {
        out.emplace(it->first.second, it->second);
    }
    return out;
}

int SimVideoStreamModule::addChangeListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.emplace(++m_lastListener, std::move(listener));
    return m_lastListener;
}

// Waits for a running round of listener calls, as that holds the mutex.
void SimVideoStreamModule::removeChangeListener(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.erase(id);
}

// The last values stay, so repeating an old value afterwards still calls no listener.
void SimVideoStreamModule::clearNotifications() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Notify>().swap(m_notifications);  // storage too
}

int SimVideoStreamModule::busyQueries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nBusyQueries;
}

int SimVideoStreamModule::limitedFramesChannel() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nLimitedChannel;
}
