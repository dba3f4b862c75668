// The channel's system configuration: module texts, scheme count, device type and style choice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DevicePath.h"
#include "ISensorController.h"
#include "SensorFile.h"
#include "StyleReference.h"
#include "TestSupport.h"
#include "sensor.h"

using testsupport::SensorTest;
using testsupport::StdoutCapture;

namespace {

// Builds the input of initSysConf. The detail text is a row of "(key=value)" items that drive the
// scheme count and the choice of diversity entries; the id 7 is checked again in the copy test.
ModuleConfigure moduleWith(const std::string& detail, const std::string& parameters = "sensor=imx327") {
    ModuleConfigure cfg;
    cfg.setModuleId(7);
    cfg.setDetail(detail);
    cfg.setParameters(parameters);
    return cfg;
}

// Holds the configuration that initSysConf fills and writes small style documents under the test's
// root. Each initSysConf is paired with uinitSysConf, since the style text belongs to the
// configuration until then.
class SysConfTest : public SensorTest {
  protected:
    // One tiny style per column, each with a diversity entry that adds a marker tab.
    void writeColumns() {
        // The column is the suffix of both file names and of both tab keys: "_dome" gives
        // Style_dome.xml with tab Style_dome, and StyleDiversity_dome.xml with tab div_dome.
        for (const char* column : {"", "_dome", "_Thermal"}) {
            const std::string name = std::string("Style") + column;
            root()->writeFile(kStyleDir + name + ".xml", "<style><tab key=\"" + name + "\"/></style>");
            // AddAfter names the tab of the same column's style, so the marker also shows that
            // both documents were taken from one column.
            root()->writeFile(kStyleDivDir + std::string("StyleDiversity") + column + ".xml",
                              "<entry always=\"1\"><AddAfter tab_key=\"" + name + "\"><tab key=\"div" +
                                  column + "\"/></AddAfter></entry>");
        }
    }
    SysConfig m_conf;
};

// The channel matters as well as the type: type 13 takes the plain style on channel 1 and the
// thermal one on channel 2, while type 19 goes from dome to thermal. Type 2 is not valid and falls
// back to dome.
TEST_F(SysConfTest, DeviceTypeAndChannelChooseTheDocuments) {
    writeColumns();
    struct Case {
        int deviceType;
        int channel;
        const char* column;
        bool validType;
    };
    const Case cases[] = {
        {1, 1, "", true},          {8, 2, "", true},          {15, 2, "", true},
        {22, 1, "", true},         {4, 1, "_dome", true},     {104, 1, "_dome", true},
        {20, 2, "_dome", true},    {19, 1, "_dome", true},    {13, 2, "_Thermal", true},
        {13, 1, "", true},         {14, 2, "_Thermal", true}, {17, 2, "_Thermal", true},
        {19, 2, "_Thermal", true}, {23, 2, "_Thermal", true}, {23, 1, "_dome", true},
        {2, 1, "_dome", false},
    };
    for (const Case& c : cases) {
        root()->writeMachineInfo(c.deviceType);
        std::string out;
        {
            StdoutCapture cap;
            // Success is expected for the invalid type too; it is only reported in the output.
            EXPECT_EQ(initSysConf(c.channel, moduleWith("(always=1)"), &m_conf), SNS_SUCCESS);
            out = cap.take();
        }
        const std::string tag = std::to_string(c.deviceType) + "/" + std::to_string(c.channel);
        EXPECT_EQ(m_conf.nDeviceType, c.deviceType) << tag;
        ASSERT_NE(m_conf.szUIStyle, nullptr) << tag;
        const std::string style = m_conf.szUIStyle;
        // The closing quote belongs to the search text. Without it the empty column would match
        // key="Style_dome" as well.
        EXPECT_NE(style.find(std::string("key=\"Style") + c.column + "\""), std::string::npos)
            << tag << style;
        EXPECT_NE(style.find(std::string("key=\"div") + c.column + "\""), std::string::npos) << tag << style;
        // Compares two truth values, so the error text must be there for an invalid type and must
        // be absent for a valid one.
        EXPECT_EQ(out.find("machineinfo, devicetype(" + std::to_string(c.deviceType) + ") error") !=
                      std::string::npos,
                  !c.validType)
            << tag << out;
        // Releases the style before the next case fills m_conf again.
        uinitSysConf(&m_conf);
    }
}

// Every device type and channel: the merged style of the demo documents is
// what merging them on TinyXML gives, and the copy holds it.
TEST_F(SysConfTest, DemoMergeOfEveryDeviceTypeIsTheTinyXmlMerge) {
    root()->copyDemoDevice();
    const std::string dir = "/hd1/moduleConfig/sensorConfig/";
    const char* const kDetail = "(sensorType=imx327)(lensId=3)(max_scheme=4)";
    const int types[] = {1, 4, 8, 9, 11, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 104};
    for (int type : types) {
        for (int channel : {1, 2}) {
            const std::string tag = std::to_string(type) + "/" + std::to_string(channel);
            root()->writeMachineInfo(type);
            {
                StdoutCapture quiet;
                initSysConf(channel, moduleWith(kDetail), &m_conf);
            }
            ASSERT_NE(m_conf.szUIStyle, nullptr) << tag;
            // Copied into a string because uinitSysConf releases the buffer before the
            // comparisons.
            const std::string merged = m_conf.szUIStyle;
            const std::string copy =
                root()->readFile("/tmp/merge_style_ch" + std::to_string(channel) + ".xml");
            uinitSysConf(&m_conf);
            EXPECT_EQ(merged, copy) << tag;
            // The test does not repeat the mapping from type to column. It merges all three
            // columns and counts how many equal the result.
            int matches = 0;
            for (const char* column : {"", "_dome", "_Thermal"}) {
                const std::string style = root()->readFile(dir + "style/Style" + column + ".xml");
                std::string div = root()->readFile(dir + "styleDiversity/StyleDiversity" + column + ".xml");
                // Makes sure the documents qualify for the flat merge; otherwise the comparison
                // could set TinyXML against itself.
                EXPECT_TRUE(mergeTakesFlatPath(style.c_str(), div.c_str())) << column;
                ModuleConfig cfg;
                memset(&cfg, 0, sizeof(cfg));
                // The structure is zeroed and one byte is left out of the copy, so the text stays
                // terminated whatever its length.
                strncpy(cfg.szDetail, kDetail, sizeof(cfg.szDetail) - 1);
                // The merge gets the address of this pointer and can put another buffer in its
                // place, so the text comes from new[] and is freed with delete[] after the call.
                char* text = new char[style.size() + 1];
                memcpy(text, style.c_str(), style.size() + 1);
                {
                    StdoutCapture quiet;
                    mergeStyleTinyXml(50, &cfg, &text, &div[0]);
                }
                matches += merged == text ? 1 : 0;
                delete[] text;
            }
            // Zero would mean a different merge result, and more than one that the columns cannot
            // be told apart.
            EXPECT_EQ(1, matches) << tag;
        }
    }
}

// A missing max_scheme gives 4 schemes, but one that is present and not a number gives 0, not the
// default.
TEST_F(SysConfTest, SchemeCountFromDetail) {
    writeColumns();
    root()->writeMachineInfo(1);
    const struct {
        const char* detail;
        u32 schemes;
    } cases[] = {
        {"(sensorType=imx327)(lensId=3)", 4},
        {"(max_scheme=2)", 2},
        {"(max_scheme=x)", 0},
        {"", 4},
    };
    for (const auto& c : cases) {
        initSysConf(1, moduleWith(c.detail), &m_conf);
        EXPECT_EQ(m_conf.nSchemeSum, c.schemes) << c.detail;
        EXPECT_STREQ(m_conf.moduleConfig.szDetail, c.detail);
        uinitSysConf(&m_conf);
    }
}

TEST_F(SysConfTest, ModuleTextsAreCopiedAndCutToTheirFields) {
    writeColumns();
    root()->writeMachineInfo(1);
    // 14 + 600 = 614 characters, more than the field holds. The scheme count comes first, so it
    // survives the cut.
    const std::string detail = "(max_scheme=3)" + std::string(600, 'd');
    const std::string parameters(300, 'p');
    initSysConf(1, moduleWith(detail, parameters), &m_conf);
    EXPECT_EQ(m_conf.moduleConfig.nModuleId, 7);
    EXPECT_STREQ(m_conf.moduleConfig.szReserved1, "xxx");
    EXPECT_STREQ(m_conf.moduleConfig.szReserved2, "xxx");
    // 511 characters stay, and the parameters keep 255 of their 300; the string comparison also
    // proves that the terminator is in place.
    EXPECT_EQ(std::string(m_conf.moduleConfig.szDetail), detail.substr(0, 511));
    EXPECT_EQ(std::string(m_conf.moduleConfig.szParameters), parameters.substr(0, 255));
    EXPECT_EQ(m_conf.nSchemeSum, 3u);
    EXPECT_EQ(m_conf.nUIFileSum, 0u);
    EXPECT_EQ(m_conf.pUIFiles, nullptr);

    uinitSysConf(&m_conf);
    // The pointer has to be cleared, as the call below would otherwise meet a buffer that is
    // already released.
    EXPECT_EQ(m_conf.szUIStyle, nullptr);
    uinitSysConf(&m_conf);  // nothing left to release
}

// Nothing is written under the root, so the machine info, the device type and both documents fail
// in turn, and each failure must leave its own report.
TEST_F(SysConfTest, MissingFilesAreReportedAndLeaveAnEmptyStyle) {
    StdoutCapture cap;
    initSysConf(1, moduleWith("(max_scheme=4)"), &m_conf);
    const std::string out = cap.take();
    for (const char* condition :
         {"SystemInfoParser::parseMachineInfo(\"/mnt/mtd/code/factory_setting/machineinfo.ini\", "
          "machineInfo)",
          "machineinfo, devicetype(", "loadFromFile(strStyleFileName.c_str(), p_stSysConf->szUIStyle, ",
          "loadFromFile(strStyleDivFileName.c_str(), ui_styleDiversity, "}) {
        EXPECT_NE(out.find(condition), std::string::npos) << condition;
    }
    // Each document is measured three times as it is loaded, and each measure reports the failed open.
    for (const char* name : {"Style_dome.xml)", "StyleDiversity_dome.xml)"}) {
        EXPECT_EQ(3, testsupport::countOf(out, name)) << name << out;
    }
    // Two documents with three measures each; a higher number would mean that another file is
    // measured too.
    EXPECT_EQ(6, testsupport::countOf(out, "fun:getFileLen line:"));
    ASSERT_NE(m_conf.szUIStyle, nullptr);
    // An empty string and not null, so the style can still be read as text.
    EXPECT_STREQ(m_conf.szUIStyle, "");
    uinitSysConf(&m_conf);
}

TEST_F(SysConfTest, DemoDocumentsGiveSchemeKeysFirstAndFitTheFactoryTable) {
    root()->copyDemoDevice();
    struct Case {
        int deviceType;
        int channel;
        bool hasPanorama;
        bool hasThermal;
    };
    const Case cases[] = {{1, 1, false, false}, {4, 1, true, false}, {13, 2, false, true}};
    g_bShoWBeawayFalg = true;
    for (const Case& c : cases) {
        root()->writeMachineInfo(c.deviceType);
        std::string out;
        // getFctData writes the key table here and returns its length in count, which must stay
        // below the capacity.
        KeyVal table[SENSOR_FCT_CAPACITY];
        u32 count = 0;
        {
            StdoutCapture cap;
            initSysConf(c.channel, moduleWith("(sensorType=imx327)(lensId=3)(max_scheme=4)"), &m_conf);
            getFctData(c.channel, m_conf.szUIStyle, table, &count, true, true);
            out = cap.take();
        }
        const std::string tag = std::to_string(c.deviceType);
        EXPECT_EQ(out.find("Assertion failed"), std::string::npos) << tag << out;
        // Guards the loop below, which reads the first five entries.
        ASSERT_GE(count, 5u) << tag;
        EXPECT_LT(count, static_cast<u32>(SENSOR_FCT_CAPACITY)) << tag;
        // The scheme keys must open the table in this order, and only 8003 starts with a value
        // other than 0.
        const u32 schemeKeys[][2] = {{8000, 0}, {8001, 0}, {8002, 0}, {8003, 24}, {8004, 0}};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(table[i].key, schemeKeys[i][0]) << tag;
            EXPECT_EQ(table[i].value, schemeKeys[i][1]) << tag;
        }
        bool panorama = false, thermal = false;
        for (u32 i = 0; i < count; ++i) {
            EXPECT_NE(table[i].key, 10u) << tag;
            EXPECT_NE(table[i].key, 11u) << tag;  // the corridor flag is set by default
            // Compares each key with all before it. A lookup that stops at the first match would
            // never reach a duplicate.
            for (u32 j = 0; j < i; ++j)
                EXPECT_NE(table[i].key, table[j].key) << tag << " key " << table[i].key;
            // Key 9000 marks the panorama part and 8201 the thermal part; each may turn up only
            // for the device type that has it.
            panorama = panorama || table[i].key == 9000;
            thermal = thermal || table[i].key == 8201;
        }
        EXPECT_EQ(panorama, c.hasPanorama) << tag;
        EXPECT_EQ(thermal, c.hasThermal) << tag;
        if (c.deviceType == 1) {
            // imx327 brings the capture offset tab after the image tab
            const std::string style = m_conf.szUIStyle;
            // A missing image or offset tab fails here as well, since find then returns npos, the
            // largest value, on the left of a comparison.
            EXPECT_LT(style.find("key=\"image\""), style.find("key=\"offset\""));
            EXPECT_LT(style.find("key=\"offset\""), style.find("key=\"exposure\""));
        }
        uinitSysConf(&m_conf);
    }
}

}  // namespace
