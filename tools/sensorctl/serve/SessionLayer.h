// Channel-addressed value checks, sets and unsaved-scheme tracking over a
// session, as the server uses them. Callers hold the session lock.
#pragma once

#include <map>
#include <set>
#include <string>

#include "Session.h"

class SessionLayer {
  public:
    explicit SessionLayer(Session& s) : m_s(s) {}

    // "" when the value fits the key's range or option list on the page
    // (keys without either take any value), else the reason.
    std::string valueProblem(int channel, unsigned key, long long value);
    // setParameter(key, value, true) on the channel after the check (skipped
    // when raw); the library's result, or -1 with `why` when the check failed.
    int setValue(int channel, unsigned key, int value, bool raw, std::string& why);
    // Schemes of the channel holding values that were set and not flushed.
    std::set<int> unsavedSchemes(int channel);

    // What the commands did to the channel's schemes.
    void flushed(int channel);
    void backToLast(int channel);
    void resetAll(int channel);

  private:
    int currentScheme(int channel);
    Session& m_s;
    std::map<int, std::set<int>> m_unsaved;
};
