// The simulated image pipeline: frames of a built-in scene rendered from what
// the simulated image-adjust layer, the video stream module and the lens hold
// for a channel, with the simulation's day/night and clock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class SimVideoStreamModule;

namespace picsim {

// An 8-bit RGB picture, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3

    const uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// What a frame is rendered from. The maps hold command numbers of the layer
// and of the video stream module; a command missing from them has its usual
// default.
struct State {
    std::map<int, std::vector<int32_t>> layer;  // command -> the words the layer holds
    std::map<int, int> video;                   // command -> last value the video module was told
    bool thermal = false;                       // the thermal sensor of a two-sensor device
    int label = 1;                              // channel number shown on the picture
    int hour = 12;                              // the device clock
    int minute = 0;
    // The visible sensor of a two-sensor device, for the fusion of the thermal channel.
    std::shared_ptr<const State> visible;

    // The first word the layer holds for a command, else `def`.
    int value(int cmd, int def) const;
    // The value the video module was last told for a command, else `def`.
    int videoValue(int cmd, int def) const;
    bool operator==(const State& o) const;
    bool operator!=(const State& o) const { return !(*this == o); }
};

// The state of one channel as the stand-ins hold it now: the layer's values
// of `iaChannel`, the video module's of `videoChannel` (may be null), the
// device clock.
State capture(int iaChannel, const SimVideoStreamModule* video, int videoChannel, bool thermal, int label);

// Puts a key's value where the library delivers it: the layer under the
// key's command, or the video stream module for the keys that reach only it
// (fusion, and the palette and colour bar of the thermal sensor). For tests
// and pictures made without a controller.
void setKey(State& s, unsigned key, int value);

// Frames per second of the sensor (the layer's sensor frame rate, 25 unless set).
int frameRate(const State& s);
// Width and height of a frame rendered at width x height (corridor view swaps them).
void frameSize(const State& s, int width, int height, int& outWidth, int& outHeight);

// Renders frames of one channel. Frame n of a state is the same picture
// every time (its noise is seeded by n), except under freeze, which holds the
// frame in force when it began. What does not change from frame to frame is
// kept between calls, so a run of frames of one state costs the moving parts
// only. What a change of state renders again is shared out in strips to
// `threads` threads, the caller's among them (0: one per core the process
// may run on, at most four); the picture is the same whatever their number.
// Not thread-safe: one caller at a time.
class Renderer {
  public:
    explicit Renderer(int threads = 0);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Frame n of the state at width x height (2 to 4096 each; corridor view
    // swaps them). The picture stays valid until the next call.
    const Image& render(const State& s, uint64_t n, int width, int height);
    // Bytes held for the pictures kept between calls.
    size_t memoryBytes() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// JPEG (libjpeg-turbo) and PNG encodings; false with `error` set on failure.
bool encodeJpeg(const Image& img, int quality, std::vector<uint8_t>& out, std::string& error);
bool encodePng(const Image& img, std::vector<uint8_t>& out, std::string& error);
// Writes the picture as JPEG (.jpg, .jpeg) or PNG (.png) by the file's extension.
bool writeImage(const Image& img, const std::string& path, std::string& error);
// True when the path names a picture file writeImage knows.
bool knownImageExtension(const std::string& path);

// What each key of the settings page does to the picture ("" effect: not rendered, with why).
struct KeyEffect {
    unsigned key;
    const char* effect;  // the effect, or why there is none
    bool rendered;
};
const std::vector<KeyEffect>& keyEffects();

}  // namespace picsim
