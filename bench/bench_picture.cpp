// The simulated picture: a 1280x720 frame rendered and encoded as JPEG,
// against a bare libjpeg-turbo encode of a fixed frame of the same size, in
// turns in one loop. Also the frame after a change of state (the stages it
// touches again), the share of one core that four channels at 25 frames/s
// take, and the memory a channel's renderer holds.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <vector>

#include "BenchRatio.h"
#include "Picture.h"
#include "SensorKeys.h"

namespace {

const int kW = 1280, kH = 720, kQuality = 80;

// A bare encode with the same settings as the pipeline's.
struct BareEncoder {
    tjhandle handle = tjInitCompress();
    picsim::Image fixed;
    std::vector<uint8_t> out;
    BareEncoder() {
        picsim::Renderer r;
        fixed = r.render(picsim::State{}, 0, kW, kH);
    }
    ~BareEncoder() { tjDestroy(handle); }
    void encode() {
        unsigned char* data = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, fixed.rgb.data(), kW, 0, kH, TJPF_RGB, &data, &size, TJSAMP_420, kQuality,
                    TJFLAG_FASTDCT);
        out.assign(data, data + size);
        tjFree(data);
        benchmark::DoNotOptimize(out.data());
    }
};

void BM_PictureFrame(benchmark::State& state) {
    BareEncoder bare;
    picsim::Renderer r;
    picsim::State s;
    uint64_t n = 0;
    std::vector<uint8_t> jpeg;
    std::string error;
    auto frame = [&] {
        picsim::encodeJpeg(r.render(s, n++, kW, kH), kQuality, jpeg, error);
        benchmark::DoNotOptimize(jpeg.data());
    };
    frame();
    ratioInTurns(
        state, frame, [&] { bare.encode(); }, 10);
    const double perFrame = secondsPerCall(frame, 20);
    state.counters["core_share_4ch_25fps"] = perFrame * 4 * 25;
    state.counters["bytes_per_channel"] = static_cast<double>(r.memoryBytes());
}
BENCHMARK(BM_PictureFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// The frame after a change of state: tone (brightness, the radiance kept),
// optics (sharpness: the radiance again) or geometry (mirror: the scene
// too), on the threads a renderer takes by default.
void BM_PictureNewState(benchmark::State& state) {
    BareEncoder bare;
    picsim::Renderer r;
    picsim::State s;
    static const unsigned kKeys[] = {KEY_BRIGHTNESS, KEY_SHARPNESS, KEY_MIRROR};
    const unsigned key = kKeys[state.range(0)];
    int value = 0;
    std::vector<uint8_t> jpeg;
    std::string error;
    auto frame = [&] {
        picsim::setKey(s, key, key == KEY_MIRROR ? value++ % 2 : 30 + value++ % 40);
        picsim::encodeJpeg(r.render(s, 0, kW, kH), kQuality, jpeg, error);
        benchmark::DoNotOptimize(jpeg.data());
    };
    ratioInTurns(
        state, frame, [&] { bare.encode(); }, 3);
}
BENCHMARK(BM_PictureNewState)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
