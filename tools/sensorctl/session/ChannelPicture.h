// The picture of a channel of the session: the simulated image pipeline's
// state for what the channel's layer, video module and lens hold now.
#pragma once

#include <chrono>
#include <cstdint>

#include "Picture.h"
#include "Session.h"

// The pipeline's state of a channel; a thermal channel of a two-sensor
// device carries its visible sensor's for the fusion.
picsim::State channelPicture(const Session& s, int ch);

// Frame numbers that follow the clock at the sensor's frame rate.
class FrameClock {
  public:
    uint64_t frameAt(int fps) const;

  private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The size streams and snapshots are rendered at.
const int kPictureWidth = 1280;
const int kPictureHeight = 720;
