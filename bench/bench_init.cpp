// Cost of one init and uinit on the demo device (waits made instant) against
// two baselines: the work such a start made with TinyXML (parsing, merging
// and printing the style documents, writing the merged copy, collecting the
// factory values, reading the scheme files), and the floor of a start that
// no longer builds a document (reading the documents and scheme files, the
// checks of the debug switch file, the layer calls of the first application
// and one thread started and joined).
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "DemoRoot.h"
#include "DevicePath.h"
#include "HostControl.h"
#include "ISensorController.h"
#include "IaSim.h"

namespace {

namespace fs = std::filesystem;

const char* const kStyle = "/hd1/moduleConfig/sensorConfig/style/Style.xml";
const char* const kDiversity = "/hd1/moduleConfig/sensorConfig/styleDiversity/StyleDiversity.xml";

// A boot: a fresh controller, init, uinit.
void bootOnce() {
    ISensorController objCtrl;
    objCtrl.setChannelID(1);
    objCtrl.init(demoConfig());
    objCtrl.uinit();
    iasim::clearCalls();
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

std::string printed(const TiXmlDocument& doc) {
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.CStr();
}

TiXmlElement* tabByKey(TiXmlElement* root, const char* key) {
    for (TiXmlElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const char* k = e->Attribute("key");
        if (k != nullptr && std::string(k) == key) {
            return e;
        }
    }
    return nullptr;
}

// Every diversity operation applied unconditionally.
void mergePlain(TiXmlDocument& style, TiXmlDocument& diversity) {
    TiXmlElement* root = style.RootElement();
    for (TiXmlElement* d = diversity.FirstChildElement(); d != nullptr; d = d->NextSiblingElement()) {
        for (TiXmlElement* op = d->FirstChildElement(); op != nullptr; op = op->NextSiblingElement()) {
            const char* key = op->Attribute("tab_key");
            TiXmlElement* tab = key != nullptr ? tabByKey(root, key) : nullptr;
            if (tab == nullptr) {
                continue;
            }
            const std::string name = op->Value();
            const TiXmlElement* repl = op->FirstChildElement();
            if (name == "Delete") {
                root->RemoveChild(tab);
            } else if (name == "AddAfter" && repl != nullptr) {
                root->InsertAfterChild(tab, *repl);
            } else if (name == "Modify" && repl != nullptr) {
                root->ReplaceChild(tab, *repl);
            }
        }
    }
}

void collect(const TiXmlElement* e, std::vector<KeyVal>& out) {
    for (; e != nullptr; e = e->NextSiblingElement()) {
        const char* id = e->Attribute("id");
        const char* value = e->Attribute("value");
        if (id != nullptr && value != nullptr) {
            out.push_back({u32(atoi(id)), u32(atoi(value))});
        }
        collect(e->FirstChildElement(), out);
    }
}

// The plain work of a start: documents parsed, merged and printed, the merged
// copy written, factory values collected from it, the scheme files read.
void baselineOnce(const DemoRoot& root) {
    const std::string strStyle = readText(root.at(kStyle));
    const std::string strDiversity = readText(root.at(kDiversity));
    TiXmlDocument style;
    TiXmlDocument diversity;
    style.Parse(strStyle.c_str(), nullptr, TIXML_ENCODING_UTF8);
    diversity.Parse(strDiversity.c_str(), nullptr, TIXML_ENCODING_UTF8);
    mergePlain(style, diversity);
    const std::string merged = printed(style);
    // A copy of its own: overwriting the library's would make the next init
    // replace it again, and a rename over a file just written makes ext4
    // flush that file.
    if (FILE* fp = fopen((root.path + "/tmp/merge_style_baseline.xml").c_str(), "wb")) {
        fwrite(merged.data(), 1, merged.size(), fp);
        fclose(fp);
    }
    std::vector<KeyVal> factory;
    collect(style.FirstChildElement(), factory);

    for (int s = 0; s < 4; ++s) {
        const std::string name = root.path + schemeFilePath(false, 1, s);
        std::vector<KeyVal> row(factory.size());
        if (FILE* fp = fopen(name.c_str(), "rb")) {
            benchmark::DoNotOptimize(fread(row.data(), sizeof(KeyVal), row.size(), fp));
            fclose(fp);
        }
    }
}

// What a start on the demo device makes besides the XML work, counted on one
// start: checks of the debug switch file (strace) and image-adjust calls.
const int kSwitchChecks = 180;
const int kLayerCalls = 92;

// The floor of a start: the documents and scheme files read, the checks, the
// layer calls, one thread started and joined.
void floorOnce(const DemoRoot& root) {
    benchmark::DoNotOptimize(readText(root.at(kStyle)));
    benchmark::DoNotOptimize(readText(root.at(kDiversity)));
    for (int s = 0; s < 4; ++s) benchmark::DoNotOptimize(readText(root.path + schemeFilePath(false, 1, s)));
    const std::string strSwitch = root.at(kDebugSwitchFile);
    for (int i = 0; i < kSwitchChecks; ++i) benchmark::DoNotOptimize(access(strSwitch.c_str(), F_OK));
    for (int i = 0; i < kLayerCalls; ++i) {
        int nValue = 50;
        benchmark::DoNotOptimize(ia_ioctrl_v2(0, static_cast<ia_cmd_e>(34), IA_CMD_OPT_SET, &nValue));
    }
    std::thread objThread([] {});
    objThread.join();
    iasim::clearCalls();
}

void BM_InitUinit(benchmark::State& state) {
    DemoRoot root;
    bootOnce();  // creates the scheme files, as on a first start
    for (auto _ : state) bootOnce();
}
BENCHMARK(BM_InitUinit)->Unit(benchmark::kMicrosecond);

void BM_StyleBaseline(benchmark::State& state) {
    DemoRoot root;
    bootOnce();
    for (auto _ : state) baselineOnce(root);
}
BENCHMARK(BM_StyleBaseline)->Unit(benchmark::kMicrosecond);

// Both in the same loop; the counter "ratio" is init+uinit over the baseline.
void BM_InitToBaselineRatio(benchmark::State& state) {
    DemoRoot root;
    bootOnce();
    ratioInTurns(
        state, bootOnce, [&] { baselineOnce(root); }, 1);
}
BENCHMARK(BM_InitToBaselineRatio)->Unit(benchmark::kMicrosecond);

void BM_InitFloor(benchmark::State& state) {
    DemoRoot root;
    bootOnce();
    for (auto _ : state) floorOnce(root);
}
BENCHMARK(BM_InitFloor)->Unit(benchmark::kMicrosecond);

// init+uinit over the floor, both in the same loop.
void BM_InitToFloorRatio(benchmark::State& state) {
    DemoRoot root;
    bootOnce();
    ratioInTurns(
        state, bootOnce, [&] { floorOnce(root); }, 1);
}
BENCHMARK(BM_InitToFloorRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
