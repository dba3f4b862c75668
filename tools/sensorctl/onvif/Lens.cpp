/*
 * Writes focus positions to the session, at once or step by step. A continuous move waits in a map
 * by channel; each tick turns the elapsed time into a new position and sends it through moveTo,
 * until a write fails or the range ends. The mutex guards the map alone, so moveTo can run while
 * tick holds it.
 */
#include "Lens.h"

#include <cmath>

bool Lens::moveTo(Session& s, int ch, double position, double low, double high, std::string& why) {
    const int target = static_cast<int>(std::lround(std::max(low, std::min(high, position))));
    int current = 0;
    // Slow steps that round to the position already set cost no write.
    if (s.ctl(ch).getParameter(static_cast<int>(KEY_MF_POSITION), current) && current == target) {
        return true;
    }
    return s.setValue(ch, KEY_MF_POSITION, target, false, why) == 0;
}

void Lens::startContinuous(int ch, double speed, double low, double high) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (speed == 0) {
        m_moves.erase(ch);
        return;
    }
    m_moves[ch] = {speed, low, high, -1, Clock::now()};
}

void Lens::stop(int ch) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_moves.erase(ch);
}

bool Lens::moving(int ch) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_moves.count(ch) != 0;
}

void Lens::tick(Session& s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    for (auto it = m_moves.begin(); it != m_moves.end();) {
        Move& m = it->second;
        const int ch = it->first;
        if (m.position < 0) {
            int current = 0;
            s.ctl(ch).getParameter(static_cast<int>(KEY_MF_POSITION), current);
            m.position = current;
        }
        const double dt = std::chrono::duration<double>(now - m.last).count();
        m.last = now;
        // Kept unrounded, so steps below one position add up; speed 0.5 for 0.1 s adds 100.
        m.position = std::max(m.low, std::min(m.high, m.position + m.speed * kFullSpeed * dt));
        std::string why;
        const bool ok = moveTo(s, ch, m.position, m.low, m.high, why);
        const bool atEnd = m.position <= m.low || m.position >= m.high;
        it = !ok || atEnd ? m_moves.erase(it) : std::next(it);
    }
}
