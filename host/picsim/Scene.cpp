// The built-in scene: what is visible, and how warm, at each point, and what moves through it.
#include "Scene.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace picsim {

namespace {

// Every character must be one that glyph() draws, or it leaves a blank cell. The 17 cells of
// 0.0255 end at u 0.9385, inside the card's right edge at 0.97; a text over 18 characters would be
// cut off there.
const char kCardText[] = "SENSOR 0123456789";

// fmod(x, 1): exact either way, without the library call.
inline float frac(float x) {
    // The result keeps the sign of x, so -0.25 gives -0.25, not 0.75.
    return x - std::trunc(x);
}

// Approximates the sRGB curve with a plain power of 2.2: 0 stays 0, 255 becomes 1 and 122 about
// 0.20.
float toLinear(int srgb) {
    return std::pow(srgb / 255.0f, 2.2f);
}

struct Patch {
    int r, g, b;
};
// A colour chart of 4 rows of 6 patches, in sRGB.
const Patch kChartPatches[24] = {
    {115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
    {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
    {56, 61, 150},   {70, 148, 73},   {175, 54, 60},   {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
    {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52},
};

// Derives infrared from the visible colour as a weighted brightness plus 0.05, so black still
// returns 0.05 and white 1.05. Materials that differ overwrite it afterwards.
ScenePoint point(float r, float g, float b, Region region) {
    return ScenePoint{r, g, b, 0.3f * r + 0.6f * g + 0.1f * b + 0.05f, region};
}

// The chart's patches, made linear once.
const ScenePoint& chartPoint(int patch) {
    // Built on the first call and kept, so the returned reference stays valid. The index is not
    // checked; the caller must keep it within 0 to 23.
    static const std::vector<ScenePoint> points = [] {
        std::vector<ScenePoint> out;
        for (const Patch& p : kChartPatches)
            out.push_back(point(toLinear(p.r), toLinear(p.g), toLinear(p.b), kChart));
        return out;
    }();
    return points[patch];
}

// The far edges are excluded, so boxes that share an edge never both claim a point.
bool inBox(float u, float v, float u0, float v0, float u1, float v1) {
    return u >= u0 && u < u1 && v >= v0 && v < v1;
}

// The text of the card: true where a glyph's dot is.
bool cardInk(float u, float v) {
    const float u0 = 0.505f, v0 = 0.405f, cellU = 0.0255f, cellV = 0.058f;
    // floor, not a bare cast, because a cast would round the margin just left of the text up into
    // column 0.
    const int col = static_cast<int>(std::floor((u - u0) / cellU));
    if (col < 0 || col >= static_cast<int>(sizeof(kCardText) - 1) || v < v0 || v >= v0 + cellV) {
        return false;
    }
    // Each cell is 6 by 8 dots, with the last column and row left empty as spacing. At u 0.535, v
    // 0.41 the column is 1, the letter E, with gx 1 and gy 0, so bit 3 of its top row decides.
    const int gx = static_cast<int>((u - u0 - col * cellU) / cellU * 6);
    const int gy = static_cast<int>((v - v0) / cellV * 8);
    if (gx >= 5 || gy >= 7) {
        return false;
    }
    return (glyph(kCardText[col])[gy] >> (4 - gx)) & 1;
}

ScenePoint outside(float u, float v) {
    const float wu = (u - 0.05f) / 0.35f;  // 0..1 across the window
    const float wv = (v - 0.06f) / 0.42f;
    // Street lamps: two small discs.
    for (float lu : {0.3f, 0.72f}) {
        // Offsets go back to frame units, and the horizontal one is scaled by 16/9 so that the
        // discs are round on a 16:9 picture. Lamps are tested first because both stand in front of
        // buildings that would otherwise hide them.
        const float du = (wu - lu) * 0.35f * 16.0f / 9.0f, dv = (wv - 0.45f) * 0.42f;
        if (du * du + dv * dv < 0.012f * 0.012f) {
            return ScenePoint{1, 1, 1, 1, kLamp};
        }
    }
    // Buildings with rows of windows, a tree, sky.
    const float roof = wu < 0.35f ? 0.35f : (wu < 0.6f ? 0.55f : 0.25f);
    // wv grows downwards, so a larger roof value means a lower building.
    if (wv > roof) {
        const bool pane = frac(wu * 14.0f) < 0.45f && frac(wv * 12.0f) < 0.5f;
        const float k = pane ? 0.55f : 0.32f;
        return point(k, k * 0.95f, k * 0.9f, kWindow);
    }
    const float tu = wu - 0.78f, tv = wv - 0.2f;
    // An ellipse about 0.14 by 0.2 in half-size. The buildings have already returned, so only the
    // part above the roof at 0.25 shows.
    if (tu * tu + tv * tv * 0.5f < 0.02f) {
        const float leaf = 0.12f + 0.08f * (std::sin(wu * 90.0f) * std::sin(wv * 70.0f) > 0 ? 1.0f : 0.0f);
        ScenePoint p = point(leaf * 0.6f, leaf * 1.6f, leaf * 0.5f, kWindow);
        p.ir = 0.7f;  // foliage shines under infrared
        return p;
    }
    const float sky = 0.75f + 0.2f * wv;
    return point(sky * 0.85f, sky * 0.92f, sky, kWindow);
}

}  // namespace

// The first match wins. Above v 0.62 the window, chart, card and stripes occupy separate boxes and
// the wall fills the rest; below it everything is floor.
ScenePoint visibleAt(float u, float v) {
    if (v < 0.62f) {
        if (inBox(u, v, 0.05f, 0.06f, 0.40f, 0.48f)) {
            // The same mapping as in outside(); the two must change together with the box above.
            const float wu = (u - 0.05f) / 0.35f, wv = (v - 0.06f) / 0.42f;
            if (std::fabs(wu - 0.5f) < 0.015f || std::fabs(wv - 0.5f) < 0.02f) {
                return point(0.05f, 0.04f, 0.03f, kWall);  // the window's frame
            }
            return outside(u, v);
        }
        if (inBox(u, v, 0.50f, 0.06f, 0.95f, 0.36f)) {
            // Square steps of 0.075 divide the box into 6 columns and 4 rows. At u 0.61, v 0.10
            // this gives column 1, row 0, hence patch 1.
            const int col = static_cast<int>((u - 0.50f) / 0.075f);
            const int row = static_cast<int>((v - 0.06f) / 0.075f);
            const float pu = (u - 0.50f) / 0.075f - col, pv = (v - 0.06f) / 0.075f - row;
            if (pu < 0.1f || pu > 0.9f || pv < 0.1f || pv > 0.9f) {
                return point(0.01f, 0.01f, 0.01f, kChart);
            }
            // The clamps keep the index within the 24 patches even if rounding at the far edges
            // yields column 6 or row 4.
            return chartPoint((row < 4 ? row : 3) * 6 + (col < 6 ? col : 5));
        }
        if (inBox(u, v, 0.48f, 0.385f, 0.97f, 0.485f)) {
            const float k = cardInk(u, v) ? 0.02f : 0.8f;
            return point(k, k, k, kCard);
        }
        if (inBox(u, v, 0.50f, 0.51f, 0.97f, 0.60f)) {
            // Stripes from 20 to 220 cycles across the strip.
            const float x = (u - 0.50f) / 0.47f;
            // The local frequency is the slope of the phase, 20 + 200x: 20 at the left edge, 120
            // in the middle, 220 at the right.
            const float phase = 20.0f * x + 100.0f * x * x;
            const float k = std::sin(6.2831853f * phase) > 0 ? 0.75f : 0.04f;
            return point(k, k, k, kTexture);
        }
        const float plank = frac(u * 40.0f) < 0.06f ? 0.08f : 0.13f;
        return point(plank * 1.1f, plank, plank * 0.85f, kWall);
    }
    // Floor bands with checks, finer with distance.
    Region band = v < 0.74f ? kFar : (v < 0.87f ? kMedium : kNear);
    const float cells = band == kFar ? 48.0f : (band == kMedium ? 24.0f : 12.0f);
    const float cv = band == kFar ? 0.03f : (band == kMedium ? 0.065f : 0.13f);
    // Rows count from v 0, not from the band's top, so a band may start with a partial row. At u
    // 0.5, v 0.8 the indices are 12 and 12, an even sum, so the check is light.
    const bool check = (static_cast<int>(u * cells) + static_cast<int>(v / cv)) % 2 == 0;
    const float k = check ? 0.45f : 0.18f;
    if (band == kFar) {
        return point(k * 0.8f, k, k * 0.7f, band);
    }
    if (band == kNear) {
        return point(k, k * 0.85f, k * 0.7f, band);
    }
    return point(k, k, k, band);
}

// Objects are tested before the background, since the person and the car reach below v 0.70 and
// would otherwise become road.
float temperatureAt(float u, float v) {
    // A standing person.
    const float pu = (u - 0.47f) / 0.025f, pv = (v - 0.60f) / 0.16f;
    if (pu * pu + pv * pv < 1.0f) {
        return v < 0.48f ? 36.0f : 33.5f;
    }
    // A car with a hot engine and exhaust.
    if (inBox(u, v, 0.58f, 0.58f, 0.90f, 0.76f)) {
        if (inBox(u, v, 0.58f, 0.62f, 0.66f, 0.72f)) {
            return 72.0f;
        }
        if (inBox(u, v, 0.88f, 0.72f, 0.90f, 0.75f)) {
            return 90.0f;
        }
        // Centres repeat every 0.1 in u, so the car's box holds three tyres, at 0.65, 0.75 and
        // 0.85. The engine test has already claimed its overlap with the first.
        const float wu = std::fmod(u, 0.1f) - 0.05f, wv = v - 0.74f;
        if (v > 0.71f && wu * wu + wv * wv < 0.0006f) {
            return 34.0f;  // warm tyres
        }
        return 19.0f;
    }
    // A building with warm windows and brick texture.
    if (inBox(u, v, 0.05f, 0.12f, 0.42f, 0.70f)) {
        if (frac(u * 18.0f) < 0.4f && frac(v * 12.0f) < 0.45f) {
            return 21.0f;
        }
        const int course = static_cast<int>(v * 160.0f);
        // Odd courses shift by half a brick, so vertical joints do not line up between neighbours.
        const float shift = course % 2 ? 0.5f : 0.0f;
        const bool joint = frac(v * 160.0f) < 0.25f || frac(u * 80.0f + shift) < 0.12f;
        return joint ? 11.4f : 12.0f;
    }
    if (v < 0.35f) {
        // Rises from -4 at the top to 3 at v 0.35, where the fields start at 8.
        return -4.0f + 20.0f * v;  // cold sky
    }
    if (v >= 0.70f) {
        const float grain =
            (static_cast<int>(u * 200.0f) + static_cast<int>(v * 200.0f)) % 3 == 0 ? 0.3f : 0.0f;
        return 16.0f + 6.0f * (v - 0.70f) + grain;  // the road, warmer near
    }
    return 8.0f + 4.0f * (v - 0.35f);  // trees and fields
}

Mover moverAt(double t, bool thermal) {
    // Subtracting the floor keeps the phase in 0 to 1, for negative t too, so the motion repeats
    // every 2 units of t. At t 0 the phase is 0.45 and u is 0.44.
    const double phase = t / 2.0 + 0.45 - std::floor(t / 2.0 + 0.45);
    // The path runs from -0.1 to 1.1, so the jump back happens with the centre outside the frame.
    const float u = static_cast<float>(-0.1 + 1.2 * phase);
    if (thermal) {
        return Mover{u, 0.74f, 0.018f, 0.09f};
    }
    return Mover{u, 0.805f, 0.055f * 9.0f / 16.0f, 0.055f};
}

// Returns seven rows, top first, with bit 4 as the leftmost of five dots. The tables are static,
// so the pointer stays valid and is never null.
const uint8_t* glyph(char c) {
    static const uint8_t kBlank[7] = {0, 0, 0, 0, 0, 0, 0};
    static const uint8_t kDigits[10][7] = {
        {14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},  {14, 17, 1, 2, 4, 8, 31},
        {31, 2, 4, 2, 1, 17, 14},     {2, 6, 10, 18, 31, 2, 2}, {31, 16, 30, 1, 1, 17, 14},
        {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},   {14, 17, 17, 14, 17, 17, 14},
        {14, 17, 17, 15, 1, 2, 12},
    };
    static const uint8_t kLetters[26][7] = {
        {14, 17, 17, 31, 17, 17, 17}, {30, 17, 17, 30, 17, 17, 30}, {14, 17, 16, 16, 16, 17, 14},
        {28, 18, 17, 17, 17, 18, 28}, {31, 16, 16, 30, 16, 16, 31}, {31, 16, 16, 30, 16, 16, 16},
        {14, 17, 16, 23, 17, 17, 15}, {17, 17, 17, 31, 17, 17, 17}, {14, 4, 4, 4, 4, 4, 14},
        {7, 2, 2, 2, 2, 18, 12},      {17, 18, 20, 24, 20, 18, 17}, {16, 16, 16, 16, 16, 16, 31},
        {17, 27, 21, 21, 17, 17, 17}, {17, 17, 25, 21, 19, 17, 17}, {14, 17, 17, 17, 17, 17, 14},
        {30, 17, 17, 30, 16, 16, 16}, {14, 17, 17, 17, 21, 18, 13}, {30, 17, 17, 30, 20, 18, 17},
        {15, 16, 16, 14, 1, 1, 30},   {31, 4, 4, 4, 4, 4, 4},       {17, 17, 17, 17, 17, 17, 14},
        {17, 17, 17, 17, 17, 10, 4},  {17, 17, 17, 21, 21, 21, 10}, {17, 17, 10, 4, 10, 17, 17},
        {17, 17, 10, 4, 4, 4, 4},     {31, 1, 2, 4, 8, 16, 31},
    };
    static const uint8_t kColon[7] = {0, 12, 12, 0, 12, 12, 0};
    static const uint8_t kMinus[7] = {0, 0, 0, 31, 0, 0, 0};
    if (c >= '0' && c <= '9') {
        return kDigits[c - '0'];
    }
    if (c >= 'A' && c <= 'Z') {
        return kLetters[c - 'A'];
    }
    if (c == ':') {
        return kColon;
    }
    if (c == '-') {
        return kMinus;
    }
    // Lower-case letters and other characters without a table end here, as does the space in the
    // card's text.
    return kBlank;
}

}  // namespace picsim
