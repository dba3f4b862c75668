// Capability trimming of the style and the factory values drawn from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DevicePath.h"
#include "ISensorController.h"
#include "IaSim.h"
#include "SensorFile.h"
#include "StyleReference.h"
#include "TestSupport.h"
#include "XmlExt.h"
#include "sensor.h"

using testsupport::countOf;
using testsupport::SensorTest;
using testsupport::StdoutCapture;

namespace {

// An empty list gives an empty string, which leaves the element without children; {0, 2} gives two
// items with index 0 and index 2, in that order.
std::string optionsXml(const std::vector<int>& indexes) {
    std::string out;
    for (int i : indexes) out += "<item index=\"" + std::to_string(i) + "\"/>";
    return out;
}

// The value goes in unescaped, so it must not hold quotes or other XML markup.
std::string elementXml(int id, const std::string& value, const std::vector<int>& options) {
    return "<p id=\"" + std::to_string(id) + "\" value=\"" + value + "\">" + optionsXml(options) + "</p>";
}

// One root with one tab, so the elements of the body sit two levels below the document.
std::string styleXml(const std::string& body) {
    return "<style><tab key=\"t\">" + body + "</tab></style>";
}

// "value:index,index" of every element with the id, in document order, separated by " | ".
std::string describe(const std::string& text, int id) {
    TiXmlDocument doc;
    LoadMem(doc, text.c_str());
    std::string out;
    std::vector<const TiXmlElement*> order;
    std::function<void(const TiXmlElement*)> walk = [&](const TiXmlElement* e) {
        const char* eid = e->Attribute("id");
        // stoi reads a leading number and throws when there is none or when it does not fit an
        // int. Texts passed here therefore need plain ids; an id such as 4294967312 would end the
        // test with an exception.
        if (eid && std::stoi(eid) == id)
            order.push_back(e);
        // The element is noted before its children are walked, so an outer match comes before a
        // match nested in it.
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) walk(c);
    };
    if (doc.RootElement())
        walk(doc.RootElement());
    for (const TiXmlElement* e : order) {
        if (!out.empty())
            out += " | ";
        // "-" stands for a missing value and "?" below for an option without index, so both stay
        // visible in the expected strings.
        out += e->Attribute("value") ? e->Attribute("value") : "-";
        out += ":";
        bool first = true;
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            out += first ? "" : ",";
            out += c->Attribute("index") ? c->Attribute("index") : "?";
            first = false;
        }
    }
    // An element without options still gives its value and a colon, such as "60:", so "absent" can
    // mean nothing but that no element has the id.
    return out.empty() ? "absent" : out;
}

// Saves the global display flag, clears it for the test and puts it back afterwards, so a test may
// change the flag freely without affecting the next one. The console text of the latest trimmed()
// call stays in m_out until the next call replaces it.
class DnaStyleTest : public SensorTest {
  protected:
    void SetUp() override {
        SensorTest::SetUp();
        m_bBeaway = g_bShoWBeawayFalg;
        g_bShoWBeawayFalg = false;
    }
    void TearDown() override {
        g_bShoWBeawayFalg = m_bBeaway;
        SensorTest::TearDown();
    }
    // Trims for channel 1 with the output captured. A test that needs the console text of two
    // calls has to copy m_out between them.
    std::string trimmed(const std::string& style, bool wdr = true, bool ldc = true) {
        std::string out;
        StdoutCapture cap;
        // Success is expected even when a test makes the layer fail or passes broken XML: such
        // failures show in the console text, not in the result.
        EXPECT_EQ(getDnaStyle(1, style.c_str(), out, wdr, ldc), SNS_SUCCESS);
        m_out = cap.take();
        return out;
    }
    std::string m_out;
    bool m_bBeaway = true;
};

TEST_F(DnaStyleTest, LayerDefaultsAndOptionsReplaceTheStyles) {
    struct Case {
        const char* name;
        int cmd;
        int def;
        std::vector<int> items;
        const char* styleValue;
        std::vector<int> options;
        const char* expected;
    };
    // Commands 16 and 34 take the default although the layer lists the style's 2. Commands 49, 50,
    // 55 and 1537 keep a style value the layer lists: for 49 with items 1, 2, 3, the value 2 stays
    // and 7 gives way to the default 5. With 203 the result is 3, which is 200 less, and options 3
    // to 5 survive although the layer lists just 1 and 2. Command 51 has no such rule, so 201
    // falls to the default.
    const Case cases[] = {
        {"exposure mode takes the layer's default and items", 16, 1, {0, 1, 2}, "2", {0, 1, 2, 3}, "1:0,1,2"},
        {"any other key as well", 34, 1, {0, 1, 2}, "2", {0, 1, 2, 3}, "1:0,1,2"},
        {"supported shutter value stays", 49, 5, {1, 2, 3}, "2", {1, 2, 3, 4, 5}, "2:1,2,3"},
        {"unsupported shutter value gives way", 49, 5, {1, 2, 3}, "7", {1, 2, 3, 4, 5}, "5:1,2,3"},
        {"shutter 100 leaves the layer in force", 49, 5, {1, 2, 3}, "100", {1, 2, 3, 4, 5}, "5:1,2,3"},
        {"shutter 200 and above keeps the style's options",
         49,
         5,
         {1, 2},
         "203",
         {1, 2, 3, 4, 5},
         "3:1,2,3,4,5"},
        {"fixed shutter", 50, 5, {1, 2, 3}, "3", {1, 2, 3, 4}, "3:1,2,3"},
        {"min shutter at night", 55, 5, {1, 2, 3}, "1", {1, 2}, "1:1,2"},
        {"focus near limit", 1537, 0, {0, 4}, "4", {0, 2, 4}, "4:0,4"},
        {"201 on another shutter is just unsupported", 51, 5, {1, 2}, "201", {1, 2, 3}, "5:1,2"},
    };
    for (const Case& c : cases) {
        // Clears what the case before has set, so that each row runs against its own command and
        // range alone.
        iasim::reset();
        iasim::setDynamicCmds({static_cast<u32>(c.cmd)});
        iasim::setRangeList(c.cmd, c.def, c.items);
        const std::string out = trimmed(styleXml(elementXml(c.cmd, c.styleValue, c.options)));
        EXPECT_EQ(describe(out, c.cmd), c.expected) << c.name;
        // None of these rows is a failure, so nothing may be reported, not even for an unsupported
        // value.
        EXPECT_EQ(m_out.find("Assertion failed"), std::string::npos) << c.name << m_out;
    }
    // The style value's search is printed plainly.
    iasim::setDynamicCmds({49});
    iasim::setRangeList(49, 5, {1, 2});
    trimmed(styleXml(elementXml(49, "2", {1, 2})));
    EXPECT_NE(m_out.find("dnaCmdList.cmd_list[0] = dnaParamList.items_cnt(2)\n"), std::string::npos) << m_out;
    // The items are 1 and 2, so the match for style value 2 is found at position 1.
    EXPECT_NE(m_out.find(" dnaParamList.item[1] = 2 nVal = 2 \n"), std::string::npos) << m_out;
}

// Command 16 has an element in each tab, and both lose option 1 and take the default 0. Command
// 2304 is supported but has no element, which must do no harm; 65 has an element but is not in the
// command list, so its value 60 stays.
TEST_F(DnaStyleTest, WalkCoversEveryMatchAndSkipsUnlistedCommands) {
    iasim::setDynamicCmds({16, 2304});
    iasim::setRangeList(16, 0, {0, 2});
    iasim::setRangeList(2304, 1, {0, 1});
    const std::string style = "<style><tab key=\"a\">" + elementXml(16, "1", {0, 1, 2}) +
                              "</tab><tab key=\"b\">" + elementXml(16, "2", {1, 2}) +
                              elementXml(65, "60", {}) + "</tab></style>";
    const std::string out = trimmed(style);
    EXPECT_EQ(describe(out, 16), "0:0,2 | 0:2");
    EXPECT_EQ(describe(out, 65), "60:");
}

TEST_F(DnaStyleTest, HiddenElementsFollowTheFlags) {
    struct Case {
        bool wdr, ldc, beaway;
        std::vector<int> present;
    };
    // Id 10 is missing from every row. Ids 2368 and 2369 follow the WDR argument; 11, 2048 and
    // 2064 are gone in the rows where ldc is false and the global flag is true, two settings that
    // change together here.
    const Case cases[] = {
        {true, true, false, {11, 2368, 2369, 2048, 2064}},
        {false, true, false, {11, 2048, 2064}},
        {true, false, true, {2368, 2369}},
        {false, false, true, {}},
    };
    const std::vector<int> ids = {10, 11, 2368, 2369, 2048, 2064};
    std::string body;
    for (int id : ids) body += elementXml(id, "0", {});
    for (const Case& c : cases) {
        // The flag is a global rather than an argument, so it has to be set before the call.
        g_bShoWBeawayFalg = c.beaway;
        const std::string out = trimmed(styleXml(body), c.wdr, c.ldc);
        for (int id : ids) {
            const bool want = std::find(c.present.begin(), c.present.end(), id) != c.present.end();
            // Every id is checked in every row, so an element removed by mistake fails as surely
            // as one that was left in.
            EXPECT_EQ(describe(out, id) != "absent", want) << id << " wdr " << c.wdr << " ldc " << c.ldc;
        }
    }
    // A removal takes the last element with the id.
    const std::string twice =
        "<style><tab key=\"a\"><p id=\"10\" value=\"1\"/><p id=\"10\" value=\"2\"/></tab></style>";
    // Of the values 1 and 2, the second goes and the first stays.
    EXPECT_EQ(describe(trimmed(twice), 10), "1:");

    // Id 10 goes before the WDR elements: the last id 10 is the one inside
    // the WDR element, so the first stays. Both readers agree.
    const std::string nested =
        "<style><tab key=\"a\"><p id=\"10\" value=\"1\"/><w id=\"2368\" value=\"0\"><p id=\"10\" "
        "value=\"2\"/></w></tab></style>";
    // In the other order the WDR element would take the nested id 10 with it, and the removal of
    // id 10 would then hit the first one and leave "absent".
    EXPECT_EQ(describe(trimmed(nested, false), 10), "1:");
    std::string viaTinyXml;
    {
        // Keeps the reader's console lines out of the test output; they are not compared here.
        StdoutCapture quiet;
        getDnaStyleTinyXml(1, nested.c_str(), viaTinyXml, false, true);
    }
    EXPECT_EQ(describe(viaTinyXml, 10), "1:");
}

// The fast reader finds a command's elements through its index of ids; the
// TinyXML reader walks the document. Both must handle the same elements in the
// same order: nested ids, ids under an option that an earlier command removed,
// ids that only strtoll reads as the command, and one beyond 32 bits.
TEST_F(DnaStyleTest, ElementsOfACommandAreThoseTheWalkFinds) {
    root()->writeFile(kDebugSwitchFile, "9\n0\n");
    // The order matters: 16 comes first, so the options it removes are gone, with the elements
    // inside them, before 49 and 51 are handled.
    iasim::setDynamicCmds({16, 49, 51, 1537, 768});
    iasim::setRangeList(16, 1, {0, 1});
    iasim::setRangeList(49, 5, {5, 7});
    iasim::setRangeList(51, 2, {1, 2});
    iasim::setRangeList(1537, 2, {1, 2, 3});
    iasim::setRangeList(768, 0, {0});
    // 4294967312 is 4294967296 + 16, so its low 32 bits are 16. A leading blank or plus sign is
    // accepted by strtoll, but a comparison of the id as text would miss it.
    const std::string pages[] = {
        // An element of 16 inside another: only the outer one is handled.
        styleXml("<p id=\"16\" value=\"2\"><item index=\"0\"/><p id=\"16\" index=\"1\" value=\"3\">" +
                 optionsXml({0, 1, 2}) + "</p><item index=\"2\"/></p>"),
        // The options of 16 that go hold elements of 49 and 51: they go with them.
        styleXml("<p id=\"16\" value=\"0\"><item index=\"0\"/><item index=\"3\">" +
                 elementXml(49, "7", {5, 6, 7}) + "</item></p>" + elementXml(49, "100", {5, 7, 9}) +
                 "<p id=\"16\" value=\"1\"><item index=\"2\">" + elementXml(51, "2", {1, 2}) + "</item></p>"),
        // Ids as strtoll reads them, one that wraps to 16 in 32 bits, repeats in three tabs.
        "<style><tab key=\"a\"><p id=\" 16\" value=\"0\">" + optionsXml({0, 1, 2}) +
            "</p><p id=\"+49\" value=\"100\">" + optionsXml({5, 7, 9}) + "</p><p id=\"4294967312\">" +
            optionsXml({0, 3}) + "</p></tab><tab key=\"b\">" + elementXml(768, "1", {0, 1}) +
            elementXml(1537, "3", {1, 2, 3, 4}) + "</tab><tab key=\"c\">" + elementXml(768, "2", {0, 2}) +
            elementXml(1537, "100", {}) + elementXml(768, "0", {0}) + "</tab></style>",
    };
    for (const std::string& page : pages) {
        const std::string fast = trimmed(page);
        const std::string fastOut = m_out;
        std::string reference;
        std::string referenceOut;
        {
            StdoutCapture cap;
            // The same channel and flags as the defaults of trimmed(), so that the reader is the
            // one difference between the two runs.
            getDnaStyleTinyXml(1, page.c_str(), reference, true, true);
            referenceOut = cap.take();
        }
        EXPECT_EQ(fast, reference) << page;
        // The console lines are compared too, since they show which elements were visited and in
        // which order, even where the resulting text is the same.
        EXPECT_EQ(fastOut, referenceOut) << page;
        // Two empty outputs would also be equal, so each page has to print more than five command
        // lines.
        EXPECT_GT(countOf(fastOut, "cmd("), 5) << page;
    }
}

TEST_F(DnaStyleTest, FailuresAreReportedAndTrimmingGoesOn) {
    // Id 96 has an option without index between two options of index 1, which shows where the
    // trimming of its options stops.
    const std::string style =
        styleXml(elementXml(16, "2", {0, 1, 2, 3}) + elementXml(34, "9", {0, 1}) +
                 "<p id=\"96\" value=\"3\"><item index=\"0\"/><item index=\"1\"/><item/>"
                 "<item index=\"1\"/></p>" +
                 elementXml(10, "0", {}));
    iasim::setDynamicCmds({16, 96, 34});
    iasim::setRangeList(16, 1, {0, 1});
    iasim::setRangeList(96, 0, {0});
    iasim::setRangeList(34, 1, {1});
    // Just the range query of command 16 fails; 96 and 34 come after it in the command list and
    // have to be trimmed all the same.
    iasim::setFailure(16, IA_CMD_OPT_GET_PARAM_RNAGE, -1);
    std::string out = trimmed(style);
    EXPECT_EQ(describe(out, 16), "2:0,1,2,3");  // left as the style has it
    // The layer lists 0 alone. The first option 1 is removed, the option without index ends the
    // pass, and the second option 1 is left standing.
    EXPECT_EQ(describe(out, 96), "0:0,?,1");    // stops at the option without index
    // The last command is still handled after one failed query and one pass cut short.
    EXPECT_EQ(describe(out, 34), "1:1");
    EXPECT_NE(m_out.find("(ia_cmd_e)dnaCmdList.cmd_list[i], IA_CMD_OPT_GET_PARAM_RNAGE"), std::string::npos);
    EXPECT_NE(m_out.find("SNS_SUCCESS == doDnaStyle(objStyleXmlDoc.RootElement(), dnaCmdList.cmd_list[i]"),
              std::string::npos);

    // Calls of the first run are dropped, so the count for command 34 below covers the second run
    // alone.
    iasim::clearCalls();
    // Without the command list no command can be trimmed, so 34 keeps its value and options and is
    // not queried. The removal of hidden elements does not depend on the list, so id 10 still
    // goes.
    iasim::setFailure(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, -1);
    out = trimmed(style);
    EXPECT_NE(m_out.find("IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET"), std::string::npos);
    EXPECT_EQ(describe(out, 34), "9:0,1");
    EXPECT_EQ(describe(out, 10), "absent");
    EXPECT_EQ(iasim::callsOf(34).size(), 0u);

    // A text that does not parse gives what the parser built.
    out = trimmed("<style><tab key=\"a\">");
    // trimmed() has also checked that the call returns success here; the failed parse is seen in
    // the printed condition.
    EXPECT_NE(m_out.find("objStyleXmlDoc.LoadMem(szStyle, TIXML_ENCODING_UTF8)"), std::string::npos);
}

TEST_F(DnaStyleTest, OversizedItemCountsAreBounded) {
    ia_dynamic_params_attr_st record{};
    record.default_val = 3;
    // The count claims far more items than the array has room for, so a loop that ran up to it
    // would read past the record.
    record.items_cnt = 100000;
    for (int i = 0; i < IA_DYNAMIC_ITEM_MAX; ++i) record.item[i] = i;
    iasim::setDynamicCmds({49, 16});
    iasim::setRange(49, record);
    iasim::setRange(16, record);
    const std::string out =
        trimmed(styleXml(elementXml(49, "70", {1, 70}) + elementXml(16, "1", {2, 64, 65})));
    // Items 0 to 63 count. The value 70 is not among them and gives way to the default 3, and
    // option 70 goes while option 1 stays.
    EXPECT_EQ(describe(out, 49), "3:1");
    // Option 64 is the first one past the last item 63, so it goes as well as 65.
    EXPECT_EQ(describe(out, 16), "3:2");
    EXPECT_NE(m_out.find("dnaParamList.items_cnt(64)"), std::string::npos);

    // The style's own list for the shutter keeps at most 64 options.
    std::vector<int> many;
    for (int i = 0; i < 80; ++i) many.push_back(i);
    TiXmlDocument doc;
    LoadMem(doc, styleXml(elementXml(49, "0", many) + elementXml(50, "0", {})).c_str());
    ia_dynamic_params_attr_st own{};
    // The mark shows whether the call writes item[0]: with 80 options it does, and the minimum
    // becomes 0.
    own.item[0] = 42;
    EXPECT_EQ(doCustomizeStyle(doc.RootElement(), 49, &own), 0);
    EXPECT_EQ(own.items_cnt, 64u);
    EXPECT_EQ(own.min_val, 0);
    // The maximum covers the 64 options kept, 0 to 63, not the 79 at the end of the style's list.
    EXPECT_EQ(own.max_val, 63);
    own.item[0] = 42;
    doCustomizeStyle(doc.RootElement(), 50, &own);  // no options
    EXPECT_EQ(own.items_cnt, 0u);
    // With no option to read, the count is 0 and the minimum is the 42 that item[0] held before
    // the call.
    EXPECT_EQ(own.min_val, 42);
    EXPECT_EQ(own.max_val, 0);
}

TEST_F(DnaStyleTest, ElementLookupByCommand) {
    TiXmlDocument doc;
    // Id 112 occurs three times: with value 1, nested inside that element with value 9, and as a
    // later sibling without value. The lookups below tell these three apart.
    LoadMem(doc,
            "<s><a id=\"112\" value=\"1\"><b id=\"112\" value=\"9\"/></a><a id=\"112\"/><a id=\"128\" "
            "value=\"x\"/>"
            "<a id=\"34\" value=\"5\"/></s>");
    TiXmlElement* root = doc.RootElement();
    TiXmlElement* node = nullptr;
    getNodebyCmdId(root, 112, node);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Attribute("value"), nullptr);  // the last match, not inside the first
    int value = -5;
    getDnaValbyCmdId(root, 112, value);
    // The sibling without value does not reset the result, and the nested 9 is not looked at.
    EXPECT_EQ(value, 1);  // the last match that has a value
    getDnaValbyCmdId(root, 128, value);
    // The value "x" holds no number and reads as 0, which differs from an unknown id, where the
    // caller's variable keeps its -5.
    EXPECT_EQ(value, 0);
    value = -5;
    getDnaValbyCmdId(root, 999, value);
    EXPECT_EQ(value, -5);
    node = root;
    getNodebyCmdId(root, 999, node);
    // An unknown id leaves the pointer as it was, so a caller has to set it beforehand to notice a
    // miss.
    EXPECT_EQ(node, root);

    // 112 and 128 each get the other's number as enable_list, on every sibling match but not on
    // the nested one. Id 34 has no partner and stays unchanged.
    ModifyNodebyCmdId(root, 112);
    ModifyNodebyCmdId(root, 128);
    ModifyNodebyCmdId(root, 34);
    const std::string out = getXmlString(doc);
    EXPECT_NE(out.find("<a id=\"112\" value=\"1\" enable_list=\"128\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<a id=\"112\" enable_list=\"128\" />"), std::string::npos) << out;
    EXPECT_NE(out.find("<b id=\"112\" value=\"9\" />"), std::string::npos) << out;
    EXPECT_NE(out.find("<a id=\"128\" value=\"x\" enable_list=\"112\" />"), std::string::npos) << out;
    EXPECT_NE(out.find("<a id=\"34\" value=\"5\" />"), std::string::npos) << out;

    EXPECT_EQ(DeleteNode(root, nullptr), -1);
    EXPECT_EQ(DeleteNode(nullptr, root), -1);
    // Asking to delete the root from itself is no error, unlike a null argument, but nothing is
    // removed.
    EXPECT_EQ(DeleteNode(root, root), 0);
    EXPECT_EQ(doc.RootElement(), root);  // the root stays
}

TEST_F(DnaStyleTest, FactoryRecordsInDocumentOrder) {
    std::string style =
        "<s id=\"1\" value=\"11\"><t key=\"a\"><p id=\"2\" value=\"22\"><q id=\"3\" value=\"33\"/></p>"
        "<p id=\"4\"><q id=\"5\" value=\"abc\"/></p><p id=\"2\" value=\" 7x\"/></t><t><p id=\"6\" "
        "value=\"-1\"/>"
        "<p id=\"10\" value=\"1\"/><p id=\"2368\" value=\"1\"/></t></s>";
    KeyVal table[SENSOR_FCT_CAPACITY] = {};
    // A wrong starting count shows that the call sets the count instead of adding to it.
    u32 count = 99;
    EXPECT_EQ(getFctData(1, &style[0], table, &count, false, true), SNS_SUCCESS);
    // Id 4 has no value and gives no record, but its child 5 is still visited. "abc" reads as 0, "
    // 7x" as 7, and "-1" wraps to 0xFFFFFFFF. The repeated id 2 gives two records. Ids 10 and 2368
    // are missing because hidden elements go before the table is filled.
    const std::vector<std::pair<u32, u32>> expected = {{1, 11}, {2, 22}, {3, 33},
                                                       {5, 0},  {2, 7},  {6, 0xFFFFFFFFu}};
    ASSERT_EQ(count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table[i].key, expected[i].first) << i;
        EXPECT_EQ(table[i].value, expected[i].second) << i;
    }

    count = 5;
    std::string broken = "no xml";
    StdoutCapture cap;
    getFctData(1, &broken[0], table, &count, true, true);
    EXPECT_NE(cap.take().find("objDnaStyleDoc.LoadMem(strDnaStyle.c_str(), TIXML_ENCODING_UTF8)"),
              std::string::npos);
    // A text that does not parse gives an empty table, not the 5 records the count claimed before.
    EXPECT_EQ(count, 0u);
}

TEST_F(DnaStyleTest, FactoryTableStopsAtItsCapacity) {
    std::string body;
    for (int i = 0; i < SENSOR_FCT_CAPACITY + 10; ++i) body += elementXml(1000 + i, std::to_string(i), {});
    std::string style = styleXml(body);
    // One slot more than the capacity, all marked with 7, so that a write past the end shows in
    // the last slot instead of landing outside the vector.
    std::vector<KeyVal> table(SENSOR_FCT_CAPACITY + 1, KeyVal{7, 7});
    u32 count = 0;
    StdoutCapture cap;
    getFctData(1, &style[0], table.data(), &count, true, true);
    const std::string out = cap.take();
    EXPECT_EQ(count, static_cast<u32>(SENSOR_FCT_CAPACITY));
    // Ids start at 1000 and rise by one, so the last slot in use holds 1000 + capacity - 1.
    EXPECT_EQ(table[SENSOR_FCT_CAPACITY - 1].key, 1000u + SENSOR_FCT_CAPACITY - 1);
    EXPECT_EQ(table[SENSOR_FCT_CAPACITY].key, 7u);  // nothing written past the capacity
    size_t reports = 0;
    for (size_t pos = out.find("Assertion failed"); pos != std::string::npos;
         pos = out.find("Assertion failed", pos + 1))
        ++reports;
    // Ten elements do not fit, yet there is one report: the walk ends at the first record without
    // room.
    EXPECT_EQ(reports, 1u) << out;
    EXPECT_NE(out.find("*p_pnKeyValNum < SENSOR_FCT_CAPACITY"), std::string::npos);
}

TEST_F(DnaStyleTest, ChannelsTrimAndMergeConcurrently) {
    root()->copyDemoDevice();
    const std::string style = root()->readFile("/hd1/moduleConfig/sensorConfig/style/Style.xml");
    const std::string div =
        root()->readFile("/hd1/moduleConfig/sensorConfig/styleDiversity/StyleDiversity.xml");
    // The simulated layer is set up and the expected text computed before the second thread
    // starts, so the threads have nothing left to configure.
    iasim::setDynamicCmds({16, 49});
    iasim::setRangeList(16, 0, {0, 1});
    iasim::setRangeList(49, 9, {5, 9});
    std::string expected;
    getDnaStyle(1, style.c_str(), expected, true, true);
    // Ten rounds of merging and trimming for one channel. The result is replaced in each round, so
    // the text compared at the end is that of the last one.
    auto work = [&](int channel, std::string& result) {
        for (int i = 0; i < 10; ++i) {
            ModuleConfig cfg{};
            strcpy(cfg.szDetail, "(sensorType=imx327)");
            // Comes from new[] because mergeStyle takes the pointer by address and the loop frees
            // whatever it holds afterwards with delete[].
            char* text = new char[style.size() + 1];
            memcpy(text, style.c_str(), style.size() + 1);
            // mergeStyle takes a writable text, so each round gets its own copy and the threads do
            // not share a buffer.
            std::string divCopy = div;
            mergeStyle(channel, &cfg, &text, &divCopy[0]);
            delete[] text;
            getDnaStyle(channel, style.c_str(), result, true, true);
        }
    };
    // Each thread writes its own string; both are read after the join.
    std::string first, second;
    std::thread other(work, 2, std::ref(second));
    work(1, first);
    other.join();
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    // Each channel has its own merged copy, named by its number. The inputs were equal, so the
    // files must be too.
    EXPECT_EQ(root()->readFile("/tmp/merge_style_ch1.xml"), root()->readFile("/tmp/merge_style_ch2.xml"));
}

}  // namespace
