// Trimming the demo style by capability, against a bare parse and print of the same text.
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "IaSim.h"
#include "SensorFile.h"

namespace {

// A private device root, so that nothing reads the machine's debug switch file.
struct StyleFixture {
    StyleFixture() {
        char tmpl[] = "/tmp/sensor-bench-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            m_root = tmpl;
        setenv("SENSOR_ROOT", m_root.c_str(), 1);
        std::ifstream in(std::string(SENSOR_DEMO_DEVICE) + "/hd1/moduleConfig/sensorConfig/style/Style.xml");
        std::ostringstream os;
        os << in.rdbuf();
        style = os.str();

        iasim::reset();
        iasim::setDynamicCmds({16, 49, 768, 2368, 144, 1537});
        iasim::setRangeList(16, 0, {0, 1, 3});
        iasim::setRangeList(49, 9, {5, 7, 9, 13, 16});
        iasim::setRangeList(768, 0, {0, 1, 2, 3});
        iasim::setRangeList(2368, 0, {0, 1});
        iasim::setRangeList(144, 0, {0, 1, 2});
        iasim::setRangeList(1537, 2, {1, 2, 3});
    }
    ~StyleFixture() {
        std::error_code ec;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ec);
    }
    std::string style;

  private:
    std::string m_root;
};

StyleFixture& fixture() {
    static StyleFixture f;
    return f;
}

std::string dnaStyle(const std::string& style) {
    std::string out;
    getDnaStyle(1, style.c_str(), out, true, false);
    return out;
}

std::string bareParsePrint(const std::string& style) {
    TiXmlDocument doc;
    doc.Parse(style.c_str(), nullptr, TIXML_ENCODING_UTF8);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

template <class F>
double secondsPerCall(F f, const std::string& style, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(f(style));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_DnaStyle(benchmark::State& state) {
    const std::string& style = fixture().style;
    for (auto _ : state) benchmark::DoNotOptimize(dnaStyle(style));
}
BENCHMARK(BM_DnaStyle);

void BM_BareParsePrint(benchmark::State& state) {
    const std::string& style = fixture().style;
    for (auto _ : state) benchmark::DoNotOptimize(bareParsePrint(style));
}
BENCHMARK(BM_BareParsePrint);

// Both in one run, alternated; the counter "ratio" is trimmed time over bare time.
void BM_DnaStyleOverBare(benchmark::State& state) {
    const std::string& style = fixture().style;
    double trimmed = 0;
    double bare = 0;
    for (auto _ : state) {
        trimmed += secondsPerCall(dnaStyle, style, 20);
        bare += secondsPerCall(bareParsePrint, style, 20);
    }
    state.counters["ratio"] = bare > 0 ? trimmed / bare : 0;
}
BENCHMARK(BM_DnaStyleOverBare)->Unit(benchmark::kMillisecond);

}  // namespace
