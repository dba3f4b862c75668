// Cost of one init and uinit on the demo device (waits made instant) against
// the work such a start makes anyway: parsing, merging and printing the style
// documents with TinyXML, writing the merged copy, collecting the factory
// values and reading the scheme files.
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DemoRoot.h"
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
    if (FILE* fp = fopen((root.path + "/tmp/merge_style_ch1.xml").c_str(), "wb")) {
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
    using Clock = std::chrono::steady_clock;
    Clock::duration tInit{};
    Clock::duration tBase{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bootOnce();
        const auto t1 = Clock::now();
        baselineOnce(root);
        tInit += t1 - t0;
        tBase += Clock::now() - t1;
    }
    const double base = std::chrono::duration<double>(tBase).count();
    state.counters["ratio"] = base > 0 ? std::chrono::duration<double>(tInit).count() / base : 0;
}
BENCHMARK(BM_InitToBaselineRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
