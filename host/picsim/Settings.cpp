// What a captured state means for the picture: light, exposure, tone and geometry.
#include "Settings.h"

#include <algorithm>
#include <cmath>

#include "SensorKeyFacts.h"
#include "ia_interface.h"

namespace picsim {

namespace {

// Turns a captured state into the numbers a picture is made from. resolve is the entry: it looks
// up raw values by key, with a default for what the state lacks, and fills one Settings object
// that the helpers read and extend. Geometry, night mode and tone come first; a thermal state then
// returns early, while a visible one goes through lights, focus, expose and whiteBalance. expose
// must follow lights because it samples the scene under that light and haze, and the noise needs
// the gain expose picks.
constexpr int cmd(SensorKey k) {
    return static_cast<int>(cmdNumber(keyfacts::cmdOf(k)));
}

// A value the layer holds for a key, else def.
int val(const State& s, SensorKey k, int def) {
    return s.value(cmd(k), def);
}

float unit(int v) {
    return std::clamp(v, 0, 100) / 100.0f;
}

// Seconds of a shutter item of the settings page; 0 for the layer's default.
float shutterSeconds(int index) {
    // Items 0 to 20 index this table, so item 7 is 1/50 s. Callers pass 100 for an unset key,
    // which lies outside the table and so yields 0.
    static const int kDenominators[] = {1,   2,   3,   6,   12,  25,   30,   50,   60,    100,   120,
                                        150, 200, 250, 500, 750, 1000, 2000, 4000, 10000, 100000};
    if (index < 0 || index >= static_cast<int>(sizeof(kDenominators) / sizeof(kDenominators[0]))) {
        return 0;
    }
    return 1.0f / kDenominators[index];
}

// Linear in decibels, then turned into a factor: 50 is 18 dB or about 7.9, 100 is 36 dB or about
// 63. The result is never below 1, which the gain clamps in expose need for their upper bound.
float gainOf(int v) {
    return std::pow(10.0f, std::clamp(v, 0, 100) * 0.36f / 20.0f);  // 0..36 dB
}

// The camera's night mode, from the day/night mode and the scene.
bool nightMode(const State& s, bool dark) {
    switch (val(s, KEY_DN_MODE, 0)) {
        case 1:
            return false;
        case 2:
            return true;
        case 3: {
            // The layer holds each field of the switching times in the record of its own key.
            auto field = [&](SensorKey k, int index, int def) {
                auto it = s.layer.find(cmd(k));
                return it != s.layer.end() && it->second.size() > static_cast<size_t>(index)
                           ? it->second[index]
                           : def;
            };
            const int night = field(KEY_DTN_H, 0, 18) * 60 + field(KEY_DTN_M, 1, 0);
            const int day = field(KEY_NTD_H, 2, 6) * 60 + field(KEY_NTD_M, 3, 0);
            const int now = s.hour * 60 + s.minute;
            // Times are minutes after midnight. A night that starts later than it ends wraps, so
            // either side counts: with the defaults 1080 and 360, 23:00 (1380) and 05:00 (300) are
            // both night. The start minute belongs to the night, the end minute to the day, and
            // equal times give no night.
            return night > day ? (now >= night || now < day) : (now >= night && now < day);
        }
        default:
            return dark;
    }
}

void lights(const State& s, Settings& st) {
    const std::array<float, 3> interior = {1.15f, 1.0f, 0.75f};  // a warm lamp
    const float room = st.dark ? 0.01f : 0.35f;
    for (int r = 0; r < kRegionCount; ++r) {
        for (int c = 0; c < 3; ++c) st.light[r][c] = room * interior[c];
    }
    const std::array<float, 3> daylight = {0.92f, 1.0f, 1.12f};
    const float outside = st.dark ? 0.015f : 6.0f;
    for (int c = 0; c < 3; ++c) {
        st.light[kWindow][c] = outside * daylight[c];
        st.light[kLamp][c] = st.dark ? 40.0f * std::array<float, 3>{1.2f, 0.9f, 0.5f}[c] : 0.3f * outside;
    }
    // Lamps by band: near, medium, far strengths light their own band; the
    // wall between the near and medium bands gets some of both.
    auto spread = [&](float nearS, float mediumS, float farS, std::array<float, kRegionCount>& out, float k) {
        out[kNear] += k * nearS;
        out[kMedium] += k * mediumS;
        out[kFar] += k * farS;
        for (Region r : {kWall, kChart, kCard, kTexture}) out[r] += k * (0.3f * nearS + 0.6f * mediumS);
    };
    const int lightType = val(s, KEY_LIGHT_TYPE, 0);
    if (st.irCutOut && val(s, KEY_IR_SWITCH, 1) != 0 && (lightType == 0 || lightType == 2)) {
        const int mode = val(s, KEY_IR_MODE, 0);
        float nearS =
            unit(mode == 0 ? val(s, KEY_IR_AUTO_STRG_NEAR, 50) : val(s, KEY_IR_MANUAL_STRG_NEAR, 40));
        const float mediumS =
            unit(mode == 0 ? val(s, KEY_IR_AUTO_STRG_MEDIUM, 50) : val(s, KEY_IR_MANUAL_STRG_MEDIUM, 50));
        const float farS =
            unit(mode == 0 ? val(s, KEY_IR_AUTO_STRG_FAR, 50) : val(s, KEY_IR_MANUAL_STRG_FAR, 50));
        // Mode 2 uses the manual strengths but is capped whatever the switch says. The default
        // automatic 0.5 becomes 0.45, which puts 0.35 * 0.45 = 0.158 on the near band.
        if (val(s, KEY_IR_ANTI_OVEREXP, 1) != 0 || mode == 2) {
            nearS = std::min(nearS, 0.45f);  // the near band is kept from burning out
        }
        spread(nearS, mediumS, farS, st.infrared, 0.35f);
    }
    if (st.dark && lightType == 1 && val(s, KEY_WHITE_SWITCH, 0) != 0) {
        // Summed apart from st.light because the tint differs per channel. spread skips the window
        // and lamp regions, so they keep their outside light.
        std::array<float, kRegionCount> white{};
        spread(unit(val(s, KEY_WHITE_MANUAL_STRG, 50)), unit(val(s, KEY_WHITE_MANUAL_STRG_MEDIUM, 50)),
               unit(val(s, KEY_WHITE_MANUAL_STRG_FAR, 50)), white, 0.35f);
        const std::array<float, 3> tint = {1.0f, 0.98f, 0.92f};
        for (int r = 0; r < kRegionCount; ++r) {
            for (int c = 0; c < 3; ++c) st.light[r][c] += white[r] * tint[c];
        }
    }
    // A haze of 1 passes a region's light unchanged and cancels its airlight, as meter mixes rad *
    // haze + airlight * (1 - haze).
    st.haze.fill(1.0f);
    st.airlight.fill(0.0f);
    st.haze[kWindow] = st.haze[kLamp] = 0.55f;
    st.haze[kFar] = 0.6f;
    st.haze[kMedium] = 0.85f;
    st.airlight[kWindow] = st.airlight[kLamp] = 0.8f * outside;
    st.airlight[kFar] = st.airlight[kMedium] = 0.5f * room;
}

// Depth of field: defocus radius per region from the focus, the iris and the zoom.
void focus(const State& s, Settings& st, float aperture) {
    // Entries follow the order of Region, so a change to that enum must be made here too.
    static const float kDistance[kRegionCount] = {5, 40, 40, 5, 5, 5, 20, 8, 3};  // metres
    float focusDiopter = 1.0f / 5.0f;                                             // auto focus: the wall
    if (val(s, KEY_AUTO_FOCUS_MODE, 1) == 0) {
        // Manual: position 0 focuses at 50 m, 65535 at 1 m.
        const float p = std::clamp(val(s, KEY_MF_POSITION, 0), 0, 65535) / 65535.0f;
        focusDiopter = 0.02f + p * 0.98f;
    }
    // Blur grows with the lens diameter, hence the root of the aperture, and with the distance
    // from focus in diopters. With auto focus, an open iris and zoom 1, the window gets 9 * |1/40
    // - 1/5| = 1.575 and the wall 0.
    const float k = 9.0f * std::sqrt(aperture) * st.geo.zoom;
    for (int r = 0; r < kRegionCount; ++r) {
        st.blur[r] = k * std::fabs(1.0f / kDistance[r] - focusDiopter);
    }
}

// Mean radiance a metering sees, with weights for the metering and BLC areas.
float meter(const State& s, const Settings& st, float exposure) {
    const int area = val(s, KEY_METER_AREA, 0);
    const bool blc = val(s, KEY_BLC_SWITCH, 0) != 0;
    const float blcK = blc ? 6.0f * unit(val(s, KEY_BLC_STRG, 50)) : 0.0f;
    const int blcArea = val(s, KEY_BLC_MODE, 0);
    double sum = 0, weights = 0;
    for (int j = 0; j < 18; ++j) {
        for (int i = 0; i < 32; ++i) {
            const float x = (i + 0.5f) / 32.0f, y = (j + 0.5f) / 18.0f;
            float u, v;
            st.geo.toScene(x * st.geo.width, y * st.geo.height, u, v);
            const ScenePoint p = visibleAt(u, v);
            // With the filter out the image is monochrome and infrared adds to it; otherwise green
            // alone stands for brightness.
            float rad = st.irCutOut ? (0.3f * p.r + 0.6f * p.g + 0.1f * p.b) * st.light[p.region][1] +
                                          p.ir * st.infrared[p.region]
                                    : p.g * st.light[p.region][1];
            rad = rad * st.haze[p.region] + st.airlight[p.region] * (1 - st.haze[p.region]);
            // Clipping at 1 makes the result fall short of the true radiance while the exposure is
            // too high, so one pass of the loop in expose may not be enough.
            const float signal = std::min(rad * exposure, 1.0f);
            float w = 1;
            const float dx = x - 0.5f, dy = y - 0.5f;
            switch (area) {
                case 0:
                    w = std::exp(-(dx * dx + dy * dy) * 6.0f);
                    break;
                case 1:
                    w = y < 0.5f ? 1.0f : 0.1f;
                    break;
                case 2:
                    w = y >= 0.5f ? 1.0f : 0.1f;
                    break;
                default:
                    break;
            }
            if (blcK > 0) {
                static const float kAreas[5][4] = {{0.3f, 0.3f, 0.7f, 0.7f},
                                                   {0, 0, 1, 0.5f},
                                                   {0, 0.5f, 1, 1},
                                                   {0, 0, 0.5f, 1},
                                                   {0.5f, 0, 1, 1}};
                const float* a = kAreas[std::clamp(blcArea, 0, 4)];
                // Backlight compensation meters the subject and leaves out what is bright.
                if (x >= a[0] && x < a[2] && y >= a[1] && y < a[3] && rad < 2.0f) {
                    // The default strength of 50 gives blcK = 3 and a weight four times as large.
                    // rad is taken before exposure, so the chosen samples stay the same from pass
                    // to pass.
                    w *= 1 + blcK;
                }
            }
            sum += w * signal;
            weights += w;
        }
    }
    return static_cast<float>(sum / weights) / exposure;
}

void expose(const State& s, Settings& st, float aperture) {
    const int mode = val(s, KEY_EXPOSE_MODE, 0);
    const bool night = st.irCutOut;
    const float frame = 1.0f / st.fps;
    float tMax = shutterSeconds(val(s, night ? KEY_MAX_SHUTTER_NIGHT : KEY_MAX_SHUTTER, 100));
    float tMin = shutterSeconds(val(s, night ? KEY_MIN_SHUTTER_NIGHT : KEY_MIN_SHUTTER, 100));
    if (tMax <= 0)
        tMax = frame;
    if (tMin <= 0)
        tMin = 1.0f / 100000;
    const int traffic = val(s, KEY_TRAFFIC_LEVEL, 0);
    if (traffic == 1)
        tMax = std::min(tMax, 1.0f / 250);
    if (traffic == 2)
        tMax = std::min(tMax, 1.0f / 1000);
    tMax = std::min(tMax, frame);
    // Must come after the last cut to tMax, as std::clamp needs a lower bound that is not above
    // the upper one.
    tMin = std::min(tMin, tMax);
    const float gMax = gainOf(val(s, night ? KEY_MAX_GAIN_NIGHT : KEY_MAX_GAIN, night ? 80 : 60));
    float fixedT = shutterSeconds(val(s, KEY_FIX_SHUTTER, 100));
    if (fixedT <= 0)
        fixedT = 1.0f / 50;
    fixedT = std::min(fixedT, frame);
    const float fixedG = gainOf(val(s, KEY_FIX_GAIN, 30));
    const float k = 50.0f * aperture;  // signal per radiance at 1/50 s, unity gain, this aperture

    // Auto exposure aims the metered mean at 18 %; HLC holds it a little lower.
    float target = 0.18f * (val(s, KEY_HLC_SWITCH, 0) != 0 ? 0.8f : 1.0f);
    // A wdr of 0.5 divides the target by 4, from 0.18 to 0.045. True WDR gets its headroom from
    // saturationLevel instead.
    if (st.wdr > 0 && !st.trueWdr)
        target /= 1 + 6 * st.wdr;  // digital WDR keeps the highlights
    float e = 1;
    // meter times e is the mean clipped signal, and each pass scales e by how far that is from the
    // target. For an even radiance of 2, e = 1 clips to a signal of 1 and gives e = 0.18; the next
    // pass sees 0.36 and halves e to 0.09, where 2 * 0.09 = 0.18 holds. The 1e-6 floor avoids a
    // division by zero in a black scene.
    for (int i = 0; i < 6; ++i) e *= target / std::max(meter(s, st, e) * e, 1e-6f);
    float t = fixedT, g = fixedG;
    switch (mode) {
        case 1:  // shutter priority
            g = std::clamp(e / (k * t), 1.0f, gMax);
            break;
        case 2:  // gain priority
            t = std::clamp(e / (k * g), tMin, tMax);
            break;
        case 3:  // manual
            break;
        default:
            // The shutter takes what it can and the gain covers the rest. With e = 4, an open iris
            // and tMax = 0.04, t wants 0.08 but stops at 0.04, and g becomes 4 / (50 * 0.04) = 2.
            t = std::clamp(e / k, tMin, tMax);
            g = std::clamp(e / (k * t), 1.0f, gMax);
            break;
    }
    st.shutter = t;
    st.gain = g;
    st.exposure = k * t * g;
}

void whiteBalance(const State& s, Settings& st) {
    const int mode = val(s, KEY_WB_MODE, 0);
    // Reciprocals of the interior tint in lights; change both together, or grey surfaces in the
    // room take on a cast.
    std::array<float, 3> gains = {1 / 1.15f, 1.0f, 1 / 0.75f};  // auto: the room's lamp made neutral
    if (st.dark && val(s, KEY_LIGHT_TYPE, 0) == 1 && val(s, KEY_WHITE_SWITCH, 0) != 0) {
        gains = {1.0f, 1.0f, 1.05f};
    }
    switch (mode) {
        case 1:
            gains = {std::clamp(val(s, KEY_R_GAIN, 50), 0, 100) / 50.0f, 1.0f,
                     std::clamp(val(s, KEY_B_GAIN, 50), 0, 100) / 50.0f};
            break;
        case 2:
            gains = {0.87f, 1.0f, 1.33f};
            break;
        case 3:
            gains = {1 / 0.92f, 1.0f, 1 / 1.12f};
            break;
        case 4:
            gains = {0.55f, 1.0f, 2.2f};
            break;
        default:
            // A trim of 50 is a factor of 1; the range is 0.5 to 1.5.
            gains[0] *= 0.5f + unit(val(s, KEY_WB_RG, 50));
            gains[2] *= 0.5f + unit(val(s, KEY_WB_BG, 50));
            break;
    }
    st.wb = gains;
}

// An unset switch counts as on, so a state with no noise reduction values yields 0.5. Mode 0 reads
// the automatic strength, other modes the manual one.
float strength(const State& s, SensorKey sw, SensorKey modeKey, SensorKey autoKey, SensorKey manualKey) {
    if (val(s, sw, 1) == 0) {
        return 0;
    }
    return unit(val(s, modeKey, 0) == 0 ? val(s, autoKey, 50) : val(s, manualKey, 50));
}

}  // namespace

// Floats are compared exactly. A field added to Geometry must be added here, or geometries
// differing only in it compare equal.
bool Geometry::operator==(const Geometry& o) const {
    return width == o.width && height == o.height && thermal == o.thermal && corridor == o.corridor &&
           mirror == o.mirror && flip == o.flip && zoom == o.zoom && cropU == o.cropU && cropV == o.cropV;
}

// At zoom 1 the frame shows 94 % of the scene, leaving 3 % on each side for the capture offset.
// Mirror and flip come before the offset, so it keeps its direction in the scene. At zoom 2 with
// no offset or mirror, x = 0 gives u = 0.5 + (0.03 - 0.5) / 2 = 0.265. Width and height must not
// be zero.
void Geometry::toScene(float x, float y, float& u, float& v) const {
    float xs = x / width, ys = y / height;
    if (mirror)
        xs = 1 - xs;
    if (flip)
        ys = 1 - ys;
    u = 0.5f + (xs * 0.94f + 0.03f + cropU - 0.5f) / zoom;
    v = 0.5f + (ys * 0.94f + 0.03f + cropV - 0.5f) / zoom;
}

// Undoes toScene in reverse order, mirror and flip last. Nothing is clamped, so points out of view
// land outside the frame.
void Geometry::toPixel(float u, float v, float& x, float& y) const {
    float xs = ((u - 0.5f) * zoom + 0.5f - 0.03f - cropU) / 0.94f;
    float ys = ((v - 0.5f) * zoom + 0.5f - 0.03f - cropV) / 0.94f;
    if (mirror)
        xs = 1 - xs;
    if (flip)
        ys = 1 - ys;
    x = xs * width;
    y = ys * height;
}

Settings resolve(const State& s, int width, int height) {
    Settings st;
    st.fps = std::clamp(val(s, KEY_SENSOR_FPS, 25), 1, 120);
    st.freeze = val(s, KEY_FREEZE, 0) != 0;
    Geometry& g = st.geo;
    g.thermal = s.thermal;
    g.corridor = val(s, KEY_BEAWAY, 0) != 0;
    g.width = width;
    g.height = height;
    const int mirror = val(s, KEY_MIRROR, 0);
    g.mirror = mirror == 1 || mirror == 3;
    g.flip = mirror == 2 || mirror == 3;
    g.zoom = 1 + 3 * std::clamp(val(s, KEY_MZ_POSITION, 0), 0, 65535) / 65535.0f;
    // Scales the current offset to -0.03..0.03, the margin toScene leaves. With limits 0 and 100,
    // a value of 75 gives (0.75 - 0.5) * 0.06 = 0.015. Equal or reversed limits give 0, which also
    // avoids dividing by zero.
    auto offset = [&](SensorKey minKey, SensorKey maxKey, SensorKey curKey) {
        const int lo = val(s, minKey, 0), hi = val(s, maxKey, 0);
        if (hi <= lo) {
            return 0.0f;
        }
        const int cur = std::clamp(val(s, curKey, (lo + hi) / 2), lo, hi);
        return (static_cast<float>(cur - lo) / (hi - lo) - 0.5f) * 0.06f;  // within the sensor's margin
    };
    g.cropU = offset(KEY_CAP_OFF_ADJ_H_MIN, KEY_CAP_OFF_ADJ_H_MAX, KEY_CAP_OFF_ADJ_H_CUR);
    g.cropV = offset(KEY_CAP_OFF_ADJ_V_MIN, KEY_CAP_OFF_ADJ_V_MAX, KEY_CAP_OFF_ADJ_V_CUR);

    st.dark = s.value(IA_CMD_DN_STATE, 0) != 0;
    st.irCutOut = !s.thermal && nightMode(s, st.dark) && val(s, KEY_LIGHT_TYPE, 0) != 1;

    const int wdrMode = val(s, KEY_WDR_MODE, 0);
    // Held to at least 1 %, so wdr > 0, which expose tests, is true whenever the mode is on.
    st.wdr = wdrMode != 0 ? unit(std::max(val(s, KEY_WDR_STRG, 50), 1)) : 0.0f;
    st.trueWdr = wdrMode == 2;
    st.saturationLevel = st.trueWdr ? 1 + 15 * st.wdr : 1.0f;
    st.hlc = val(s, KEY_HLC_SWITCH, 0) != 0 ? unit(val(s, KEY_HLC_STRG, 50)) : 0.0f;
    const int defog = val(s, KEY_DEFLG_SWITCH, 0);
    st.defog = defog == 0 ? 0.0f : 0.9f * (defog == 1 ? 0.6f : unit(val(s, KEY_DEFLG_STRG, 50)));
    st.gamma = std::clamp(val(s, KEY_GAMMA, 1), 0, 3);
    // Every 35 steps away from 50 double or halve the contrast: 85 gives 2, 15 gives 0.5.
    st.contrast = std::pow(2.0f, (std::clamp(val(s, KEY_CONTRAST, 50), 0, 100) - 50) / 35.0f);
    st.brightness = (std::clamp(val(s, KEY_BRIGHTNESS, 50), 0, 100) - 50) / 50.0f * 0.25f;
    st.saturation = std::clamp(val(s, KEY_SATURATION, 50), 0, 100) / 50.0f;
    st.sharpen = (std::clamp(val(s, KEY_SHARPNESS, 50), 0, 100) - 50) / 25.0f;
    st.nr2d = strength(s, KEY_2D_NR_SWITCH, KEY_2D_NR_MODE, KEY_2D_NR_STRG_A, KEY_2D_NR_STRG_M);
    st.nr3d = strength(s, KEY_3D_NR_SWITCH, KEY_3D_NR_MODE, KEY_3D_NR_STRG_A, KEY_3D_NR_STRG_M);

    // The iris: fixed open, DC iris limited by its size, P-iris at its position.
    float aperture = 1;
    const int iris = val(s, KEY_IRIS_SWITCH, 0);
    if (iris == 1) {
        aperture = std::array<float, 3>{1.0f, 0.5f, 0.25f}[std::clamp(val(s, KEY_IRIS_SIZE, 0), 0, 2)];
    } else if (iris == 2) {
        const int p = val(s, KEY_IRIS_POSITION, 25600);
        // A position of 12800 gives 0.5. The floor of 0.02 keeps the aperture above zero, since
        // expose divides by it.
        aperture = p >= 1048576 ? 1.0f : std::clamp(p / 25600.0f, 0.02f, 1.0f);
    }
    if (s.thermal) {
        st.exposure = 1;
        st.noise = 1.2f * (1 - 0.6f * st.nr3d);
        // On the thermal sensor the palette and the colour bar reach the video module only.
        st.palette = std::clamp(s.videoValue(cmd(KEY_NONE_COLOR_MODE), val(s, KEY_NONE_COLOR_MODE, 0)), 0, 6);
        st.colourBar =
            s.videoValue(cmd(KEY_TEMPERATURE_STRIP_SWITCH), val(s, KEY_TEMPERATURE_STRIP_SWITCH, 0)) != 0;
        st.detail =
            val(s, KEY_DVE_MODE, 1) != 0
                ? 4.0f * (val(s, KEY_DVE_TYPE, 0) == 0 ? 0.5f : unit(val(s, KEY__DDE_MANUAL_STRG, 50)))
                : 0.0f;
        st.fusion = std::clamp(s.videoValue(cmd(KEY_MIXSTREAM_TYPE), 0), 0, 2);
        // The shift is inverse to the distance: 10 gives 0.04, 20 gives 0.02. The minimum of 1
        // prevents a division by zero.
        st.fusionShift = 0.04f / std::max(1, s.videoValue(cmd(KEY_MIXSTREAM_DISTANCE), 10)) * 10.0f;
        st.insetV = unit(s.videoValue(cmd(KEY_MIXSTREAM_DISTANCE_Y_OFFSET), 0)) * 0.25f;
        st.insetW = 0.4f + unit(s.videoValue(cmd(KEY_MIXSTREAM_DISTANCE_WIDTH_OFFSET), 0)) * 0.5f;
        st.insetH = 0.4f + unit(s.videoValue(cmd(KEY_MIXSTREAM_DISTANCE_HEIGHT_OFFSET), 0)) * 0.5f;
        return st;
    }
    lights(s, st);
    focus(s, st, aperture);
    expose(s, st, aperture);
    whiteBalance(s, st);
    // Noise grows with the gain; each noise reduction takes off part of it.
    st.noise = (0.7f + 1.3f * std::pow(st.gain, 0.6f)) * (1 - 0.6f * st.nr2d) * (1 - 0.7f * st.nr3d) *
               (1 + 0.25f * std::max(st.sharpen, 0.0f));
    return st;
}

}  // namespace picsim
