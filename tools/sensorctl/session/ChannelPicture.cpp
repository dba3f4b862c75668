/*
 * Captures the picture state of a channel from the session's camera, video and thermal data, and
 * turns elapsed steady time into frame numbers.
 */
#include "ChannelPicture.h"

#include <memory>

#include "HostServices.h"

picsim::State channelPicture(const Session& s, int ch) {
    const int camera = s.cameraId(ch);
    // The video module hears the thermal double-sensor device as channel 1.
    const int videoChannel = s.deviceType == DeviceType::THERMAL_DOUBLE_SENSOR_DEVICE ? 1 : camera;
    picsim::State st = picsim::capture(camera - 1, &s.video, videoChannel, s.thermal(ch), ch);
    if (st.thermal) {
        st.visible = std::make_shared<const picsim::State>(picsim::capture(0, &s.video, 1, false, ch));
    }
    return st;
}

uint64_t FrameClock::frameAt(int fps) const {
    const auto elapsed = std::chrono::steady_clock::now() - m_start;
    // Multiplying before dividing keeps fractions of a second: at 25 fps, 100000 microseconds give
    // 2500000 / 1000000, so frame 2.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) *
           static_cast<uint64_t>(fps) / 1000000u;
}
