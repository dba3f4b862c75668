// What a state means for the picture: the settings the pipeline works with,
// worked out once per state.
#pragma once

#include <array>

#include "Picture.h"
#include "Scene.h"

namespace picsim {

struct Geometry {
    int width = 0;  // the sensor's frame, before corridor view
    int height = 0;
    bool thermal = false;
    bool corridor = false;
    bool mirror = false;
    bool flip = false;
    float zoom = 1;
    float cropU = 0;  // capture offset, scene units
    float cropV = 0;
    bool operator==(const Geometry& o) const;
    // Scene coordinates of a pixel centre of the sensor's frame, and back.
    void toScene(float x, float y, float& u, float& v) const;
    void toPixel(float u, float v, float& x, float& y) const;
};

struct Settings {
    Geometry geo;
    int fps = 25;
    bool freeze = false;

    // Light and exposure (visible).
    bool dark = false;      // the scene is at night
    bool irCutOut = false;  // the camera's night mode: no infrared-cut filter, monochrome
    std::array<std::array<float, 3>, kRegionCount> light{};  // visible light per region
    std::array<float, kRegionCount> infrared{};              // infrared light per region
    std::array<float, kRegionCount> haze{};                  // transmission per region
    std::array<float, kRegionCount> airlight{};
    std::array<float, kRegionCount> blur{};  // defocus radius per region at 1280 pixels
    float exposure = 1;                      // signal per unit of radiance
    float shutter = 0.02f;                   // seconds
    float gain = 1;                          // linear
    float saturationLevel = 1;               // sensor full well (true WDR raises it)
    std::array<float, 3> wb{1, 1, 1};

    // Tone.
    float wdr = 0;  // 0..1
    bool trueWdr = false;
    float hlc = 0;
    float defog = 0;
    int gamma = 1;
    float contrast = 1;
    float brightness = 0;
    float saturation = 1;
    float sharpen = 0;  // -1 (softer) .. 2
    float nr2d = 0;
    float nr3d = 0;
    float noise = 1;  // noise sigma in 8-bit steps

    // Thermal.
    int palette = 0;
    bool colourBar = false;
    float detail = 0;
    int fusion = 0;
    float fusionShift = 0;
    float insetW = 0.4f, insetH = 0.4f, insetV = 0;
};

Settings resolve(const State& s, int width, int height);

}  // namespace picsim
