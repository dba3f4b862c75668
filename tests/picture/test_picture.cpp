// The simulated image pipeline: each key's effect measured on the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "IaSim.h"
#include "Picture.h"
#include "SensorKeyFacts.h"
#include "VideoSim.h"
#include "ia_interface.h"

namespace {

using picsim::Image;
using picsim::State;

// Tests of the second half index pixels by these numbers, and limits such as the 8 to 12 columns
// of the offset test were set for them. The thread test uses a size of its own.
const int kW = 320, kH = 180;

void set(State& s, unsigned key, int value) {
    picsim::setKey(s, key, value);
}

// Makes a new renderer on each call, so nothing from an earlier frame can leak into the result.
// With n left at 0, two states are compared at the same moment, and a difference comes from their
// keys and not from motion.
Image frame(const State& s, uint64_t n = 0) {
    picsim::Renderer r;
    return r.render(s, n, kW, kH);
}

// A box of the frame given in scene coordinates (no zoom, offset or mirror).
struct Box {
    // Upper left corner (u0, v0) and lower right corner (u1, v1), as fractions of the scene.
    // eachPixel turns them into pixels of a given image.
    float u0, v0, u1, v1;
};
const Box kWindowBox{0.07f, 0.08f, 0.2f, 0.25f};  // upper left pane
const Box kChartBox{0.51f, 0.07f, 0.94f, 0.35f};
const Box kTextureBox{0.52f, 0.52f, 0.95f, 0.59f};
const Box kFarBox{0.05f, 0.64f, 0.95f, 0.72f};
const Box kInteriorBox{0.42f, 0.50f, 0.48f, 0.60f};
const Box kWholeBox{0.0f, 0.15f, 1.0f, 1.0f};  // below the time

template <class F>
void eachPixel(const Image& img, const Box& b, F f) {
    // The frame shows the scene from 0.03 to 0.97, so 3 % is cut off at each edge. At 320 columns,
    // u = 0.52 gives 0.49 / 0.94 * 320 = 166. Coordinates in the cut margin are clamped to the
    // edge: 0.0 becomes column 0 and 1.0 becomes 320.
    auto px = [](float u, int size) {
        return std::clamp(static_cast<int>((u - 0.03f) / 0.94f * size), 0, size);
    };
    // The end row and column are excluded, so an end clamped to the image size stays inside the
    // image. A box that covers no pixel never calls f; the means below then become 0 / 0, which is
    // NaN and fails the comparisons made with it.
    for (int y = px(b.v0, img.height); y < px(b.v1, img.height); ++y) {
        for (int x = px(b.u0, img.width); x < px(b.u1, img.width); ++x) f(img.at(x, y), x, y);
    }
}

// The weights add up to 1, so a grey pixel of value v has luma v and the result stays within 0 to
// 255. The three bytes at p are red, green and blue.
double luma(const uint8_t* p) {
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

double meanLuma(const Image& img, const Box& b) {
    double sum = 0;
    int n = 0;
    eachPixel(img, b, [&](const uint8_t* p, int, int) {
        sum += luma(p);
        ++n;
    });
    return sum / n;
}

// Standard deviation of the luma, in two passes: the mean has to be known before the squared
// distances from it can be summed.
double lumaSpread(const Image& img, const Box& b) {
    const double mean = meanLuma(img, b);
    double sum = 0;
    int n = 0;
    eachPixel(img, b, [&](const uint8_t* p, int, int) {
        sum += (luma(p) - mean) * (luma(p) - mean);
        ++n;
    });
    return std::sqrt(sum / n);
}

// Mean of |R - G| + |G - B|, which is 0 for any grey whatever its brightness. A pixel of 200, 120,
// 40 counts 80 + 80 = 160.
double chroma(const Image& img, const Box& b) {
    double sum = 0;
    int n = 0;
    eachPixel(img, b, [&](const uint8_t* p, int, int) {
        sum += std::abs(p[0] - p[1]) + std::abs(p[1] - p[2]);
        ++n;
    });
    return sum / n;
}

// Mean step between neighbouring pixels along rows: the fine detail.
double detail(const Image& img, const Box& b) {
    double sum = 0;
    int n = 0;
    eachPixel(img, b, [&](const uint8_t* p, int x, int) {
        // The last column has no right neighbour: p + 3 would be outside this row. The test is
        // against the image and not the box, so the last column of a box is compared with the
        // pixel just beyond it.
        if (x + 1 < img.width) {
            sum += std::fabs(luma(p + 3) - luma(p));
            ++n;
        }
    });
    return sum / n;
}

// Share of pixels, 0 to 1, with luma 250 or more, so near white counts as clipped too. The WDR
// cases ask for a drop of at least 0.3, which can be met only if 30 % of the window is clipped
// beforehand.
double clippedShare(const Image& img, const Box& b) {
    int clipped = 0, n = 0;
    eachPixel(img, b, [&](const uint8_t* p, int, int) {
        clipped += luma(p) >= 250 ? 1 : 0;
        ++n;
    });
    return static_cast<double>(clipped) / n;
}

// Red over green of the grey patches.
double redOverGreen(const Image& img) {
    double r = 0, g = 0;
    // The lowest strip of kChartBox. Dividing the two sums, and not averaging a ratio per pixel,
    // keeps a pixel without green from dividing by zero, and a brightness factor common to both
    // channels cancels out.
    eachPixel(img, Box{0.51f, 0.29f, 0.94f, 0.35f}, [&](const uint8_t* p, int, int) {
        r += p[0];
        g += p[1];
    });
    return r / g;
}

// Noise: the mean difference of two frames of the same still picture.
double noise(const State& s, const Box& b) {
    picsim::Renderer r;
    const Image a = r.render(s, 0, kW, kH);
    const Image c = r.render(s, 1, kW, kH);
    double sum = 0;
    int n = 0;
    eachPixel(a, b, [&](const uint8_t* p, int x, int y) {
        sum += std::fabs(luma(p) - luma(c.at(x, y)));
        ++n;
    });
    return sum / n;
}

// Columns of the frame where the orange ball shows, along its row.
int ballWidth(const Image& img) {
    // The row at scene height 0.805, by the same conversion as in eachPixel: 0.775 / 0.94 * 180
    // gives row 148.
    const int y = static_cast<int>((0.805f - 0.03f) / 0.94f * img.height);
    int n = 0;
    for (int x = 0; x < img.width; ++x) {
        const uint8_t* p = img.at(x, y);
        // Orange is told by red exceeding blue by more than 25. The count covers the whole row, so
        // motion blur, which spreads the ball over more columns, raises it.
        n += p[0] > p[2] + 25 ? 1 : 0;
    }
    return n;
}

void night(State& s) {
    // Written straight into the layer, not through setKey: this is the state that the automatic
    // day/night mode follows, not a setting made by the user.
    s.layer[IA_CMD_DN_STATE] = {1};
}

// One row of the effects table. The measure must pass both the ratio and the margin, since a ratio
// alone means little near zero: going from 0.1 to 0.2 passes a factor of 1.5 but not a margin of
// 5.
struct Case {
    const char* name;
    std::function<void(State&)> setup;   // both sides
    std::function<void(State&)> change;  // the side measured against it
    std::function<double(const Image&)> measure;
    double factor;  // after >= before * factor (above 1), or after <= before * factor (below 1)
    double margin;  // and at least this far apart
};

// The table is built on the first call and then kept. Rows that call manualExposure capture it by
// value, because they outlive this call's local variables; a reference would dangle.
const std::vector<Case>& cases() {
    auto none = [](State&) {};
    // A fixed starting point for the exposure cases. The shutter value is an index, not a time: 5
    // stands for 1/25 in the cases below, and going from 7 down to 5 brightens the picture.
    auto manualExposure = [](State& s) {
        set(s, KEY_EXPOSE_MODE, 3);
        set(s, KEY_FIX_SHUTTER, 7);
        set(s, KEY_FIX_GAIN, 0);
    };
    static const std::vector<Case> kCases = {
        {"brightness up: mean luma up", none, [](State& s) { set(s, KEY_BRIGHTNESS, 80); },
         [](const Image& i) { return meanLuma(i, kWholeBox); }, 1.2, 20},
        {"contrast up: spread up", none, [](State& s) { set(s, KEY_CONTRAST, 90); },
         [](const Image& i) { return lumaSpread(i, kWholeBox); }, 1.2, 10},
        {"saturation 0: chroma near zero", none, [](State& s) { set(s, KEY_SATURATION, 0); },
         [](const Image& i) { return chroma(i, kChartBox); }, 0.1, 10},
        {"sharpness 100: more fine detail", none, [](State& s) { set(s, KEY_SHARPNESS, 100); },
         [](const Image& i) { return detail(i, kTextureBox); }, 1.15, 3},
        {"gamma linear: darker shadows", none, [](State& s) { set(s, KEY_GAMMA, 0); },
         [](const Image& i) { return meanLuma(i, kInteriorBox); }, 0.7, 10},
        {"fixed shutter 1/25 in manual: brighter", manualExposure,
         [](State& s) { set(s, KEY_FIX_SHUTTER, 5); },
         [](const Image& i) { return meanLuma(i, kInteriorBox); }, 1.2, 10},
        {"shutter 1/25 in shutter priority: motion blur",
         [](State& s) {
             set(s, KEY_EXPOSE_MODE, 1);
             set(s, KEY_FIX_SHUTTER, 16);
         },
         [](State& s) { set(s, KEY_FIX_SHUTTER, 5); }, [](const Image& i) { return ballWidth(i); }, 1.3, 8},
        {"iris closed in manual: darker",
         [manualExposure](State& s) {
             // Comes before the iris switch so that both sides share the same shutter and gain.
             // The iris position is then the one setting that differs between them.
             manualExposure(s);
             set(s, KEY_IRIS_SWITCH, 2);
         },
         [](State& s) { set(s, KEY_IRIS_POSITION, 3000); },
         [](const Image& i) { return meanLuma(i, kInteriorBox); }, 0.7, 10},
        {"red gain up in manual white balance: redder", [](State& s) { set(s, KEY_WB_MODE, 1); },
         [](State& s) { set(s, KEY_R_GAIN, 90); }, [](const Image& i) { return redOverGreen(i); }, 1.15, 0.1},
        {"white balance sodium lamp: bluer", none, [](State& s) { set(s, KEY_WB_MODE, 4); },
         [](const Image& i) { return redOverGreen(i); }, 0.85, 0.1},
        {"day/night auto at night: grey under infrared",
         [](State& s) {
             // Mode 1 keeps the colour on the before side even though the night state is set.
             // Changing to mode 0, automatic, lets that state decide, and the chroma must fall to
             // a tenth.
             night(s);
             set(s, KEY_DN_MODE, 1);
         },
         [](State& s) { set(s, KEY_DN_MODE, 0); }, [](const Image& i) { return chroma(i, kChartBox); }, 0.1,
         3},
        {"far infrared up at night: the far band brighter",
         [manualExposure](State& s) {
             night(s);
             // Must run before the gain below is set, because manualExposure writes a gain of 0,
             // which would replace the 60.
             manualExposure(s);
             set(s, KEY_FIX_GAIN, 60);
             set(s, KEY_IR_MODE, 1);
             set(s, KEY_IR_MANUAL_STRG_FAR, 10);
         },
         [](State& s) { set(s, KEY_IR_MANUAL_STRG_FAR, 100); },
         [](const Image& i) { return meanLuma(i, kFarBox); }, 1.5, 30},
        {"white light at night: colour",
         [](State& s) {
             // Night and light type belong to both sides, so the gain in colour is due to the
             // white light switch alone.
             night(s);
             set(s, KEY_LIGHT_TYPE, 1);
         },
         [](State& s) { set(s, KEY_WHITE_SWITCH, 1); }, [](const Image& i) { return chroma(i, kChartBox); },
         1.5, 5},
        {"manual focus at 1 m: the wall's detail drops",
         [](State& s) {
             set(s, KEY_AUTO_FOCUS_MODE, 0);
             set(s, KEY_MF_POSITION, 12000);
         },
         [](State& s) { set(s, KEY_MF_POSITION, 65535); },
         [](const Image& i) { return detail(i, kTextureBox); }, 0.6, 5},
        {"true WDR: fewer clipped pixels in the window", none,
         [](State& s) {
             set(s, KEY_WDR_MODE, 2);
             set(s, KEY_WDR_STRG, 100);
         },
         [](const Image& i) { return clippedShare(i, kWindowBox); }, 0.2, 0.3},
        {"digital WDR: fewer clipped pixels in the window", none,
         [](State& s) {
             set(s, KEY_WDR_MODE, 1);
             set(s, KEY_WDR_STRG, 100);
         },
         [](const Image& i) { return clippedShare(i, kWindowBox); }, 0.2, 0.3},
        {"HLC: the window pulled down", none,
         [](State& s) {
             set(s, KEY_HLC_SWITCH, 1);
             set(s, KEY_HLC_STRG, 100);
         },
         [](const Image& i) { return meanLuma(i, kWindowBox); }, 0.85, 20},
        {"BLC: the interior brighter", none,
         [](State& s) {
             set(s, KEY_BLC_SWITCH, 1);
             set(s, KEY_BLC_STRG, 100);
         },
         [](const Image& i) { return meanLuma(i, kInteriorBox); }, 1.2, 10},
        {"defog: the far band's contrast up", none,
         [](State& s) {
             set(s, KEY_DEFLG_SWITCH, 2);
             set(s, KEY_DEFLG_STRG, 100);
         },
         [](const Image& i) { return lumaSpread(i, kFarBox); }, 1.3, 3},
        {"zoom: the chart moves out of its corner", none, [](State& s) { set(s, KEY_MZ_POSITION, 40000); },
         [](const Image& i) { return chroma(i, kChartBox); }, 0.5, 5},
        {"detail enhancement on the thermal sensor: more detail",
         [](State& s) {
             // Set before any key, because where setKey stores a value can depend on the sensor
             // type; the palette test below checks such a key.
             s.thermal = true;
             set(s, KEY_DVE_MODE, 0);
             set(s, KEY_DVE_TYPE, 1);
             set(s, KEY__DDE_MANUAL_STRG, 100);
         },
         [](State& s) { set(s, KEY_DVE_MODE, 1); },
         [](const Image& i) {
             return detail(i, Box{0.1f, 0.2f, 0.4f, 0.6f});
         },
         1.5, 1},
    };
    return kCases;
}

TEST(PictureEffects, EachKeyMovesItsMeasure) {
    for (const Case& c : cases()) {
        State before;
        c.setup(before);
        // Copied after setup, so the two states differ by nothing but what change does.
        State after = before;
        c.change(after);
        const double a = c.measure(frame(before));
        const double b = c.measure(frame(after));
        // The factor also gives the direction. At 1.2 a value of 100 must reach at least 120; at
        // 0.7 it must fall to 70 or less. EXPECT lets the loop go on, so one run reports each case
        // that fails.
        if (c.factor >= 1) {
            EXPECT_GE(b, a * c.factor) << c.name << ": " << a << " -> " << b;
        } else {
            EXPECT_LE(b, a * c.factor) << c.name << ": " << a << " -> " << b;
        }
        // The direction is settled above, so the distance alone is checked here.
        EXPECT_GE(std::fabs(b - a), c.margin) << c.name << ": " << a << " -> " << b;
    }
}

// One state is changed step by step and the order matters. Both reductions are off while the gain
// is measured, the gain then stays at 80, and the 3D reduction is measured on top of the 2D one.
// Manual exposure with a fixed shutter leaves the gain as the only change between the first two
// readings.
TEST(PictureEffects, NoiseFollowsGainAndNoiseReduction) {
    State s;
    set(s, KEY_EXPOSE_MODE, 3);
    set(s, KEY_FIX_SHUTTER, 17);
    set(s, KEY_2D_NR_SWITCH, 0);
    set(s, KEY_3D_NR_SWITCH, 0);
    set(s, KEY_FIX_GAIN, 20);
    const double low = noise(s, kInteriorBox);
    set(s, KEY_FIX_GAIN, 80);
    const double high = noise(s, kInteriorBox);
    EXPECT_GT(high, low * 2) << low << " " << high;
    set(s, KEY_2D_NR_SWITCH, 1);
    set(s, KEY_2D_NR_MODE, 1);
    set(s, KEY_2D_NR_STRG_M, 100);
    const double reduced2d = noise(s, kInteriorBox);
    EXPECT_LT(reduced2d, high * 0.7) << high << " " << reduced2d;
    set(s, KEY_3D_NR_SWITCH, 1);
    set(s, KEY_3D_NR_MODE, 1);
    set(s, KEY_3D_NR_STRG_M, 100);
    // Each reduction must take off at least 30 %, so with both on less than 0.7 * 0.7 = 0.49 of
    // the high noise may remain.
    EXPECT_LT(noise(s, kInteriorBox), reduced2d * 0.7);
}

TEST(PictureEffects, MirrorFlipAndCorridorMoveThePixels) {
    const Image plain = frame(State{});
    // Compared below the time, which is not mirrored; noise differs pixel by pixel.
    auto differs = [&](const Image& img, auto source) {
        double sum = 0;
        int n = 0;
        // Rows 36 to 143 of 180. A flip takes row y to 179 - y, which maps this band onto itself,
        // so the time stays out of the comparison in both pictures.
        for (int y = kH / 5; y < kH * 4 / 5; ++y) {
            for (int x = 0; x < kW; ++x) {
                int sx, sy;
                // The callback names the pixel of the plain frame that should now be at (x, y).
                source(x, y, sx, sy);
                sum += std::fabs(luma(img.at(x, y)) - luma(plain.at(sx, sy)));
                ++n;
            }
        }
        return sum / n;
    };
    State s;
    set(s, KEY_MIRROR, 1);
    const Image mirrored = frame(s);
    EXPECT_LT(differs(mirrored, [](int x, int y, int& sx, int& sy) { sx = kW - 1 - x, sy = y; }), 4.0);
    // The counter-check: compared in place, the picture must differ clearly. Without it, a scene
    // that looks the same from both sides would pass the check above even if nothing had been
    // mirrored.
    EXPECT_GT(differs(mirrored, [](int x, int y, int& sx, int& sy) { sx = x, sy = y; }), 15.0);
    set(s, KEY_MIRROR, 2);
    // The value 2 replaces the 1, so the columns are back in place and only the rows run
    // backwards.
    EXPECT_LT(differs(frame(s), [](int x, int y, int& sx, int& sy) { sx = x, sy = kH - 1 - y; }), 4.0);

    // A new state, so that the flip set above does not mix with the turn.
    State c;
    set(c, KEY_BEAWAY, 1);
    const Image turned = frame(c);
    // ASSERT and not EXPECT, because the loop below indexes the turned frame with width and height
    // swapped and would read outside it if the size were wrong.
    ASSERT_EQ(kH, turned.width);
    ASSERT_EQ(kW, turned.height);
    int w, h;
    picsim::frameSize(c, kW, kH, w, h);
    EXPECT_EQ(kH, w);
    EXPECT_EQ(kW, h);
    // A quarter clockwise: the sensor's left column is the top row.
    double sum = 0;
    int n = 0;
    for (int y = kW / 4; y < kW * 3 / 4; ++y) {
        for (int x = 0; x < kH; ++x) {
            // Row y of the turned frame is column y of the sensor, read from the bottom up: x = 0
            // takes sensor row 179, x = 179 takes row 0.
            sum += std::fabs(luma(turned.at(x, y)) - luma(plain.at(y, kH - 1 - x)));
            ++n;
        }
    }
    EXPECT_LT(sum / n, 4.0);
}

TEST(PictureEffects, CaptureOffsetShiftsThePicture) {
    State s;
    set(s, KEY_CAP_OFF_ADJ_H_MIN, 0);
    set(s, KEY_CAP_OFF_ADJ_H_MAX, 64);
    set(s, KEY_CAP_OFF_ADJ_H_CUR, 32);
    // 32 is the middle of the range 0 to 64 set above, and 64 its upper end, so the two frames are
    // half a range apart.
    const Image centre = frame(s);
    set(s, KEY_CAP_OFF_ADJ_H_CUR, 64);
    const Image right = frame(s);
    // 3 % of the scene is about 10 columns at 320: the picture moved left by them.
    double best = 1e9;
    int bestShift = -1;
    // Tries each shift and keeps the one where the frames agree best. The sums are not divided by
    // the number of pixels, and a larger shift compares fewer of them (301 of 320 columns at 19),
    // so the range should stay small.
    for (int shift = 0; shift < 20; ++shift) {
        double sum = 0;
        for (int y = kH / 5; y < kH / 2; ++y) {
            for (int x = 0; x + shift < kW; ++x)
                sum += std::fabs(luma(right.at(x, y)) - luma(centre.at(x + shift, y)));
        }
        if (sum < best)
            best = sum, bestShift = shift;
    }
    // 0.03 / 0.94 * 320 is 10.2 columns; two columns either way are allowed.
    EXPECT_GE(bestShift, 8);
    EXPECT_LE(bestShift, 12);
}

TEST(PictureEffects, FreezeHoldsTheFrame) {
    State s;
    set(s, KEY_FREEZE, 1);
    // One renderer for all three calls, since frame() would make a new one each time, with no
    // earlier picture to hold.
    picsim::Renderer r;
    const Image first = r.render(s, 0, kW, kH);
    // Frame 30 would show other noise and another ball position, so equal bytes mean the first
    // picture was held.
    EXPECT_EQ(first.rgb, r.render(s, 30, kW, kH).rgb);
    set(s, KEY_FREEZE, 0);
    EXPECT_NE(first.rgb, r.render(s, 31, kW, kH).rgb);
}

TEST(PictureEffects, FrameRateSetsTheMotionPerFrame) {
    // Mean column of the orange pixels on the ball's row, found as in ballWidth. If the ball is
    // not there, the result is NaN and the checks below fail.
    auto ballX = [](const Image& img) {
        const int y = static_cast<int>((0.805f - 0.03f) / 0.94f * img.height);
        double sum = 0, n = 0;
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = img.at(x, y);
            if (p[0] > p[2] + 25)
                sum += x, ++n;
        }
        return sum / n;
    };
    State s;
    EXPECT_EQ(25, picsim::frameRate(s));
    // Five frames last 0.2 s at 25 frames a second and 0.1 s at 50, so the ball should cover half
    // the distance in the second case.
    const double step25 = ballX(frame(s, 5)) - ballX(frame(s, 0));
    set(s, KEY_SENSOR_FPS, 50);
    EXPECT_EQ(50, picsim::frameRate(s));
    const double step50 = ballX(frame(s, 5)) - ballX(frame(s, 0));
    // Needed for the next check to mean something: a ball that stood still would give 0 for both
    // steps and pass it.
    EXPECT_GT(step25, 0);
    EXPECT_NEAR(step25 / 2, step50, 2.0);
}

TEST(PictureEffects, PalettesOnTheThermalSensor) {
    State s;
    s.thermal = true;
    const Image whiteHot = frame(s);
    EXPECT_LT(chroma(whiteHot, kWholeBox), 0.5);
    // One box on something hot and one on something cold, so both ends of the palette are checked.
    const Box engine{0.59f, 0.63f, 0.65f, 0.71f}, sky{0.5f, 0.05f, 0.95f, 0.1f};
    EXPECT_GT(meanLuma(whiteHot, engine), 240);  // hot is white
    set(s, KEY_NONE_COLOR_MODE, 1);
    EXPECT_LT(meanLuma(frame(s), engine), 15);  // black hot
    set(s, KEY_NONE_COLOR_MODE, 2);
    const Image iron = frame(s);
    EXPECT_GT(chroma(iron, kWholeBox), 20);
    eachPixel(iron, sky, [&](const uint8_t* p, int, int) {
        EXPECT_LT(luma(p), 70);  // cold is dark blue to purple
        // Blue may fall short of green by at most 4 in any single pixel of the sky.
        EXPECT_GE(p[2] + 4, p[1]);
    });
    // On the thermal sensor the palette reaches only the video module.
    EXPECT_TRUE(s.layer.find(KEY_NONE_COLOR_MODE) == s.layer.end());
    // The colour bar: the palette from hot to cold down the right edge.
    set(s, KEY_TEMPERATURE_STRIP_SWITCH, 1);
    const Image bar = frame(s);
    int changed = 0;
    for (int y = kH / 5; y < kH * 4 / 5; ++y) {
        // Both frames have number 0 and the same palette, so their noise is equal and a differing
        // red byte comes from the bar.
        for (int x = kW * 3 / 4; x < kW; ++x) changed += bar.at(x, y)[0] != iron.at(x, y)[0] ? 1 : 0;
    }
    // The area searched has 108 rows of 80 columns, 8640 pixels, so the bar has to change about
    // 3.5 % of them.
    EXPECT_GT(changed, 300);
}

TEST(PictureEffects, FusionShowsTheVisibleSceneAroundTheThermalInset) {
    State s;
    s.thermal = true;
    set(s, KEY_NONE_COLOR_MODE, 2);
    set(s, KEY_MIXSTREAM_TYPE, 1);
    const Image fused = frame(s);
    const Image visible = frame(State{});
    // The border is the visible picture, the centre the thermal one.
    const Box border{0.03f, 0.9f, 0.2f, 0.98f};
    // Means are compared, not single pixels, so the fused border need not match the visible frame
    // byte for byte.
    EXPECT_LT(std::fabs(meanLuma(fused, border) - meanLuma(visible, border)), 4);
    EXPECT_GT(chroma(fused, Box{0.4f, 0.4f, 0.6f, 0.6f}), 20);
}

TEST(PictureDeterminism, FrameNIsTheSamePicture) {
    State s;
    set(s, KEY_BRIGHTNESS, 70);
    picsim::Renderer a, b;
    const Image first = a.render(s, 7, kW, kH);
    // Renders another frame first, so the result for frame 7 must not depend on which frames a
    // renderer drew before it.
    b.render(s, 3, kW, kH);
    EXPECT_EQ(first.rgb, b.render(s, 7, kW, kH).rgb);
    // Shows that the frame number matters at all; otherwise the equalities here would hold for a
    // renderer that ignored it.
    EXPECT_NE(first.rgb, a.render(s, 8, kW, kH).rgb);
    // A renderer that saw other states gives the same frame.
    State other;
    set(other, KEY_MIRROR, 3);
    a.render(other, 7, kW, kH);
    EXPECT_EQ(first.rgb, a.render(s, 7, kW, kH).rgb);
}

// The strips a frame is shared out in never change it: frame n of a state is
// the same picture on one thread as on several, over each stage of the
// pipeline, at a size the strips do not divide evenly.
TEST(PictureDeterminism, FrameNIsTheSameOnAnyNumberOfThreads) {
    // State 0 keeps the defaults, and the others each switch on a different group of effects.
    // State 7 copies state 6 once that is complete and adds the fusion.
    std::vector<State> states(8);
    set(states[1], KEY_MIRROR, 3);
    set(states[1], KEY_MZ_POSITION, 20000);
    set(states[2], KEY_AUTO_FOCUS_MODE, 0);
    set(states[2], KEY_MF_POSITION, 40000);
    set(states[2], KEY_SHARPNESS, 90);
    set(states[3], KEY_DN_MODE, 2);
    set(states[3], KEY_IR_MODE, 1);
    set(states[4], KEY_BEAWAY, 1);
    set(states[4], KEY_DEFLG_SWITCH, 2);
    set(states[5], KEY_2D_NR_SWITCH, 0);
    set(states[5], KEY_SATURATION, 0);
    states[6].thermal = true;
    set(states[6], KEY_NONE_COLOR_MODE, 2);
    set(states[6], KEY_SHARPNESS, 80);
    states[7] = states[6];
    set(states[7], KEY_MIXSTREAM_TYPE, 1);
    // The argument is the number of threads. The three renderers are reused for all states, so
    // data left over from the previous state would also show up as a difference.
    picsim::Renderer one(1), three(3), five(5);
    for (size_t i = 0; i < states.size(); ++i) {
        for (uint64_t n : {0u, 9u}) {
            // 187 rows leave a remainder of 1 over three strips and 2 over five. State 4 comes out
            // turned, with 333 rows.
            const Image a = one.render(states[i], n, 333, 187);
            EXPECT_EQ(a.rgb, three.render(states[i], n, 333, 187).rgb) << "state " << i << " frame " << n;
            EXPECT_EQ(a.rgb, five.render(states[i], n, 333, 187).rgb) << "state " << i << " frame " << n;
        }
    }
}

TEST(PictureState, CapturedFromTheStandIns) {
    // The simulated settings are shared by the whole process, so they are cleared here and again
    // at the end, to keep other tests from seeing these values.
    iasim::reset();
    iasim::setValue(0, KEY_BRIGHTNESS, 80);
    iasim::setValue(1, KEY_BRIGHTNESS, 20);
    SimVideoStreamModule video;
    video.notifySensorCommand(2, KEY_NONE_COLOR_MODE, 3);
    const State s = picsim::capture(1, &video, 2, true, 2);
    // 50 and 0 differ from the values set above, so a default returned in place of a captured
    // value would fail. Brightness 20 belongs to sensor 1; the 80 of sensor 0 must not show up
    // here.
    EXPECT_EQ(20, s.value(KEY_BRIGHTNESS, 50));
    EXPECT_EQ(3, s.videoValue(KEY_NONE_COLOR_MODE, 0));
    EXPECT_TRUE(s.thermal);
    // Capturing without a video module is allowed; the sensor's own settings are still read.
    EXPECT_EQ(80, picsim::capture(0, nullptr, 1, false, 1).value(KEY_BRIGHTNESS, 50));
    iasim::reset();
}

// Checked in both directions: each listed effect must belong to a known key, and each key of the
// two fact tables must have an effect. A new key therefore needs an entry in keyEffects().
TEST(PictureKeys, EveryKeyIsListedOnce) {
    std::set<unsigned> listed;
    for (const picsim::KeyEffect& e : picsim::keyEffects()) {
        EXPECT_TRUE(listed.insert(e.key).second) << e.key << " listed twice";
        EXPECT_NE(nullptr, keyfacts::rowOf(e.key).name) << e.key << " is no key";
        // rfind with position 0 looks only at the start of the text. An effect text must begin
        // with "not rendered" exactly when the entry's rendered flag is false.
        EXPECT_EQ(e.rendered, std::string(e.effect).rfind("not rendered", 0) != 0) << e.key;
    }
    for (const keyfacts::KeyRow& row : keyfacts::kSlots) EXPECT_TRUE(listed.count(row.key)) << row.name;
    for (const keyfacts::KeyRow& row : keyfacts::kOthers) EXPECT_TRUE(listed.count(row.key)) << row.name;
}

TEST(PictureFiles, JpegAndPngByExtension) {
    const Image img = frame(State{});
    std::vector<uint8_t> jpeg, png;
    std::string error;
    ASSERT_TRUE(picsim::encodeJpeg(img, 80, jpeg, error)) << error;
    // Stops the test on a short result, before the bytes below are read.
    ASSERT_GT(jpeg.size(), 1000u);
    // FF D8 is the marker that every JPEG stream starts with.
    EXPECT_EQ(0xFF, jpeg[0]);
    EXPECT_EQ(0xD8, jpeg[1]);
    ASSERT_TRUE(picsim::encodePng(img, png, error)) << error;
    EXPECT_EQ(std::string("\x89PNG", 4), std::string(png.begin(), png.begin() + 4));
    EXPECT_TRUE(picsim::knownImageExtension("a/b.JPG"));
    // The dot belongs to a directory name here, so the file itself has no extension.
    EXPECT_FALSE(picsim::knownImageExtension("a.jpg/b"));
    EXPECT_FALSE(picsim::writeImage(img, "/nonexistent-dir/x.png", error));
    EXPECT_NE(std::string::npos, error.find("/nonexistent-dir/x.png"));
    EXPECT_FALSE(picsim::writeImage(img, "x.gif", error));
    // An image without pixels must be refused with false.
    EXPECT_FALSE(picsim::encodeJpeg(Image{}, 80, jpeg, error));
}

}  // namespace
