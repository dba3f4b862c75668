// Writes docs/picture.md and its pictures: for each key the pipeline renders,
// the picture before and after a change of it.
//   picture-doc write DOCS_DIR   the document and DOCS_DIR/picture/*.png
//   picture-doc check DOCS_DIR   fails when DOCS_DIR/picture.md is not what write makes
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Picture.h"
#include "SensorKeyFacts.h"
#include "ia_interface.h"

namespace {

using picsim::Image;
using picsim::State;

// One picture pair and its table line. main applies setup to a fresh State for the left picture,
// then change_ to a copy of that state for the right one, so the two differ by change_ and, where
// frameAfter is set, by the frame number.
struct Row {
    // Base name of the picture, used both for the written PNG and for the link in the document, so
    // it must be unique among the rows; a repeated name would overwrite the earlier picture.
    const char* file;
    unsigned key;
    // Plain text that nothing compares with the lambdas, so it has to be edited together with
    // them.
    const char* change;                 // what the picture shows
    std::function<void(State&)> setup;  // before and after
    std::function<void(State&)> change_;
    // Frame number of the right picture; the left one is frame 0 in each row. The freeze row uses
    // 40, to show that the later frame still equals the first.
    uint64_t frameAfter = 0;
};

void set(State& s, unsigned key, int value) {
    picsim::setKey(s, key, value);
}

// Size in pixels asked of the renderer for both pictures, and also printed in the document's
// introduction, so changing it changes picture.md too.
const int kW = 320, kH = 180;

// The table that drives both the document and the pictures, in output order. A row whose setup is
// `none` starts from a default State, so the starting value in its text, such as the 50 of "50 →
// 80", comes from that default and is not set here. Changing a default therefore means checking
// these texts.
const std::vector<Row>& rows() {
    auto none = [](State&) {};
    // Writes the day/night state straight into the simulated layer instead of through a key, since
    // it stands for the surroundings and not for a setting. Setups that use it then choose the
    // mode or lamps they want to show.
    auto atNight = [](State& s) { s.layer[IA_CMD_DN_STATE] = {1}; };
    auto thermal = [](State& s) { s.thermal = true; };
    auto manual = [](State& s) { set(s, KEY_EXPOSE_MODE, 3); };
    // Built once, on the first call, so the returned reference stays valid for the whole run. Rows
    // that reuse a helper capture it by value, because the helpers are locals of that first call
    // and are gone when main runs the lambdas.
    static const std::vector<Row> kRows = {
        {"brightness", KEY_BRIGHTNESS, "50 → 80", none, [](State& s) { set(s, KEY_BRIGHTNESS, 80); }},
        {"contrast", KEY_CONTRAST, "50 → 90", none, [](State& s) { set(s, KEY_CONTRAST, 90); }},
        {"saturation", KEY_SATURATION, "50 → 0", none, [](State& s) { set(s, KEY_SATURATION, 0); }},
        {"sharpness", KEY_SHARPNESS, "50 → 0", none, [](State& s) { set(s, KEY_SHARPNESS, 0); }},
        {"gamma", KEY_GAMMA, "standard → linear", none, [](State& s) { set(s, KEY_GAMMA, 0); }},
        {"shutter", KEY_FIX_SHUTTER, "shutter priority, 1/1000 s → 1/25 s (motion blur of the ball)",
         [](State& s) {
             set(s, KEY_EXPOSE_MODE, 1);
             set(s, KEY_FIX_SHUTTER, 16);
         },
         [](State& s) { set(s, KEY_FIX_SHUTTER, 5); }},
        {"gain", KEY_MAX_GAIN_NIGHT,
         "at night without lamps, auto exposure: maximum gain 20 → 100 (level, noise)",
         [](State& s) {
             // Night comes first, then the lamps go off and the maximum gain is lowered to 20, so
             // that raising it to 100 is the one difference between the pictures.
             s.layer[IA_CMD_DN_STATE] = {1};
             set(s, KEY_IR_SWITCH, 0);
             set(s, KEY_MAX_GAIN_NIGHT, 20);
         },
         [](State& s) { set(s, KEY_MAX_GAIN_NIGHT, 100); }},
        {"iris", KEY_IRIS_POSITION, "manual exposure, P-iris 25600 → 3000",
         [manual](State& s) {
             // Manual exposure, a fixed gain of 0 and iris switch 2 hold for both pictures. The
             // position itself is not set, so the 25600 in the text is the default of State.
             manual(s);
             set(s, KEY_FIX_GAIN, 0);
             set(s, KEY_IRIS_SWITCH, 2);
         },
         [](State& s) { set(s, KEY_IRIS_POSITION, 3000); }},
        {"meter_area", KEY_METER_AREA, "centre → upper (the window)", none,
         [](State& s) { set(s, KEY_METER_AREA, 1); }},
        {"wb_mode", KEY_WB_MODE, "auto → sodium lamp", none, [](State& s) { set(s, KEY_WB_MODE, 4); }},
        {"r_gain", KEY_R_GAIN, "manual white balance, red gain 50 → 90",
         [](State& s) { set(s, KEY_WB_MODE, 1); }, [](State& s) { set(s, KEY_R_GAIN, 90); }},
        {"day_night", KEY_DN_MODE, "at night: forced day → auto (infrared, monochrome)",
         [atNight](State& s) {
             // The surroundings are night in both pictures. Mode 1 holds the left one in day, and
             // the change to 0 lets the right one follow the night state.
             atNight(s);
             set(s, KEY_DN_MODE, 1);
         },
         [](State& s) { set(s, KEY_DN_MODE, 0); }},
        {"ir_far", KEY_IR_MANUAL_STRG_FAR, "at night, manual infrared, far 10 → 100",
         [atNight](State& s) {
             // Infrared mode 1 is the manual mode, set in both pictures so that the far strength
             // can be compared at 10 and 100.
             atNight(s);
             set(s, KEY_IR_MODE, 1);
             set(s, KEY_IR_MANUAL_STRG_FAR, 10);
         },
         [](State& s) { set(s, KEY_IR_MANUAL_STRG_FAR, 100); }},
        {"ir_near", KEY_IR_MANUAL_STRG_NEAR,
         "at night, manual infrared, near 0 → 100 (anti-overexposure off)",
         [atNight](State& s) {
             // Anti-overexposure is switched off for both pictures, so that the near strength is
             // compared at 0 and 100 without it.
             atNight(s);
             set(s, KEY_IR_MODE, 1);
             set(s, KEY_IR_ANTI_OVEREXP, 0);
             set(s, KEY_IR_MANUAL_STRG_NEAR, 0);
         },
         [](State& s) { set(s, KEY_IR_MANUAL_STRG_NEAR, 100); }},
        {"white_light", KEY_WHITE_SWITCH, "at night, light type white light: off → on (colour)",
         [atNight](State& s) {
             // Light type 1 selects white light already in the left picture, so the switch is the
             // only key that changes.
             atNight(s);
             set(s, KEY_LIGHT_TYPE, 1);
         },
         [](State& s) { set(s, KEY_WHITE_SWITCH, 1); }},
        {"nr2d", KEY_2D_NR_SWITCH, "at high gain: off → on, strength 100",
         [](State& s) {
             set(s, KEY_EXPOSE_MODE, 3);
             set(s, KEY_FIX_SHUTTER, 16);
             set(s, KEY_FIX_GAIN, 90);
             set(s, KEY_3D_NR_SWITCH, 0);
             set(s, KEY_2D_NR_SWITCH, 0);
             set(s, KEY_2D_NR_MODE, 1);
             set(s, KEY_2D_NR_STRG_M, 100);
         },
         [](State& s) { set(s, KEY_2D_NR_SWITCH, 1); }},
        {"nr3d", KEY_3D_NR_SWITCH, "off → on, strength 100 (the ball's trail)",
         [](State& s) {
             set(s, KEY_3D_NR_SWITCH, 0);
             set(s, KEY_3D_NR_MODE, 1);
             set(s, KEY_3D_NR_STRG_M, 100);
         },
         [](State& s) { set(s, KEY_3D_NR_SWITCH, 1); }},
        {"wdr", KEY_WDR_MODE, "off → true WDR, strength 100", none,
         [](State& s) {
             set(s, KEY_WDR_MODE, 2);
             set(s, KEY_WDR_STRG, 100);
         }},
        {"hlc", KEY_HLC_SWITCH, "off → on, strength 100", none,
         [](State& s) {
             set(s, KEY_HLC_SWITCH, 1);
             set(s, KEY_HLC_STRG, 100);
         }},
        {"blc", KEY_BLC_SWITCH, "off → on (centre, strength 100)", none,
         [](State& s) {
             set(s, KEY_BLC_SWITCH, 1);
             set(s, KEY_BLC_STRG, 100);
         }},
        {"defog", KEY_DEFLG_SWITCH, "off → manual, strength 100", none,
         [](State& s) {
             set(s, KEY_DEFLG_SWITCH, 2);
             set(s, KEY_DEFLG_STRG, 100);
         }},
        {"mirror", KEY_MIRROR, "off → horizontal", none, [](State& s) { set(s, KEY_MIRROR, 1); }},
        {"flip", KEY_MIRROR, "off → vertical", none, [](State& s) { set(s, KEY_MIRROR, 2); }},
        {"corridor", KEY_BEAWAY, "off → on", none, [](State& s) { set(s, KEY_BEAWAY, 1); }},
        {"capture_offset", KEY_CAP_OFF_ADJ_H_CUR, "horizontal offset 32 → 64 of 0..64",
         [](State& s) {
             set(s, KEY_CAP_OFF_ADJ_H_MIN, 0);
             set(s, KEY_CAP_OFF_ADJ_H_MAX, 64);
             set(s, KEY_CAP_OFF_ADJ_H_CUR, 32);
         },
         [](State& s) { set(s, KEY_CAP_OFF_ADJ_H_CUR, 64); }},
        {"zoom", KEY_MZ_POSITION, "0 → 40000", none, [](State& s) { set(s, KEY_MZ_POSITION, 40000); }},
        {"focus", KEY_MF_POSITION, "manual focus, 12000 → 65535 (1 m)",
         [](State& s) {
             set(s, KEY_AUTO_FOCUS_MODE, 0);
             set(s, KEY_MF_POSITION, 12000);
         },
         [](State& s) { set(s, KEY_MF_POSITION, 65535); }},
        {"freeze", KEY_FREEZE, "on: frame 0, and frame 40 the same", [](State& s) { set(s, KEY_FREEZE, 1); },
         [](State&) {}, 40},
        {"frame_rate", KEY_SENSOR_FPS, "frame 10 at 25 → 60 fps (the ball has moved less)", none,
         [](State& s) { set(s, KEY_SENSOR_FPS, 60); }, 10},
        {"palette", KEY_NONE_COLOR_MODE, "thermal: white hot → iron red", thermal,
         [](State& s) { set(s, KEY_NONE_COLOR_MODE, 2); }},
        {"palette_rainbow", KEY_NONE_COLOR_MODE, "thermal: black hot → rainbow",
         [thermal](State& s) {
             // This row shares its key with the one above: between them they show values 0 to 3,
             // with 0 (white hot) taken from the default and 1 (black hot) set here.
             thermal(s);
             set(s, KEY_NONE_COLOR_MODE, 1);
         },
         [](State& s) { set(s, KEY_NONE_COLOR_MODE, 3); }},
        {"colour_bar", KEY_TEMPERATURE_STRIP_SWITCH, "thermal, iron red: hidden → shown",
         [thermal](State& s) {
             // The palette is set to iron red before the bar is shown, so both pictures have the
             // same colours and differ by the bar.
             thermal(s);
             set(s, KEY_NONE_COLOR_MODE, 2);
         },
         [](State& s) { set(s, KEY_TEMPERATURE_STRIP_SWITCH, 1); }},
        {"detail", KEY_DVE_MODE, "thermal: off → on, manual strength 100",
         [thermal](State& s) {
             // Type 1 and strength 100 are already in place while the mode is 0, so the change is
             // a single switch.
             thermal(s);
             set(s, KEY_DVE_MODE, 0);
             set(s, KEY_DVE_TYPE, 1);
             set(s, KEY__DDE_MANUAL_STRG, 100);
         },
         [](State& s) { set(s, KEY_DVE_MODE, 1); }},
        {"fusion", KEY_MIXSTREAM_TYPE, "thermal, iron red: off → picture in picture",
         [thermal](State& s) {
             // Iron red is set on both sides, so that the change of the mix type is not confused
             // with a change of palette.
             thermal(s);
             set(s, KEY_NONE_COLOR_MODE, 2);
         },
         [](State& s) { set(s, KEY_MIXSTREAM_TYPE, 1); }},
        {"fusion_blend", KEY_MIXSTREAM_TYPE, "thermal, iron red: off → blended",
         [thermal](State& s) {
             // Same start as the row above; type 2 blends the pictures where type 1 insets one in
             // the other.
             thermal(s);
             set(s, KEY_NONE_COLOR_MODE, 2);
         },
         [](State& s) { set(s, KEY_MIXSTREAM_TYPE, 2); }},
    };
    return kRows;
}

// Two pictures side by side on grey, centred in height.
Image sideBySide(const Image& a, const Image& b) {
    Image out;
    const int gap = 6;
    out.width = a.width + gap + b.width;
    out.height = std::max(a.height, b.height);
    // Every byte starts at 64, which gives the grey of the gap and of the bars above and below a
    // lower picture. Two pictures of 320×180 make 646×180, or 348840 bytes; the cast does the
    // multiplication in size_t.
    out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 64);
    auto put = [&](const Image& img, int x0) {
        // Half the spare height goes above the picture; equal heights give 0. The output is as
        // high as the taller picture, so this cannot be negative.
        const int y0 = (out.height - img.height) / 2;
        for (int y = 0; y < img.height; ++y) {
            // Copies one row of three-byte pixels. The target offset counts pixels first and then
            // multiplies by 3: with widths of 320, the second picture starts at x 326, byte 978 of
            // its row.
            std::copy(img.at(0, y), img.at(0, y) + img.width * 3,
                      out.rgb.begin() + (static_cast<size_t>(y + y0) * out.width + x0) * 3);
        }
    };
    put(a, 0);
    put(b, a.width + gap);
    return out;
}

// A key without a name in the facts table is shown as its decimal number, so the document still
// gets an entry for it.
std::string nameOf(unsigned key) {
    const keyfacts::KeyRow row = keyfacts::rowOf(key);
    return row.name != nullptr ? row.name : std::to_string(key);
}

// Builds the whole of picture.md in memory from the rows and the key effects. Both modes use it,
// so the check compares against exactly what write would store; anything that varies between runs
// must stay out of it.
std::string document() {
    std::ostringstream md;
    md << "# The simulated picture\n\n"
          "`host/picsim` renders the picture of the simulated camera from what the\n"
          "simulated image-adjust layer, the video stream module and the lens hold for\n"
          "a channel, with the simulation's day/night state and device clock\n"
          "(`sensorctl snapshot`, and the snapshot, MJPEG and RTSP streams of\n"
          "`sensorctl serve`). The scene: a dark room with a bright window (a street\n"
          "with lamps at night), a colour chart, a text card and fine stripes on the\n"
          "wall, three floor bands at 20 m, 8 m and 3 m, and an orange ball crossing\n"
          "the medium band every 2 seconds; on the thermal sensor a street with a\n"
          "building, a car with a hot engine and people. Frame n of a state is the\n"
          "same picture every time: its noise is seeded by n.\n\n"
          "Each row shows the picture before and after the change (frame 0 unless\n"
          "said, "
       << kW << "×" << kH
       << "); `picture-doc write docs` makes them again.\n\n"
          "| Key | Change | Effect | Before, after |\n|---|---|---|---|\n";
    // Keys that have a picture, collected while the first table is written and used to leave them
    // out of the second. Being a set, it takes a key with two rows, such as KEY_MIRROR, once.
    std::set<unsigned> shown;
    for (const Row& r : rows()) {
        std::string effect;
        // Searches the effects by key; if several entries matched, the last would count, and a key
        // without an entry leaves the column empty.
        for (const picsim::KeyEffect& e : picsim::keyEffects()) {
            if (e.key == r.key)
                effect = e.effect;
        }
        md << "| `" << nameOf(r.key) << "` (" << r.key << ") | " << r.change << " | " << effect << " | !["
           << r.file << "](picture/" << r.file << ".png) |\n";
        shown.insert(r.key);
    }
    md << "\nRendered, without a picture of their own here:\n\n| Key | Effect |\n|---|---|\n";
    for (const picsim::KeyEffect& e : picsim::keyEffects()) {
        if (e.rendered && !shown.count(e.key))
            md << "| `" << nameOf(e.key) << "` (" << e.key << ") | " << e.effect << " |\n";
    }
    md << "\nNot rendered:\n\n| Key | Why |\n|---|---|\n";
    // Here the effect text holds the reason the key is not rendered, hence the column title "Why".
    for (const picsim::KeyEffect& e : picsim::keyEffects()) {
        if (!e.rendered)
            md << "| `" << nameOf(e.key) << "` (" << e.key << ") | " << e.effect << " |\n";
    }
    return md.str();
}

}  // namespace

int main(int argc, char** argv) {
    // The argument count is tested first, so argv[1] is read only when it exists.
    if (argc != 3 || (std::string(argv[1]) != "write" && std::string(argv[1]) != "check")) {
        std::cerr << "usage: picture-doc write|check DOCS_DIR\n";
        return 2;
    }
    const std::string dir = argv[2];
    const std::string md = document();
    // Only the text is compared; this mode neither renders nor reads the pictures. A missing
    // picture.md reads as empty and so counts as different.
    if (std::string(argv[1]) == "check") {
        std::ifstream in(dir + "/picture.md");
        std::stringstream have;
        have << in.rdbuf();
        if (have.str() != md) {
            std::cerr << "picture-doc: " << dir << "/picture.md is not what 'picture-doc write' makes\n";
            return 1;
        }
        return 0;
    }
    for (const Row& r : rows()) {
        State before;
        r.setup(before);
        // Copied after setup has run, so the right picture inherits the whole starting state.
        State after = before;
        r.change_(after);
        // Each side has its own renderer, so nothing one keeps from a frame can reach the other
        // picture.
        picsim::Renderer a, b;
        const Image pa = a.render(before, 0, kW, kH);
        // For a later frame the same renderer first draws frame 0 and the result is dropped. The
        // freeze row depends on this: frame 40 can repeat an earlier frame only if the renderer
        // has drawn one.
        if (r.frameAfter > 0)
            b.render(after, 0, kW, kH);
        const Image pb = b.render(after, r.frameAfter, kW, kH);
        std::string error;
        // The first failed picture ends the run with status 1. Pictures already written stay, and
        // picture.md keeps its old text, as it is written after the loop.
        if (!picsim::writeImage(sideBySide(pa, pb), dir + "/picture/" + r.file + ".png", error)) {
            std::cerr << "picture-doc: " << error << "\n";
            return 1;
        }
    }
    std::ofstream(dir + "/picture.md") << md;
    return 0;
}
