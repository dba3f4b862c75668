// Focus moves of the imaging service: a target position set as the page
// sets it (stored in the scheme, applied to the lens), and continuous moves
// stepped by the service's watcher until Stop or the end of the range.
#pragma once

#include <chrono>
#include <map>
#include <mutex>

#include "Session.h"

class Lens {
  public:
    // Positions per second at speed 1.
    static const int kFullSpeed = 2000;

    // Sets the focus position of a channel within the page's range
    // [low, high]; false with the library's reason.
    static bool moveTo(Session& s, int ch, double position, double low, double high, std::string& why);

    void startContinuous(int ch, double speed, double low, double high);
    void stop(int ch);
    bool moving(int ch);
    // Advances the continuous moves (session lock held).
    void tick(Session& s);

  private:
    using Clock = std::chrono::steady_clock;
    struct Move {
        double speed;
        double low;
        double high;
        double position;  // -1 until the first step reads it
        Clock::time_point last;
    };
    std::mutex m_mutex;
    std::map<int, Move> m_moves;
};
