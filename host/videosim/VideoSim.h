// Simulated video stream module.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "HostServices.h"

class SimVideoStreamModule : public VideoStreamModule {
  public:
    struct Notify {
        int channel;
        int command;
        int value;
    };

    SimVideoStreamModule();
    ~SimVideoStreamModule() override;

    int getAVStreamParams(std::vector<AVStreamParam>& streams) const override;
    int notifySensorCommand(int channel, int command, int value) const override;
    int getLimitedFramesWDRModeParam(int channel, LimitedFramesWDRModeParam& param) const override;
    bool isBusy() const override;

    // Controls
    void setResult(int command, int result);  // result of notifySensorCommand for command
    void clearResults();
    void setBusyCount(int count);  // isBusy answers true this many times
    void setStreams(const std::vector<AVStreamParam>& streams);
    void setLimitedFrames(int modeId, int limitWdr, int ldcSupport, int ldcSwitch);

    std::vector<Notify> notifications() const;
    // The last value of each command the module was told for a channel.
    std::map<int, int> lastValues(int channel) const;
    // Calls `listener` after each notification that changes one of those
    // values, with the module's lock held (the listener must not call the
    // module). Returns an id for removeChangeListener, which returns once no
    // call of that listener is running.
    int addChangeListener(std::function<void()> listener);
    void removeChangeListener(int id);
    void clearNotifications();
    int busyQueries() const;
    int limitedFramesChannel() const;

  private:
    mutable std::mutex m_mutex;
    std::map<int, int> m_results;
    mutable int m_nBusyLeft;
    mutable int m_nBusyQueries;
    std::vector<AVStreamParam> m_streams;
    LimitedFramesWDRModeParam m_limited;
    mutable int m_nLimitedChannel;
    mutable std::vector<Notify> m_notifications;
    mutable std::map<std::pair<int, int>, int> m_last;  // (channel, command) -> value
    std::map<int, std::function<void()>> m_listeners;
    int m_lastListener = 0;
};
