// Trimming the style by capability, against a bare TinyXML parse and print of
// the same text: getDnaStyle on each demo page and on a page 16 times the
// demo's, at 0, 6 and 16 dynamic commands, on the fast reader and on the
// TinyXML one; getUIStyleFile of a controller on the demo device, also against
// the floor of its calls (the switch file checks and the layer's queries).
#include <benchmark/benchmark.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "ControllerAccess.h"
#include "HostControl.h"
#include "ISensorController.h"
#include "IaSim.h"
#include "SensorFile.h"
#include "StyleReference.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// The demo page with the children of its root repeated 16 times.
std::string sixteenfold(const std::string& page) {
    const size_t open = page.find('>', page.find("<style")) + 1;
    const size_t close = page.rfind("</style>");
    std::string out = page.substr(0, open);
    for (int i = 0; i < 16; ++i) out += page.substr(open, close - open);
    return out + page.substr(close);
}

// The dynamic commands of the layer: the first `count` of these, with their lists.
void setCommands(int count) {
    struct Range {
        u32 cmd;
        int def;
        std::vector<int> items;
    };
    static const Range kRanges[] = {
        {16, 0, {0, 1, 3}},     {49, 9, {5, 7, 9, 13, 16}},
        {768, 0, {0, 1, 2, 3}}, {2368, 0, {0, 1}},
        {144, 0, {0, 1, 2}},    {1537, 2, {1, 2, 3}},
        {2528, 1, {0, 1, 2}},   {2384, 0, {0, 1}},
        {96, 0, {0, 1}},        {51, 3, {1, 2, 3, 4}},
        {50, 2, {1, 2, 3}},     {55, 4, {2, 3, 4}},
        {56, 9, {7, 9, 13}},    {80, 1, {0, 1}},
        {224, 0, {0, 1, 2}},    {2304, 1, {0, 1}},
    };
    iasim::reset();
    std::vector<u32> cmds;
    for (int i = 0; i < count && i < 16; ++i) {
        cmds.push_back(kRanges[i].cmd);
        iasim::setRangeList(static_cast<int>(kRanges[i].cmd), kRanges[i].def, kRanges[i].items);
    }
    iasim::setDynamicCmds(cmds);
}

// A private device root with the demo device, so that nothing reads the
// machine's debug switch file; the pages and a controller initialised on it.
struct StyleFixture {
    StyleFixture() {
        char tmpl[] = "/tmp/sensor-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            abort();
        m_root = tmpl;
        fs::copy(SENSOR_DEMO_DEVICE, m_root, fs::copy_options::recursive);
        setenv("SENSOR_ROOT", m_root.c_str(), 1);
        hostsim::setWaitScale(0);
        const std::string dir = m_root + "/hd1/moduleConfig/sensorConfig/style/";
        pages.push_back(readText(dir + "Style.xml"));
        pages.push_back(readText(dir + "Style_dome.xml"));
        pages.push_back(readText(dir + "Style_Thermal.xml"));
        pages.push_back(sixteenfold(pages[0]));
        style = pages[0];

        setCommands(6);
        ModuleConfigure config;
        config.setModuleId(1);
        config.setParameters("sensor=imx327");
        config.setDetail("(sensorType=imx327)(lensId=3)(max_scheme=4)");
        ctrl.reset(new ISensorController());
        ctrl->setChannelID(1);
        ctrl->init(config);
        SensorControllerTestAccess::thread(*ctrl)->stop();
    }
    ~StyleFixture() {
        ctrl->uinit();
        ctrl.reset();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    const char* merged() const { return SensorControllerTestAccess::sysConf(*ctrl).szUIStyle; }
    // Other benchmarks point SENSOR_ROOT elsewhere and unset it.
    void enter() const { setenv("SENSOR_ROOT", m_root.c_str(), 1); }
    std::string switchFile() const { return m_root + "/tmp/Debug.sign"; }

    std::vector<std::string> pages;  // Style, Style_dome, Style_Thermal, Style 16 times
    std::string style;
    std::unique_ptr<ISensorController> ctrl;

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

std::string dnaStyleTinyXml(const std::string& style) {
    std::string out;
    getDnaStyleTinyXml(1, style.c_str(), out, true, false);
    return out;
}

std::string uiStyleFile(const std::string&) {
    return fixture().ctrl->getUIStyleFile();
}

std::string bareParsePrint(const std::string& style) {
    TiXmlDocument doc;
    doc.Parse(style.c_str(), nullptr, TIXML_ENCODING_UTF8);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

// `f` and the bare parse and print of `style` in turns in one loop.
template <class F>
void ratioToBare(benchmark::State& state, F f, const std::string& style) {
    fixture().enter();
    setCommands(static_cast<int>(state.range(1)));
    const int calls = style.size() > 100000 ? 2 : 20;
    ratioInTurns(
        state,
        [&] {
            benchmark::DoNotOptimize(f(style));
            iasim::clearCalls();
        },
        [&] { benchmark::DoNotOptimize(bareParsePrint(style)); }, calls);
}

// Pages: 0 Style, 1 Style_dome, 2 Style_Thermal, 3 Style 16 times; then the command count.
void pagesAndCommands(benchmark::internal::Benchmark* b) {
    for (int page = 0; page < 4; ++page)
        for (int cmds : {0, 6, 16}) b->Args({page, cmds});
    b->ArgNames({"page", "cmds"})->Unit(benchmark::kMillisecond);
}

void BM_DnaStyle(benchmark::State& state) {
    const std::string& style = fixture().style;
    fixture().enter();
    setCommands(6);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dnaStyle(style));
        iasim::clearCalls();
    }
}
BENCHMARK(BM_DnaStyle);

void BM_BareParsePrint(benchmark::State& state) {
    const std::string& style = fixture().style;
    for (auto _ : state) benchmark::DoNotOptimize(bareParsePrint(style));
}
BENCHMARK(BM_BareParsePrint);

void BM_DnaStyleOverBare(benchmark::State& state) {
    ratioToBare(state, dnaStyle, fixture().pages[state.range(0)]);
}
BENCHMARK(BM_DnaStyleOverBare)->Apply(pagesAndCommands);

// The TinyXML reader alone, as the trimming ran before the fast one.
void BM_DnaStyleTinyXmlOverBare(benchmark::State& state) {
    ratioToBare(state, dnaStyleTinyXml, fixture().pages[state.range(0)]);
}
BENCHMARK(BM_DnaStyleTinyXmlOverBare)->Apply(pagesAndCommands);

// getUIStyleFile of the demo controller (lock, trimming of its merged style).
void BM_UIStyleFileOverBare(benchmark::State& state) {
    ratioToBare(state, uiStyleFile, fixture().merged());
}
BENCHMARK(BM_UIStyleFileOverBare)
    ->Args({0, 0})
    ->Args({0, 6})
    ->Args({0, 16})
    ->ArgNames({"page", "cmds"})
    ->Unit(benchmark::kMillisecond);

// The gated messages of one getUIStyleFile, each of which checks the debug
// switch file once: counted at level 9, where every one prints (those of the
// trimming are all tagged, "[sensor dbg] file:...").
int gatedMessagesOfPage() {
    const std::string strSwitch = fixture().switchFile();
    FILE* sign = fopen(strSwitch.c_str(), "w");
    if (sign == nullptr)
        abort();
    fputs("9\n0\n", sign);
    fclose(sign);
    FILE* capture = tmpfile();
    if (capture == nullptr)
        abort();
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(capture), STDOUT_FILENO);
    fixture().ctrl->getUIStyleFile();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    remove(strSwitch.c_str());
    std::string text;
    rewind(capture);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), capture)) > 0;) text.append(buf, n);
    fclose(capture);
    int count = 0;
    for (size_t at = 0; (at = text.find("] file:", at)) != std::string::npos; ++at) ++count;
    return count;
}

// What a page of the layer's commands cannot shed: one check of the switch
// file per gated message (a bare access call each), the command list query
// and one range query per listed command.
void pageFloor(const std::string& strSwitch, int checks) {
    for (int i = 0; i < checks; ++i) benchmark::DoNotOptimize(access(strSwitch.c_str(), F_OK));
    ia_dynamic_cmd_list_st list = {};
    benchmark::DoNotOptimize(ia_ioctrl_v2(0, IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &list));
    for (u32 i = 0; i < list.cmd_cnt && i < IA_DYNAMIC_CMD_MAX; ++i) {
        ia_dynamic_params_attr_st range = {};
        benchmark::DoNotOptimize(
            ia_ioctrl_v2(0, static_cast<ia_cmd_e>(list.cmd_list[i]), IA_CMD_OPT_GET_PARAM_RNAGE, &range));
    }
}

// getUIStyleFile, the bare parse and print of its style and the floor of its
// calls in turns in one loop: "ratio" is getUIStyleFile over the bare parse
// and print, "floor" the floor over it, "above_floor" what getUIStyleFile
// spends beyond the floor, over it; "checks" the gated messages counted.
void BM_UIStyleFileOverFloor(benchmark::State& state) {
    fixture().enter();
    setCommands(static_cast<int>(state.range(1)));
    const int checks = gatedMessagesOfPage();
    const std::string strSwitch = fixture().switchFile();
    const std::string style = fixture().merged();
    const int calls = 20;
    double ui = 0;
    double bare = 0;
    double floor = 0;
    for (auto _ : state) {
        ui += secondsPerCall(
            [&] {
                benchmark::DoNotOptimize(uiStyleFile(style));
                iasim::clearCalls();
            },
            calls);
        bare += secondsPerCall([&] { benchmark::DoNotOptimize(bareParsePrint(style)); }, calls);
        floor += secondsPerCall(
            [&] {
                pageFloor(strSwitch, checks);
                iasim::clearCalls();
            },
            calls);
    }
    if (bare > 0) {
        state.counters["ratio"] = ui / bare;
        state.counters["floor"] = floor / bare;
        state.counters["above_floor"] = (ui - floor) / bare;
    }
    state.counters["checks"] = checks;
}
BENCHMARK(BM_UIStyleFileOverFloor)
    ->Args({0, 0})
    ->Args({0, 6})
    ->Args({0, 16})
    ->ArgNames({"page", "cmds"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
