// The renderer: the scene of a geometry, the still frame of a state, and per frame noise and time.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "Picture.h"
#include "Scene.h"
#include "Settings.h"

namespace picsim {

namespace {

// Gaussian noise of sigma 16, the same table in every run.
const std::vector<int8_t>& noiseTable() {
    static const std::vector<int8_t> table = [] {
        std::vector<int8_t> t(65536 + 3 * 4096 + 64);
        uint64_t x = 0x2545F4914F6CDD1DULL;
        auto next = [&] {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return static_cast<double>(x >> 11) / 9007199254740992.0;
        };
        for (size_t i = 0; i < t.size(); ++i) {
            const double g = (next() + next() + next() + next() - 2.0) * 1.732;  // about normal, sigma 1
            t[i] = static_cast<int8_t>(std::clamp(g * 16.0, -127.0, 127.0));
        }
        return t;
    }();
    return table;
}

uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

uint8_t toByte(float d) {
    return static_cast<uint8_t>(std::clamp(d, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Palettes of the thermal sensor: colour stops from cold to hot.
struct Stop {
    float at;
    uint8_t r, g, b;
};
const std::vector<Stop>& paletteStops(int palette) {
    static const std::vector<Stop> kPalettes[7] = {
        {{0, 0, 0, 0}, {1, 255, 255, 255}},  // white hot
        {{0, 255, 255, 255}, {1, 0, 0, 0}},  // black hot
        {{0, 0, 0, 16},
         {0.3f, 110, 0, 150},
         {0.55f, 220, 40, 40},
         {0.8f, 255, 170, 0},
         {1, 255, 255, 220}},  // iron red
        {{0, 0, 0, 140},
         {0.25f, 0, 170, 255},
         {0.5f, 0, 220, 60},
         {0.75f, 255, 230, 0},
         {1, 255, 20, 0}},                                                                 // rainbow
        {{0, 0, 0, 0}, {0.4f, 120, 0, 0}, {0.7f, 255, 90, 0}, {1, 255, 255, 120}},         // lava
        {{0, 0, 0, 60}, {0.5f, 40, 140, 255}, {0.8f, 190, 240, 255}, {1, 255, 255, 255}},  // arctic
        {{0, 0, 60, 0},
         {0.3f, 0, 160, 160},
         {0.6f, 240, 240, 0},
         {0.85f, 255, 60, 0},
         {1, 255, 255, 255}},  // medical
    };
    return kPalettes[std::clamp(palette, 0, 6)];
}

std::array<uint8_t, 3> paletteAt(int palette, float d) {
    const std::vector<Stop>& stops = paletteStops(palette);
    d = std::clamp(d, 0.0f, 1.0f);
    size_t i = 1;
    while (i + 1 < stops.size() && stops[i].at < d) ++i;
    const Stop& a = stops[i - 1];
    const Stop& b = stops[i];
    const float f = b.at > a.at ? (d - a.at) / (b.at - a.at) : 0;
    auto lerp = [&](uint8_t x, uint8_t y) { return static_cast<uint8_t>(x + (y - x) * f + 0.5f); };
    return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b)};
}

// The thermal sensor's fixed range, degrees Celsius.
const float kColdest = -2.0f, kHottest = 38.0f;
const float kMoverTemperature = 35.0f;

// Threads a frame is rendered with when the caller does not say: one per
// core the process may run on, at most four.
int defaultThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::clamp(cores, 1, 4);
}

}  // namespace

// A range of work (rows, columns) shared out in strips to a few threads, the
// caller among them. A strip writes only its own pixels from what no other
// strip writes, so the result is the same whatever the number of threads.
class Strips {
  public:
    explicit Strips(int threads) {
        for (int i = 1; i < threads; ++i) m_threads.emplace_back([this] { work(); });
    }
    ~Strips() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    Strips(const Strips&) = delete;
    Strips& operator=(const Strips&) = delete;

    // Runs job(from, to) over [0, count) in strips, and returns when all are done.
    void run(int count, const std::function<void(int from, int to)>& job) {
        if (count <= 0)
            return;
        if (m_threads.empty()) {
            job(0, count);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_job = &job;
            m_count = count;
            m_size = std::max(1, count / (static_cast<int>(m_threads.size() + 1) * 4));
            m_next = 0;
            m_left = (count + m_size - 1) / m_size;
            ++m_round;
        }
        m_wake.notify_all();
        std::unique_lock<std::mutex> lock(m_mutex);
        drain(lock);
        m_done.wait(lock, [&] { return m_left == 0; });
        m_job = nullptr;
    }

  private:
    // Takes and runs strips of the current job until none is left (called with the lock held).
    void drain(std::unique_lock<std::mutex>& lock) {
        while (m_job != nullptr && m_next < m_count) {
            const int from = m_next;
            const int to = std::min(m_count, from + m_size);
            m_next = to;
            const std::function<void(int, int)>& job = *m_job;
            lock.unlock();
            job(from, to);
            lock.lock();
            if (--m_left == 0)
                m_done.notify_all();
        }
    }
    void work() {
        std::unique_lock<std::mutex> lock(m_mutex);
        uint64_t seen = 0;
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || m_round != seen; });
            if (m_stopping)
                return;
            seen = m_round;
            drain(lock);
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(int, int)>* m_job = nullptr;
    int m_count = 0;
    int m_size = 1;
    int m_next = 0;
    int m_left = 0;
    uint64_t m_round = 0;
    bool m_stopping = false;
};

namespace {

// 1 / n for the counts of a box of radius up to 30: a mean multiplies by it
// in double and rounds to float, which gives the float of the division
// unless the two doubles round to floats either side (a chance of about one
// in half a billion per sample).
const std::array<double, 62> kInverse = [] {
    std::array<double, 62> t{};
    for (size_t i = 1; i < t.size(); ++i) t[i] = 1.0 / static_cast<double>(i);
    return t;
}();

// The radius of a box mean: per pixel, or one for every pixel (`uniform` >= 0).
struct Radius {
    const uint8_t* perPixel;
    int uniform;
    int at(size_t i) const { return uniform >= 0 ? uniform : perPixel[i]; }
};

// Box mean along the rows [from, to) of an interleaved plane of C channels.
template <int C>
void boxRows(float* data, int w, Radius radius, int from, int to) {
    std::vector<double> prefix(static_cast<size_t>(w + 1) * C);
    const int u = radius.uniform;
    // One radius: the inner pixels all divide by the same count, in one run.
    const bool run = u > 0 && w > 2 * u;
    for (int l = from; l < to; ++l) {
        float* line = data + static_cast<size_t>(l) * w * C;
        const size_t rad = static_cast<size_t>(l) * w;
        for (int c = 0; c < C; ++c) prefix[c] = 0;
        for (int i = 0; i < w; ++i) {
            for (int c = 0; c < C; ++c) prefix[(i + 1) * C + c] = prefix[i * C + c] + line[i * C + c];
        }
        if (run) {
            const double inv = kInverse[2 * u + 1];
            const double* p = prefix.data();
            for (int k = u * C; k < (w - u) * C; ++k) {
                line[k] = static_cast<float>((p[k + (u + 1) * C] - p[k - u * C]) * inv);
            }
        }
        for (int i = 0; i < w; ++i) {
            if (run && i == u) {
                i = w - u - 1;  // done in the run
                continue;
            }
            const int r = radius.at(rad + i);
            if (r == 0)
                continue;
            const int a = std::max(0, i - r), b = std::min(w, i + r + 1);
            for (int c = 0; c < C; ++c) {
                line[i * C + c] =
                    static_cast<float>((prefix[b * C + c] - prefix[a * C + c]) * kInverse[b - a]);
            }
        }
    }
}

// The same down the columns [from, to), a block of columns at a time so
// that each row is read once per block: each column's sums are the ones
// it would have alone.
template <int C>
void boxColumns(float* data, int w, int h, Radius radius, int from, int to) {
    if (radius.uniform == 0)
        return;
    const int kBlock = 32;
    std::vector<double> prefix(static_cast<size_t>(h + 1) * kBlock * C);
    const size_t rowStep = static_cast<size_t>(w) * C;
    for (int x0 = from; x0 < to; x0 += kBlock) {
        const int cols = std::min(kBlock, to - x0);
        const int n = cols * C;  // samples of a row in the block
        float* first = data + static_cast<size_t>(x0) * C;
        for (int k = 0; k < n; ++k) prefix[k] = 0;
        for (int y = 0; y < h; ++y) {
            const float* row = first + y * rowStep;
            const double* above = &prefix[static_cast<size_t>(y) * n];
            double* sums = &prefix[static_cast<size_t>(y + 1) * n];
            for (int k = 0; k < n; ++k) sums[k] = above[k] + row[k];
        }
        for (int y = 0; y < h; ++y) {
            float* row = first + y * rowStep;
            if (radius.uniform > 0) {
                const int a = std::max(0, y - radius.uniform), b = std::min(h, y + radius.uniform + 1);
                const double* top = &prefix[static_cast<size_t>(a) * n];
                const double* bottom = &prefix[static_cast<size_t>(b) * n];
                const double inv = kInverse[b - a];
                for (int k = 0; k < n; ++k) row[k] = static_cast<float>((bottom[k] - top[k]) * inv);
                continue;
            }
            const uint8_t* rad = radius.perPixel + static_cast<size_t>(y) * w + x0;
            for (int x = 0; x < cols; ++x) {
                const int r = rad[x];
                if (r == 0)
                    continue;
                const int a = std::max(0, y - r), b = std::min(h, y + r + 1);
                const double* top = &prefix[static_cast<size_t>(a) * n + static_cast<size_t>(x) * C];
                const double* bottom = &prefix[static_cast<size_t>(b) * n + static_cast<size_t>(x) * C];
                for (int c = 0; c < C; ++c)
                    row[x * C + c] = static_cast<float>((bottom[c] - top[c]) * kInverse[b - a]);
            }
        }
    }
}

// Blurs an interleaved plane of C channels, rows then columns.
template <int C>
void blurPlane(Strips& strips, float* data, int w, int h, Radius radius) {
    strips.run(h, [&](int from, int to) { boxRows<C>(data, w, radius, from, to); });
    strips.run(w, [&](int from, int to) { boxColumns<C>(data, w, h, radius, from, to); });
}

void drawText(Image& img, int x, int y, int scale, const std::string& text, uint8_t level) {
    for (int pass = 0; pass < 2; ++pass) {
        const int off = pass == 0 ? std::max(1, scale / 2) : 0;
        const uint8_t ink = pass == 0 ? 0 : level;
        for (size_t k = 0; k < text.size(); ++k) {
            const uint8_t* rows = glyph(text[k]);
            for (int gy = 0; gy < 7; ++gy) {
                for (int gx = 0; gx < 5; ++gx) {
                    if (!((rows[gy] >> (4 - gx)) & 1))
                        continue;
                    for (int sy = 0; sy < scale; ++sy) {
                        for (int sx = 0; sx < scale; ++sx) {
                            const int px = x + off + (static_cast<int>(k) * 6 + gx) * scale + sx;
                            const int py = y + off + gy * scale + sy;
                            if (px < 0 || py < 0 || px >= img.width || py >= img.height)
                                continue;
                            uint8_t* p = img.rgb.data() + (static_cast<size_t>(py) * img.width + px) * 3;
                            p[0] = p[1] = p[2] = ink;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace

struct Renderer::Impl {
    explicit Impl(int threads) : threadCount(threads), strips(threads) {}
    int threadCount;
    Strips strips;
    State state;
    bool haveState = false;
    int reqW = 0, reqH = 0;
    Settings st;
    Geometry geo;
    bool haveGeo = false;
    std::vector<uint16_t> refl;      // visible: r, g, b, ir per pixel (x 65535)
    std::vector<uint8_t> region;     // visible: the region of each pixel
    std::vector<float> temperature;  // thermal
    std::vector<float> lin;          // radiance after the optics (visible), or the level (thermal)
    Settings linFor;                 // what lin was made for
    bool linValid = false;
    std::vector<uint8_t> radius;  // scratch: blur radius per pixel
    std::vector<int8_t> noise;    // the noise table at this state's strength
    std::vector<uint8_t> base;    // the frame without what moves, the sensor's orientation
    std::array<std::array<uint8_t, 4096>, 3> tone{};
    std::array<std::array<uint8_t, 3>, 256> palette{};
    std::vector<uint8_t> saturated =
        std::vector<uint8_t>(size_t{256} * 256);  // (luma, level) -> level after saturation
    Image sensorFrame;                            // corridor view: the frame before it is turned
    Image out;
    Image held;  // freeze
    bool holding = false;
    std::unique_ptr<Renderer> visible;  // fusion
    Image fused;

    const Image& render(const State& s, uint64_t n, int width, int height);
    void buildScene();
    void buildVisible();
    void shadeBase();
    void buildThermal();
    void buildTone();
    // lin += k (lin - its box mean of radius r); clipped at 0 unless signedLevel.
    void againstMean(int channels, int r, float k, bool signedLevel);
    std::array<uint8_t, 3> shade(float r, float g, float b, Region reg) const;
    // Draws what moves; `noisy`: the frame has its noise already, the new pixels get theirs.
    void moveVisible(Image& img, uint64_t n, bool noisy);
    void noiseAt(uint8_t* p, uint64_t n, int x, int y) const;
    void scaleNoise();
    // out = base plus the frame's noise, in one pass.
    void noisyCopy(Image& img, uint64_t n);
    void moveThermal(Image& img, uint64_t n);
    void addNoise(Image& img, uint64_t n);
    void overlay(Image& img, uint64_t n) const;
    void fuse(const Image& thermal, uint64_t n);
    // Runs job(from, to) over the rows [0, rows) in strips.
    void rows(int count, const std::function<void(int from, int to)>& job) { strips.run(count, job); }
};

void Renderer::Impl::buildScene() {
    const size_t px = static_cast<size_t>(geo.width) * geo.height;
    if (geo.thermal) {
        temperature.resize(px);
        std::vector<uint16_t>().swap(refl);
        std::vector<uint8_t>().swap(region);
    } else {
        refl.resize(px * 4);
        region.resize(px);
        std::vector<float>().swap(temperature);
    }
    // Scene coordinates by column and by row: u follows x only, v y only.
    std::vector<float> us(geo.width), vs(geo.height);
    float unused;
    for (int x = 0; x < geo.width; ++x) {
        geo.toScene(x + 0.5f, 0.5f, us[x], unused);
        us[x] = std::clamp(us[x], 0.0f, 1.0f);
    }
    for (int y = 0; y < geo.height; ++y) {
        geo.toScene(0.5f, y + 0.5f, unused, vs[y]);
        vs[y] = std::clamp(vs[y], 0.0f, 1.0f);
    }
    rows(geo.height, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const float v = vs[y];
            for (int x = 0; x < geo.width; ++x) {
                const float u = us[x];
                const size_t i = static_cast<size_t>(y) * geo.width + x;
                if (geo.thermal) {
                    temperature[i] = temperatureAt(u, v);
                    continue;
                }
                const ScenePoint p = visibleAt(u, v);
                uint16_t* q = &refl[i * 4];
                q[0] = static_cast<uint16_t>(p.r * 65535.0f);
                q[1] = static_cast<uint16_t>(p.g * 65535.0f);
                q[2] = static_cast<uint16_t>(p.b * 65535.0f);
                q[3] = static_cast<uint16_t>(std::min(p.ir, 1.0f) * 65535.0f);
                region[i] = p.region;
            }
        }
    });
}

// The tone curve of each channel over the signal, indexed by the square root
// of signal / 16.
void Renderer::Impl::buildTone() {
    for (int i = 0; i < 4096; ++i) {
        const float q = i / 4095.0f;
        float x = std::min(q * q * 16.0f, st.saturationLevel);  // the sensor clips at its full well
        if (st.wdr > 0) {
            // Highlights compressed into the range; digital WDR exposed shorter and lifts the rest.
            const float pre = st.trueWdr ? 1 + 0.5f * st.wdr : 1 + 6 * st.wdr;
            const float lw = st.saturationLevel * pre;
            const float xp = x * pre;
            const float y = xp * (1 + xp / (lw * lw)) / (1 + xp);
            x += (y - x) * st.wdr;
        }
        x = std::min(x, 1.0f);
        x -= st.hlc * std::max(0.0f, x - 0.45f) * 0.9f;
        float d = x;
        switch (st.gamma) {
            case 0:
                break;
            case 2: {
                const float g = std::pow(x, 1 / 2.2f);
                d = g * g * (3 - 2 * g);
                break;
            }
            case 3:
                d = std::pow(x, 1 / 2.8f);
                break;
            default:
                d = std::pow(x, 1 / 2.2f);
                break;
        }
        d = 0.5f + (d - 0.5f) * st.contrast + st.brightness;
        const uint8_t b = toByte(d);
        tone[0][i] = tone[1][i] = tone[2][i] = b;
    }
}

std::array<uint8_t, 3> Renderer::Impl::shade(float r, float g, float b, Region reg) const {
    float x[3] = {r * st.exposure, g * st.exposure, b * st.exposure};
    if (st.defog > 0 && st.haze[reg] < 1) {
        const float veil = st.defog * (1 - st.haze[reg]);
        const float air = st.airlight[reg] * st.exposure;
        for (float& c : x) c = std::max(0.0f, (c - veil * air) / (1 - veil));
    }
    std::array<uint8_t, 3> o;
    if (st.irCutOut) {
        const float y = x[1];
        const int idx = std::min(4095, static_cast<int>(std::sqrt(std::max(y, 0.0f) / 16.0f) * 4095.0f));
        o[0] = o[1] = o[2] = tone[1][idx];
        return o;
    }
    for (int c = 0; c < 3; ++c) {
        const float v = x[c] * st.wb[c];
        const int idx = std::min(4095, static_cast<int>(std::sqrt(std::max(v, 0.0f) / 16.0f) * 4095.0f));
        o[c] = tone[c][idx];
    }
    const int yl = (77 * o[0] + 150 * o[1] + 29 * o[2]) >> 8;
    for (int c = 0; c < 3; ++c) {
        o[c] = toByte((yl + (o[c] - yl) * st.saturation) / 255.0f);
    }
    return o;
}

// Radiance of a scene point under the settings' light: colour, or what the
// sensor sees without its infrared-cut filter on every channel.
static void radianceOf(const Settings& st, const uint16_t* q, Region reg, float out[3]) {
    const float k = 1.0f / 65535.0f;
    const float t = st.haze[reg], air = st.airlight[reg] * (1 - t);
    if (st.irCutOut) {
        const float y = (0.3f * q[0] + 0.6f * q[1] + 0.1f * q[2]) * k;
        const float v = (y * st.light[reg][1] + q[3] * k * st.infrared[reg]) * t + air;
        out[0] = out[1] = out[2] = v;
        return;
    }
    for (int c = 0; c < 3; ++c) out[c] = q[c] * k * st.light[reg][c] * t + air;
}

// Radiance and blur radius of the pixels [from, to); true when one of them
// blurs. The loop works on a copy of the settings, which nothing it writes
// can be.
static bool radianceRows(const Settings& settings, const uint16_t* refl, const uint8_t* region, float* lin,
                         uint8_t* radius, float scale, size_t from, size_t to) {
    const Settings st = settings;
    bool blurred = false;
    for (size_t i = from; i < to; ++i) {
        const Region reg = static_cast<Region>(region[i]);
        radianceOf(st, refl + i * 4, reg, lin + i * 3);
        const int r = std::min(30, static_cast<int>(st.blur[reg] * scale + 0.5f));
        radius[i] = static_cast<uint8_t>(r);
        blurred = blurred || r > 0;
    }
    return blurred;
}

// The radiance after the optics depends on the light and the lens only: a
// change of tone (brightness, contrast, white balance ...) keeps it.
static bool sameOptics(const Settings& a, const Settings& b) {
    return a.light == b.light && a.infrared == b.infrared && a.haze == b.haze && a.airlight == b.airlight &&
           a.blur == b.blur && a.sharpen == b.sharpen && a.nr2d == b.nr2d && a.irCutOut == b.irCutOut;
}

void Renderer::Impl::buildVisible() {
    const int w = geo.width, h = geo.height;
    const size_t px = static_cast<size_t>(w) * h;
    if (linValid && sameOptics(linFor, st) && lin.size() == px * 3) {
        shadeBase();
        return;
    }
    lin.resize(px * 3);
    radius.resize(px);
    const float scale = w / 1280.0f;
    std::atomic<bool> anyBlur{false};
    rows(h, [&](int from, int to) {
        if (radianceRows(st, refl.data(), region.data(), lin.data(), radius.data(), scale,
                         static_cast<size_t>(from) * w, static_cast<size_t>(to) * w))
            anyBlur = true;
    });
    if (anyBlur) {
        blurPlane<3>(strips, lin.data(), w, h, Radius{radius.data(), -1});
    }
    // Sharpening and 2D noise reduction against a 3x3 mean.
    const float c = std::max(-1.0f, st.sharpen - 0.8f * st.nr2d);
    if (c != 0) {
        againstMean(3, 1, c, false);
    }
    linFor = st;
    linValid = true;
    shadeBase();
}

void Renderer::Impl::againstMean(int channels, int r, float k, bool signedLevel) {
    r = std::min(r, 30);  // the means' counts are those of kInverse
    const size_t rowSamples = static_cast<size_t>(geo.width) * channels;
    std::vector<float> mean(rowSamples * geo.height);
    rows(geo.height, [&](int from, int to) {
        std::copy(lin.begin() + from * rowSamples, lin.begin() + to * rowSamples,
                  mean.begin() + from * rowSamples);
    });
    if (channels == 3) {
        blurPlane<3>(strips, mean.data(), geo.width, geo.height, Radius{nullptr, r});
    } else {
        blurPlane<1>(strips, mean.data(), geo.width, geo.height, Radius{nullptr, r});
    }
    rows(geo.height, [&](int from, int to) {
        for (size_t i = from * rowSamples; i < to * rowSamples; ++i) {
            lin[i] = signedLevel ? lin[i] + k * (lin[i] - mean[i])
                                 : std::max(0.0f, lin[i] + k * (lin[i] - mean[i]));
        }
    });
}

// The index of a signal into the tone curves.
static inline int toneIndex(float v) {
    return std::min(4095, static_cast<int>(std::sqrt(std::max(v, 0.0f) / 16.0f) * 4095.0f));
}

// The still frame's rows without defog: what shade() does, in the same steps.
struct ShadeRows {
    const float* lin;
    uint8_t* base;
    const uint8_t* saturated;
    const uint8_t *toneR, *toneG, *toneB;
    float e, wr, wg, wb;
    bool mono;

    void run(int w, int from, int to) const {
        // Copies in locals: a byte written could otherwise be any of the members.
        const float* const lin0 = lin;
        uint8_t* const base0 = base;
        const uint8_t* const sats = saturated;
        const uint8_t *const tr = toneR, *const tg = toneG, *const tb = toneB;
        const float ex = e, r0 = wr, g0 = wg, b0 = wb;
        const size_t n = static_cast<size_t>(w);
        std::vector<int> index(static_cast<size_t>(w) * 3);
        int* const idx = index.data();
        // The white balance gain of each sample of a row, so that a row is one flat loop.
        std::vector<float> gains(static_cast<size_t>(w) * 3);
        for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
            gains[x * 3] = r0;
            gains[x * 3 + 1] = g0;
            gains[x * 3 + 2] = b0;
        }
        const float* const gain = gains.data();
        for (int y = from; y < to; ++y) {
            const float* in = lin0 + static_cast<size_t>(y) * w * 3;
            uint8_t* o = base0 + static_cast<size_t>(y) * w * 3;
            if (mono) {
                for (size_t x = 0; x < n; ++x) idx[x] = toneIndex(in[x * 3 + 1] * ex);
                for (size_t x = 0; x < n; ++x) o[x * 3] = o[x * 3 + 1] = o[x * 3 + 2] = tg[idx[x]];
                continue;
            }
            for (int k = 0; k < w * 3; ++k) idx[k] = toneIndex(in[k] * ex * gain[k]);
            for (size_t x = 0; x < n; ++x) {
                const int r = tr[idx[x * 3]], g = tg[idx[x * 3 + 1]], b = tb[idx[x * 3 + 2]];
                const uint8_t* sat = sats + static_cast<size_t>((77 * r + 150 * g + 29 * b) >> 8) * 256;
                o[x * 3] = sat[r];
                o[x * 3 + 1] = sat[g];
                o[x * 3 + 2] = sat[b];
            }
        }
    }
};

void Renderer::Impl::shadeBase() {
    const size_t px = static_cast<size_t>(geo.width) * geo.height;
    base.resize(px * 3);
    const int w = geo.width;
    if (st.defog > 0) {
        // The veil differs by region: pixel by pixel.
        rows(geo.height, [&](int from, int to) {
            for (size_t i = static_cast<size_t>(from) * w; i < static_cast<size_t>(to) * w; ++i) {
                const std::array<uint8_t, 3> o =
                    shade(lin[i * 3], lin[i * 3 + 1], lin[i * 3 + 2], static_cast<Region>(region[i]));
                std::memcpy(&base[i * 3], o.data(), 3);
            }
        });
        return;
    }
    // Without defog a pixel's shade is shade()'s in the same steps, the
    // saturation from a table of (luma, level).
    for (int yl = 0; yl < 256; ++yl) {
        for (int o = 0; o < 256; ++o) {
            saturated[yl * 256 + o] = toByte((yl + (o - yl) * st.saturation) / 255.0f);
        }
    }
    const float* lin0 = lin.data();
    uint8_t* base0 = base.data();
    const uint8_t* sats = saturated.data();
    const uint8_t* toneR = tone[0].data();
    const uint8_t* toneG = tone[1].data();
    const uint8_t* toneB = tone[2].data();
    const float e = st.exposure, wr = st.wb[0], wg = st.wb[1], wbl = st.wb[2];
    const bool mono = st.irCutOut;
    rows(geo.height, [=](int from, int to) {
        ShadeRows job{lin0, base0, sats, toneR, toneG, toneB, e, wr, wg, wbl, mono};
        job.run(w, from, to);
    });
}

void Renderer::Impl::buildThermal() {
    const int w = geo.width, h = geo.height;
    const size_t px = static_cast<size_t>(w) * h;
    linValid = false;
    lin.resize(px);
    rows(h, [&](int from, int to) {
        for (size_t i = static_cast<size_t>(from) * w; i < static_cast<size_t>(to) * w; ++i)
            lin[i] = (temperature[i] - kColdest) / (kHottest - kColdest);
    });
    // Detail enhancement and sharpness against local means.
    if (st.detail > 0) {
        againstMean(1, std::max(1, static_cast<int>(3 * w / 1280.0f + 0.5f)), st.detail, true);
    }
    if (st.sharpen != 0) {
        againstMean(1, 1, std::max(-1.0f, st.sharpen), true);
    }
    for (int i = 0; i < 256; ++i) palette[i] = paletteAt(st.palette, i / 255.0f);
    base.resize(px * 3);
    rows(h, [&](int from, int to) {
        for (size_t i = static_cast<size_t>(from) * w; i < static_cast<size_t>(to) * w; ++i) {
            const float d = 0.5f + (lin[i] - 0.5f) * st.contrast + st.brightness;
            std::memcpy(&base[i * 3], palette[toByte(d)].data(), 3);
        }
    });
}

void Renderer::Impl::moveVisible(Image& img, uint64_t n, bool noisy) {
    // 3D noise reduction leaves a fading trail of the last frames.
    const float a = 0.85f * st.nr3d;
    float weights[4];
    float total = 0;
    for (int k = 0; k < 4; ++k) {
        weights[k] = (k < 3 ? 1 - a : 1.0f) * std::pow(a, static_cast<float>(k));
        total += weights[k];
    }
    const double frame = 1.0 / st.fps;
    Mover m[4];
    float ends[4];
    float uLo = 2, uHi = -2;
    for (int k = 0; k < 4; ++k) {
        m[k] = moverAt((static_cast<double>(n) - k) * frame, false);
        ends[k] = moverAt((static_cast<double>(n) - k) * frame + st.shutter, false).u;
        uLo = std::min(uLo, m[k].u);
        uHi = std::max(uHi, ends[k]);
    }
    if (uHi - uLo > 0.5f) {
        uLo = -0.2f, uHi = 1.2f;  // the object wraps round within the trail
    }
    const Mover& c = m[0];
    float x0, y0, x1, y1;
    geo.toPixel(uLo - c.ru, c.v - c.rv, x0, y0);
    geo.toPixel(uHi + c.ru, c.v + c.rv, x1, y1);
    const int xa = std::max(0, static_cast<int>(std::floor(std::min(x0, x1))) - 1);
    const int xb = std::min(geo.width, static_cast<int>(std::ceil(std::max(x0, x1))) + 1);
    const int ya = std::max(0, static_cast<int>(std::floor(std::min(y0, y1))) - 1);
    const int yb = std::min(geo.height, static_cast<int>(std::ceil(std::max(y0, y1))) + 1);
    const uint16_t ball[4] = {64000, 22000, 3000, 50000};  // orange; bright under infrared
    float ballRad[3];
    radianceOf(st, ball, kMedium, ballRad);
    for (int y = ya; y < yb; ++y) {
        for (int x = xa; x < xb; ++x) {
            float u, v;
            geo.toScene(x + 0.5f, y + 0.5f, u, v);
            const float dv = (v - c.v) / c.rv;
            if (std::fabs(dv) >= 1)
                continue;
            const float hc = std::sqrt(1 - dv * dv) * c.ru;
            float cov = 0;
            for (int k = 0; k < 4; ++k) {
                // The share of the exposure the object covers the point.
                const float s0 = m[k].u;
                const float s1 = ends[k];
                float part;
                if (s1 - s0 < 1e-5f || s1 < s0) {
                    part = std::fabs(u - s0) < hc ? 1.0f : 0.0f;
                } else {
                    const float lo = std::max(u - hc, s0), hi = std::min(u + hc, s1);
                    part = std::clamp((hi - lo) / (s1 - s0), 0.0f, 1.0f);
                }
                cov += weights[k] * part;
            }
            cov /= total;
            if (cov <= 0.002f)
                continue;
            const size_t i = static_cast<size_t>(y) * geo.width + x;
            const Region reg = static_cast<Region>(region[i]);
            float bg[3];
            radianceOf(st, &refl[i * 4], reg, bg);
            const std::array<uint8_t, 3> o =
                shade(bg[0] + (ballRad[0] - bg[0]) * cov, bg[1] + (ballRad[1] - bg[1]) * cov,
                      bg[2] + (ballRad[2] - bg[2]) * cov, reg);
            uint8_t* p = img.rgb.data() + i * 3;
            std::memcpy(p, o.data(), 3);
            if (noisy)
                noiseAt(p, n, x, y);
        }
    }
}

void Renderer::Impl::moveThermal(Image& img, uint64_t n) {
    const Mover c = moverAt(static_cast<double>(n) / st.fps, true);
    float x0, y0, x1, y1;
    geo.toPixel(c.u - c.ru, c.v - c.rv, x0, y0);
    geo.toPixel(c.u + c.ru, c.v + c.rv, x1, y1);
    const int xa = std::max(0, static_cast<int>(std::min(x0, x1)) - 1);
    const int xb = std::min(geo.width, static_cast<int>(std::max(x0, x1)) + 2);
    const int ya = std::max(0, static_cast<int>(std::min(y0, y1)) - 1);
    const int yb = std::min(geo.height, static_cast<int>(std::max(y0, y1)) + 2);
    for (int y = ya; y < yb; ++y) {
        for (int x = xa; x < xb; ++x) {
            float u, v;
            geo.toScene(x + 0.5f, y + 0.5f, u, v);
            const float du = (u - c.u) / c.ru, dv = (v - c.v) / c.rv;
            if (du * du + dv * dv >= 1)
                continue;
            const float d = (kMoverTemperature - kColdest) / (kHottest - kColdest);
            const float level = 0.5f + (d - 0.5f) * st.contrast + st.brightness;
            std::memcpy(img.rgb.data() + (static_cast<size_t>(y) * geo.width + x) * 3,
                        palette[toByte(level)].data(), 3);
        }
    }
}

size_t noiseStart(uint64_t n, int y) {
    return mix64(n * 0x9E3779B97F4A7C15ULL + static_cast<uint64_t>(y)) & 0xFFFF;
}

void Renderer::Impl::scaleNoise() {
    const int s = static_cast<int>(st.noise * 16.0f + 0.5f);
    const std::vector<int8_t>& table = noiseTable();
    noise.resize(table.size());
    for (size_t i = 0; i < table.size(); ++i) noise[i] = static_cast<int8_t>((table[i] * s) >> 8);
}

void Renderer::Impl::noiseAt(uint8_t* p, uint64_t n, int x, int y) const {
    const int8_t* t = noise.data() + noiseStart(n, y);
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(p[c] + t[x * 3 + c], 0, 255));
}

// Rows [from, to) of `in` plus the noise of frame n into `out`. The loops
// see only parameters and locals: a byte they write could otherwise be any
// value they read through a reference, which keeps them from vectorising.
static void noisyRows(const int8_t* table, const uint8_t* in, uint8_t* out, int len, uint64_t n, int from,
                      int to) {
    for (int y = from; y < to; ++y) {
        const int8_t* t = table + noiseStart(n, y);
        const uint8_t* i0 = in + static_cast<size_t>(y) * len;
        uint8_t* o = out + static_cast<size_t>(y) * len;
        for (int i = 0; i < len; ++i) {
            const int v = i0[i] + t[i];
            o[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
}

void Renderer::Impl::noisyCopy(Image& img, uint64_t n) {
    img.rgb.resize(base.size());
    const int len = img.width * 3;
    const int8_t* table = noise.data();
    const uint8_t* in = base.data();
    uint8_t* out = img.rgb.data();
    noisyRows(table, in, out, len, n, 0, img.height);
}

// Noise of frame n added to rows [from, to) in place, the same on each channel when mono.
static void addNoiseRows(const int8_t* table, uint8_t* rgb, int w, bool mono, uint64_t n, int from, int to) {
    for (int y = from; y < to; ++y) {
        const int8_t* t = table + noiseStart(n, y);
        uint8_t* p = rgb + static_cast<size_t>(y) * w * 3;
        if (mono) {
            for (int x = 0; x < w; ++x) {
                const int d = t[x];
                for (int c = 0; c < 3; ++c)
                    p[x * 3 + c] = static_cast<uint8_t>(std::clamp(p[x * 3 + c] + d, 0, 255));
            }
        } else {
            const int len = w * 3;
            for (int i = 0; i < len; ++i) p[i] = static_cast<uint8_t>(std::clamp(p[i] + t[i], 0, 255));
        }
    }
}

void Renderer::Impl::addNoise(Image& img, uint64_t n) {
    const bool mono = st.irCutOut || geo.thermal;
    const int w = img.width;
    const int8_t* table = noise.data();
    uint8_t* rgb = img.rgb.data();
    addNoiseRows(table, rgb, w, mono, n, 0, img.height);
}

void Renderer::Impl::overlay(Image& img, uint64_t n) const {
    const int scale = std::max(1, img.height / 240);
    const long seconds = static_cast<long>(n / static_cast<uint64_t>(st.fps));
    const int total = (state.hour * 3600 + state.minute * 60 + static_cast<int>(seconds % 86400)) % 86400;
    char text[40];
    std::snprintf(text, sizeof text, "CH%d %02d:%02d:%02d", state.label, total / 3600, total / 60 % 60,
                  total % 60);
    drawText(img, 4 * scale, 4 * scale, scale, text, 235);
    if (!geo.thermal || !st.colourBar)
        return;
    // The temperature colour bar: the palette from hot (top) to cold, with its range.
    const int bw = std::max(4, img.width / 40);
    const int bx = img.width - bw - 6 * scale - 3 * 6 * scale;
    const int top = img.height / 6, bottom = img.height - img.height / 6;
    for (int y = top; y < bottom; ++y) {
        const float d = 1.0f - static_cast<float>(y - top) / std::max(1, bottom - top - 1);
        const std::array<uint8_t, 3> c = palette[toByte(d)];
        for (int x = bx; x < bx + bw && x < img.width; ++x) {
            std::memcpy(img.rgb.data() + (static_cast<size_t>(y) * img.width + x) * 3, c.data(), 3);
        }
    }
    drawText(img, bx + bw + 2 * scale, top, scale, std::to_string(static_cast<int>(kHottest)), 235);
    drawText(img, bx + bw + 2 * scale, bottom - 7 * scale, scale, std::to_string(static_cast<int>(kColdest)),
             235);
}

void Renderer::Impl::fuse(const Image& thermal, uint64_t n) {
    if (!visible)
        visible.reset(new Renderer(threadCount));
    const State plain;
    const Image& vis = visible->render(state.visible ? *state.visible : plain, n, reqW, reqH);
    fused = vis;
    if (vis.width != thermal.width || vis.height != thermal.height)
        return;
    const int w = vis.width, h = vis.height;
    const int shift = static_cast<int>(st.fusionShift * w);
    int x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (st.fusion == 1) {
        const int iw = static_cast<int>(std::min(1.0f, st.insetW) * w),
                  ih = static_cast<int>(std::min(1.0f, st.insetH) * h);
        x0 = (w - iw) / 2;
        y0 = std::min(h - ih, (h - ih) / 2 + static_cast<int>(st.insetV * h));
        x1 = x0 + iw;
        y1 = y0 + ih;
    }
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            // Picture in picture shows the whole thermal frame in the box; the blend lays it over.
            int tx = st.fusion == 1 ? (x - x0) * w / std::max(1, x1 - x0) : x;
            int ty = st.fusion == 1 ? (y - y0) * h / std::max(1, y1 - y0) : y;
            tx = std::clamp(tx + shift, 0, w - 1);
            ty = std::clamp(ty, 0, h - 1);
            const uint8_t* t = thermal.at(tx, ty);
            uint8_t* o = fused.rgb.data() + (static_cast<size_t>(y) * w + x) * 3;
            for (int c = 0; c < 3; ++c)
                o[c] = st.fusion == 1 ? t[c] : static_cast<uint8_t>((o[c] + t[c]) / 2);
        }
    }
}

const Image& Renderer::Impl::render(const State& s, uint64_t n, int width, int height) {
    width = std::clamp(width, 2, 4096);
    height = std::clamp(height, 2, 4096);
    if (!haveState || s != state || width != reqW || height != reqH) {
        const Settings next = resolve(s, width, height);
        const bool sameGeo = haveGeo && next.geo == geo;
        state = s;
        haveState = true;
        reqW = width;
        reqH = height;
        st = next;
        if (!sameGeo) {
            geo = st.geo;
            haveGeo = true;
            linValid = false;
            buildScene();
        }
        scaleNoise();
        if (geo.thermal) {
            buildThermal();
        } else {
            buildTone();
            buildVisible();
        }
        if (holding && (held.width != (geo.corridor ? geo.height : geo.width)))
            holding = false;
    }
    if (st.freeze && holding) {
        return held;
    }
    // The frame in the sensor's orientation, then turned for corridor view.
    Image& frame = geo.corridor ? sensorFrame : out;
    frame.width = geo.width;
    frame.height = geo.height;
    // In colour the noise goes in with the copy; monochrome noise is the same on every channel.
    const bool noisy = !geo.corridor && !geo.thermal && !st.irCutOut;
    if (noisy) {
        noisyCopy(frame, n);
    } else {
        frame.rgb = base;
    }
    if (geo.thermal) {
        moveThermal(frame, n);
    } else {
        moveVisible(frame, n, noisy);
    }
    if (geo.corridor) {
        // Turned a quarter clockwise: the sensor's left column becomes the top row.
        out.width = geo.height;
        out.height = geo.width;
        out.rgb.resize(frame.rgb.size());
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                std::memcpy(&out.rgb[(static_cast<size_t>(y) * out.width + x) * 3],
                            frame.at(y, geo.height - 1 - x), 3);
            }
        }
    }
    if (!noisy)
        addNoise(out, n);
    overlay(out, n);
    const Image* result = &out;
    if (geo.thermal && st.fusion != 0) {
        fuse(out, n);
        result = &this->fused;
    }
    if (st.freeze) {
        held = *result;
        holding = true;
        return held;
    }
    holding = false;
    return *result;
}

Renderer::Renderer(int threads) : m(new Impl(threads > 0 ? std::min(threads, 64) : defaultThreads())) {}
Renderer::~Renderer() = default;

const Image& Renderer::render(const State& s, uint64_t n, int width, int height) {
    return m->render(s, n, width, height);
}

size_t Renderer::memoryBytes() const {
    size_t bytes = m->refl.capacity() * 2 + m->region.capacity() + m->temperature.capacity() * 4 +
                   m->lin.capacity() * 4 + m->radius.capacity() + m->saturated.capacity() +
                   m->noise.capacity() + m->base.capacity() + m->sensorFrame.rgb.capacity() +
                   m->out.rgb.capacity() + m->held.rgb.capacity() + m->fused.rgb.capacity() + sizeof(Impl);
    if (m->visible)
        bytes += m->visible->memoryBytes();
    return bytes;
}

}  // namespace picsim
