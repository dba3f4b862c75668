// The built-in scene, in scene coordinates u (left to right) and v (top to
// bottom), both 0..1 over a 16:9 view.
#pragma once

#include <cstdint>

namespace picsim {

// Parts of the visible scene; each has its distance, haze and light.
enum Region : uint8_t {
    kWall,     // the dark interior
    kWindow,   // the bright view outside
    kLamp,     // street lamps outside the window
    kChart,    // the colour chart
    kCard,     // the text card
    kTexture,  // the fine stripes
    kFar,      // the floor bands, far to near
    kMedium,
    kNear,
    kRegionCount
};

struct ScenePoint {
    float r, g, b;  // reflectance, linear
    float ir;       // reflectance under infrared
    Region region;
};

ScenePoint visibleAt(float u, float v);
// Temperature in degrees Celsius of the heat scene.
float temperatureAt(float u, float v);

// The moving object: its centre at time t (seconds) and its half sizes, in
// scene units.
struct Mover {
    float u, v, ru, rv;
};
Mover moverAt(double t, bool thermal);

// Glyph rows of a 5x7 font (bit 4 is the left column); a blank for characters it lacks.
const uint8_t* glyph(char c);

}  // namespace picsim
