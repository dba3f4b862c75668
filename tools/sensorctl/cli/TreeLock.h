// One writer per device tree: an advisory lock (flock) on "tmp/sensorctl.lock"
// under the tree, holding the PID of the run that has it. A run that may write
// the tree (the prompt, serve, the tour, a script with flush, reset, import or
// debug N) takes it or is refused; a run whose commands only read the tree
// goes on beside the holder with a note.
#pragma once

#include <string>
#include <vector>

#include "Commands.h"

class TreeLock {
  public:
    TreeLock() = default;
    ~TreeLock();
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;

    // Takes the lock of `root` for a writer. False when another process holds
    // it, with `holder` its PID (0 when it cannot be read) and `err` set when
    // the lock file cannot be opened at all.
    bool take(const std::string& root, long& holder, std::string& err);

  private:
    int m_fd = -1;
};

// True when none of the commands writes the device tree.
bool onlyReadsTree(const std::vector<Words>& commands);
