// The event service's pull points: what changed on the channels (day/night,
// the IR-cut filter, scheme switches with their cause, settings), queued for
// each subscription; subscriptions are bounded in number, queue and life.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Session.h"

class Events {
  public:
    using Clock = std::chrono::system_clock;

    struct Item {
        std::string name;
        std::string value;
    };
    struct Message {
        Clock::time_point time;
        std::string topic;      // "tns1:VideoSource/DayNight"
        const char* operation;  // "Initialized", "Changed" or "" (no property)
        int channel;
        std::vector<Item> data;
    };

    static const size_t kMaxSubscriptions = 8;
    static const size_t kMaxQueue = 256;
    static constexpr std::chrono::seconds kMaxLife{3600};

    // Looks at the channels (session lock held) and queues what changed
    // since the last look; drops expired subscriptions.
    void poll(Session& s);
    // A cause for the next scheme switch of a channel seen ("Forced").
    void noteForced(int channel);

    // A new subscription ending at `until`; its id, or 0 when there are
    // too many. It starts with the current state of every property.
    unsigned create(Clock::time_point until);
    bool exists(unsigned id);
    Clock::time_point termination(unsigned id);
    bool renew(unsigned id, Clock::time_point until);
    bool remove(unsigned id);
    // Queues the current state of every property again.
    bool synchronize(unsigned id);
    // Waits up to `wait` for messages (or the stop), takes up to `limit`.
    bool pull(unsigned id, std::chrono::milliseconds wait, size_t limit, std::vector<Message>& out);
    void stop();

    // The topics with their message descriptions, for GetEventProperties.
    struct Topic {
        const char* path;  // below tns1:
        bool property;
        std::vector<std::pair<const char*, const char*>> data;  // name, type
    };
    static const std::vector<Topic>& topics();

  private:
    struct Channel {
        bool known = false;
        int scheme = -1;
        int night = -1;
        std::string irCut;
        std::map<unsigned, int> values;
        bool forced = false;
    };
    struct Subscription {
        Clock::time_point until;
        std::vector<Message> queue;
    };
    struct Look;
    // What the channel shows now (session lock held; makes it the session's channel).
    static Look look(Session& s, int ch);
    // Queues in `out` what changed since the last look, and keeps this one (m_mutex held).
    void compare(int ch, Look& l, Clock::time_point now, std::vector<Message>& out);
    void push(const Message& m);
    std::vector<Message> properties() const;
    void expire();

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<int, Channel> m_channels;
    std::map<unsigned, Subscription> m_subs;
    unsigned m_next = 0;
    bool m_stopped = false;
};
