// The fast style reader against the TinyXML one: getDnaStyle and getFctData
// on an arbitrary style text must give the same text, factory table, calls of
// the image-adjust layer and console output on both.
//
// Input: the layer's answers (configureLayer; flag bit 4 turns every debug
// line on through the switch file), then the style text.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DevicePath.h"
#include "FuzzSupport.h"
#include "IaSim.h"
#include "SensorFile.h"
#include "StyleReference.h"

using namespace fuzzsupport;

namespace {

const int kChannel = 1;

// Everything one reader produces for one input. The factory vector keeps its full capacity, while
// nFactory is the count the reader reported.
struct Outcome {
    std::string text;
    std::vector<KeyVal> factory;
    u32 nFactory = 0;
    std::string printed;
    std::vector<iasim::Call> calls;
};

// Calls are matched position by position, so the same calls in another order count as a
// difference.
bool sameCalls(const std::vector<iasim::Call>& a, const std::vector<iasim::Call>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].channel != b[i].channel || a[i].cmd != b[i].cmd || a[i].opt != b[i].opt ||
            a[i].words != b[i].words)
            return false;
    }
    return true;
}

// Clears the call log before fn and copies it afterwards, so an outcome holds the calls of its own
// run alone. That also makes compare() independent of which of its two arguments is evaluated
// first.
template <class Run>
Outcome run(Run fn) {
    Outcome out;
    iasim::clearCalls();
    StdoutCapture capture;
    fn(out);
    out.printed = capture.take();
    out.calls = iasim::calls();
    return out;
}

// The texts are printed before the first require, whose message names only the part that differs.
void compare(const Outcome& fast, const Outcome& ref, const std::string& what) {
    if (fast.text != ref.text || fast.printed != ref.printed)
        fprintf(stderr, "fast reader:\n%s%s\nTinyXML:\n%s%s\n", fast.text.c_str(), fast.printed.c_str(),
                ref.text.c_str(), ref.printed.c_str());
    require(fast.text == ref.text, (what + ": the text").c_str());
    // The whole table is compared bytewise, not just nFactory records, so a stray write behind the
    // reported count shows as well. An empty table, as getDnaStyle leaves it, skips memcmp.
    require(fast.nFactory == ref.nFactory && fast.factory.size() == ref.factory.size() &&
                (fast.factory.empty() ||
                 memcmp(fast.factory.data(), ref.factory.data(), fast.factory.size() * sizeof(KeyVal)) == 0),
            (what + ": the factory table").c_str());
    require(fast.printed == ref.printed, (what + ": the console output").c_str());
    require(sameCalls(fast.calls, ref.calls), (what + ": the layer calls").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    std::vector<u32> cmds;
    // The layer's answers are taken from the front of the input, so this has to run before
    // in.rest(). Flags of 17, for example, write the switch file (16) and set bWdr (1) but not
    // bLdc (2).
    const uint8_t nFlags = configureLayer(in, cmds);
    if (nFlags & 16)
        writeFile(kDebugSwitchFile, std::string("7\n0\n"));
    else
        removeFile(kDebugSwitchFile);
    std::string strStyle = in.rest();
    const bool bWdr = (nFlags & 1) != 0;
    const bool bLdc = (nFlags & 2) != 0;

    auto trimmed = [&](bool fast) {
        return run([&](Outcome& out) {
            if (fast)
                getDnaStyle(kChannel, strStyle.c_str(), out.text, bWdr, bLdc);
            else
                getDnaStyleTinyXml(kChannel, strStyle.c_str(), out.text, bWdr, bLdc);
        });
    };
    compare(trimmed(true), trimmed(false), "getDnaStyle on both readers");

    auto factory = [&](bool fast) {
        return run([&](Outcome& out) {
            // Both runs start from a zeroed table of full capacity, so records that neither reader
            // writes compare equal.
            out.factory.assign(SENSOR_FCT_CAPACITY, KeyVal{0, 0});
            if (fast)
                getFctData(kChannel, &strStyle[0], out.factory.data(), &out.nFactory, bWdr, bLdc);
            else
                getFctDataTinyXml(kChannel, &strStyle[0], out.factory.data(), &out.nFactory, bWdr, bLdc);
        });
    };
    compare(factory(true), factory(false), "getFctData on both readers");
    return 0;
}
