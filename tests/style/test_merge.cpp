// Detail fields, the style diversity merge and the padded XML parse.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "DevicePath.h"
#include "SensorFile.h"
#include "StyleReference.h"
#include "TestSupport.h"
#include "XmlExt.h"
#include "sensor.h"

using testsupport::SensorTest;
using testsupport::StdoutCapture;

namespace {

// Runs a merge on private copies of both texts and keeps its console output in m_out, where the
// tests look for reports. A further merge replaces that output.
class MergeTest : public SensorTest {
  protected:
    // Merges `div` into a copy of `style` for a channel with this detail text; returns the new style text.
    std::string merge(const std::string& style, const std::string& div, const std::string& detail,
                      int channel = 1) {
        ModuleConfig cfg;
        // Zeroed first, and strncpy leaves the last byte alone, so the detail text is terminated
        // even when it is cut.
        memset(&cfg, 0, sizeof(cfg));
        strncpy(cfg.szDetail, detail.c_str(), sizeof(cfg.szDetail) - 1);
        // The merged text can be longer than this exact-size buffer, so mergeStyle gets the
        // pointer's address, and the pointer it leaves is the one read and freed below.
        char* text = new char[style.size() + 1];
        memcpy(text, style.c_str(), style.size() + 1);
        std::string divCopy = div;
        StdoutCapture cap;
        // Success is expected for every merge run through this helper, also with broken documents;
        // those are told by the printed condition.
        EXPECT_EQ(mergeStyle(channel, &cfg, &text, &divCopy[0]), SNS_SUCCESS);
        m_out = cap.take();
        // Copied into a string before the buffer is freed.
        const std::string result = text;
        delete[] text;
        return result;
    }

    // The tabs of a style text: their "key" (or "-"), with ":v" when they carry "v".
    static std::string tabsOf(const std::string& style) {
        TiXmlDocument doc;
        LoadMem(doc, style.c_str());
        std::string out;
        if (doc.RootElement() == nullptr)
            return "(no root)";
        // Direct children of the root are listed whatever their element name, so a test may call
        // them "tab" or "t".
        for (const TiXmlElement* tab = doc.RootElement()->FirstChildElement(); tab != nullptr;
             tab = tab->NextSiblingElement()) {
            if (!out.empty())
                out += " ";
            out += tab->Attribute("key") ? tab->Attribute("key") : "-";
            if (tab->Attribute("v"))
                out += std::string(":") + tab->Attribute("v");
        }
        return out;
    }

    std::string m_out;
};

TEST(DetailField, ValueBetweenEqualsAndClosingParenthesis) {
    struct Case {
        const char* detail;
        const char* field;
        int result;
        const char* text;  // getDetailFieldToStr
        u32 number;        // getDetailFieldTou32 (untouched: 77)
    };
    // The number is read from the cut text: "imx327" has no leading digits and gives 0 with
    // success, and " -2" wraps to an unsigned value. When the field or its closing parenthesis is
    // missing, the result is -1 and the caller's number stays 77.
    const Case cases[] = {
        {"(sensorType=imx327)(lensId=3)", "lensId", 0, "3", 3},
        {"(sensorType=imx327)(lensId=3)", "sensorType", 0, "imx327", 0},
        {"(lensIdx=5)(lensId=3)", "lensId", 0, "5", 5},  // first occurrence, even inside a longer name
        {"(max_scheme= -2)", "max_scheme", 0, " -2", static_cast<u32>(-2)},
        {"(max_scheme=)", "max_scheme", 0, "", 0},
        {"(x=1234567890123)", "x", 0, "123456789", 123456789},  // cut to the 9-character field
        {"(lensId=3", "lensId", -1, "", 77},
        {"(lensId:3)", "lensId", -1, "", 77},
        {"(sensorType=imx327)", "lensId", -1, "", 77},
        {"", "max_scheme", -1, "", 77},
    };
    for (const Case& c : cases) {
        char buf[12];
        memset(buf, 0, sizeof(buf));
        buf[9] = 'Z';  // the caller's buffer holds 10 bytes; the 10th stays untouched
        EXPECT_EQ(getDetailFieldToStr(c.detail, c.field, buf), c.result) << c.detail;
        // A value of nine characters fills the field up to the marker with no terminator between
        // them, so the length is bounded at 9.
        EXPECT_EQ(std::string(buf, strnlen(buf, 9)), c.text) << c.detail;
        EXPECT_EQ(buf[9], 'Z') << c.detail;
        u32 number = 77;
        EXPECT_EQ(getDetailFieldTou32(c.detail, c.field, &number), c.result) << c.detail;
        EXPECT_EQ(number, c.number) << c.detail;
    }
}

TEST_F(MergeTest, EntryAppliesWhenTheFieldAgreesWithAnItem) {
    struct Case {
        const char* detail;
        const char* accepted;
        bool applies;
    };
    // "imx327" and "imx327b" share the five characters "imx32" and agree, while "imx307" differs
    // at the fifth. "ab" is shorter than five, so "abc" does not match it. The trailing comma in
    // "imx327," yields an empty item, which equals the empty field value.
    const Case cases[] = {
        {"(sensorType=imx327)", "imx290,imx327", true},
        {"(sensorType=imx327)", "imx327", true},
        {"(sensorType=imx327)", "imx327b", true},  // five characters decide
        {"(sensorType=imx32)", "imx327", true},
        {"(sensorType=imx327)", "imx290,imx307", false},
        {"(sensorType=ab)", "abc", false},  // shorter texts agree only when equal
        {"(sensorType=ab)", "xy,ab", true},
        {"(sensorType=)", "imx327,", true},  // the empty last item
        {"(lensId=3)", "imx327", false},     // field absent
    };
    const std::string style = "<style><tab key=\"a\"/><tab key=\"b\"/></style>";
    for (const Case& c : cases) {
        // The entry's one operation deletes tab "a", so "b" alone means that it applied and "a b"
        // that it did not.
        const std::string div =
            std::string("<entry sensorType=\"") + c.accepted + "\"><Delete tab_key=\"a\"/></entry>";
        EXPECT_EQ(tabsOf(merge(style, div, c.detail)), c.applies ? "b" : "a b")
            << c.detail << " " << c.accepted;
    }
}

// Each attribute is judged by its own items, even with a split that appends.
TEST_F(MergeTest, AttributesDoNotShareTheirItems) {
    // With an appending split, a list reused between attributes would still hold lensId's items 3
    // and 4 when sensorType is judged.
    hostsim::setSplitAppends(true);
    const std::string style = "<style><tab key=\"a\"/><tab key=\"b\"/></style>";
    const std::string div = "<entry lensId=\"3,4\" sensorType=\"imx290\"><Delete tab_key=\"a\"/></entry>";
    // The sensorType value 4 equals an item of lensId but none of its own, so the entry must not
    // apply.
    EXPECT_EQ(tabsOf(merge(style, div, "(lensId=9)(sensorType=4)")), "a b");
    EXPECT_EQ(tabsOf(merge(style, div, "(lensId=9)(sensorType=imx290)")), "b");
    // Switched off again so that later tests get the usual split.
    hostsim::setSplitAppends(false);
}

TEST_F(MergeTest, OperationsAndEntriesInOrder) {
    struct Case {
        const char* name;
        const char* style;
        const char* div;
        const char* tabs;
    };
    // Modify puts in the first tab of the operation and passes over the second. Where f and g both
    // hold, the operations run once, giving "a n" and not "a n n". In the last row, Delete without
    // tab_key and AddAfter and Modify without a tab change nothing, so the final Delete still
    // finds "a" and leaves the tab without key.
    const Case cases[] = {
        {"modify takes the place of the first tab with the key",
         "<s><tab key=\"a\" v=\"1\"/><tab key=\"a\" v=\"2\"/></s>",
         "<e f=\"1\"><Modify tab_key=\"a\"><tab key=\"m\"/><tab key=\"ignored\"/></Modify></e>", "m a:2"},
        {"add after the first tab with the key", "<s><tab key=\"a\" v=\"1\"/><tab key=\"a\" v=\"2\"/></s>",
         "<e f=\"1\"><AddAfter tab_key=\"a\"><tab key=\"n\"/></AddAfter></e>", "a:1 n a:2"},
        {"delete the first tab with the key", "<s><tab key=\"a\" v=\"1\"/><tab key=\"a\" v=\"2\"/></s>",
         "<e f=\"1\"><Delete tab_key=\"a\"/></e>", "a:2"},
        {"operations of one entry in order", "<s><tab key=\"a\"/><tab key=\"b\"/></s>",
         "<e f=\"1\"><Delete tab_key=\"b\"/><AddAfter tab_key=\"a\"><tab key=\"b\" "
         "v=\"new\"/></AddAfter></e>",
         "a b:new"},
        {"a later entry sees the tab added before", "<s><tab key=\"a\"/><tab key=\"b\"/></s>",
         "<e f=\"1\"><AddAfter tab_key=\"a\"><tab key=\"x\" v=\"1\"/></AddAfter></e>"
         "<e f=\"1\"><Modify tab_key=\"x\"><tab key=\"x\" v=\"2\"/></Modify></e>",
         "a x:2 b"},
        {"only the first holding attribute counts", "<s><tab key=\"a\"/></s>",
         "<e f=\"1\" g=\"2\"><AddAfter tab_key=\"a\"><tab key=\"n\"/></AddAfter></e>", "a n"},
        {"an absent field, then one that holds", "<s><tab key=\"a\"/></s>",
         "<e lensId=\"0\" g=\"2\"><AddAfter tab_key=\"a\"><tab key=\"n\"/></AddAfter></e>", "a n"},
        {"entries that do not apply", "<s><tab key=\"a\"/></s>",
         "<e f=\"2\"><Delete tab_key=\"a\"/></e><e><Delete tab_key=\"a\"/></e>", "a"},
        {"unknown operation and unknown key", "<s><tab key=\"a\"/></s>",
         "<e f=\"1\"><Rename tab_key=\"a\"/><Delete tab_key=\"zz\"/></e>", "a"},
        {"tab without key, operation without tab_key, add without tab", "<s><tab/><tab key=\"a\"/></s>",
         "<e f=\"1\"><Delete/><AddAfter tab_key=\"a\"/><Modify tab_key=\"a\"/><Delete tab_key=\"a\"/></e>",
         "-"},
    };
    for (const Case& c : cases) {
        // One detail text serves every row: f=1 and g=2 hold, f=2 does not, and lensId is absent.
        EXPECT_EQ(tabsOf(merge(c.style, c.div, "(f=1)(g=2)")), c.tabs) << c.name;
        // An unknown operation, an unknown key or an incomplete operation is passed over without a
        // report.
        EXPECT_EQ(m_out.find("Assertion failed"), std::string::npos) << c.name << m_out;
    }
}

TEST_F(MergeTest, StyleTextBecomesThePrintedDebugCopy) {
    const std::string result =
        merge("<style><tab key=\"a\"><p id=\"34\" value=\"50\"/></tab></style>",
              "<e f=\"1\"><AddAfter tab_key=\"a\"><tab key=\"b\"/></AddAfter></e>", "(f=1)", 3);
    // The copy's name carries the channel number, 3 here.
    ASSERT_TRUE(root()->exists("/tmp/merge_style_ch3.xml"));
    EXPECT_EQ(result, root()->readFile("/tmp/merge_style_ch3.xml"));
    EXPECT_NE(result.find("<tab key=\"b\" />"), std::string::npos) << result;
    // The printed form indents by four spaces for each level, although the input was a single
    // line.
    EXPECT_NE(result.find("\n    <tab key=\"a\">\n        <p id=\"34\" value=\"50\" />"), std::string::npos)
        << result;

    // Nothing applies: still rewritten in printed form.
    const std::string unchanged = merge("<style><tab key=\"a\"/></style>", "<e f=\"2\"/>", "(f=1)", 3);
    // The file now holds the second merge, so the copy of the same channel was replaced.
    EXPECT_EQ(unchanged, root()->readFile("/tmp/merge_style_ch3.xml"));
    EXPECT_EQ(tabsOf(unchanged), "a");
}

TEST_F(MergeTest, BrokenDocumentsAreReported) {
    struct Case {
        const char* name;
        const char* style;
        const char* div;
        const char* condition;
        const char* tabs;
    };
    // The condition is looked for in the console text, and the tabs show that the style keeps its
    // content after each failure. A style without tabs gives an empty list, unlike an empty style,
    // which has no root at all.
    const Case cases[] = {
        {"diversity does not parse", "<s><tab key=\"a\"/></s>", "<e f=\"1\"><Delete",
         "doc_style_div.LoadMem(", "a"},
        {"diversity without element", "<s><tab key=\"a\"/></s>", "<!-- none -->",
         "NULL != (node_first = doc_style_div.RootElement())", "a"},
        {"matching entry without operations", "<s><tab key=\"a\"/></s>", "<e f=\"1\"/>",
         "NULL != (node_second = node_first->FirstChildElement())", "a"},
        {"style without tabs", "<s/>", "<e f=\"1\"><Delete tab_key=\"a\"/></e>",
         "NULL != (tab_node = doc_style->RootElement()->FirstChildElement())", ""},
        {"empty style", "", "<e f=\"1\"><Delete tab_key=\"a\"/></e>", "doc_style.LoadMem(*ui_style",
         "(no root)"},
    };
    for (const Case& c : cases) {
        const std::string result = merge(c.style, c.div, "(f=1)");
        EXPECT_NE(m_out.find(c.condition), std::string::npos) << c.name << m_out;
        EXPECT_EQ(tabsOf(result), c.tabs) << c.name;
    }
    // The empty style stays empty, with the read-back report.
    EXPECT_EQ(merge("", "<e f=\"1\"/>", "(f=1)"), "");
    // An empty text makes an empty copy, and reading it back gives no bytes, which fails the "> 0"
    // check.
    EXPECT_NE(m_out.find("loadFromFile(filename, *ui_style, file_len) > 0"), std::string::npos);
}

TEST_F(MergeTest, DemoDiversityFollowsTheDetailText) {
    root()->copyDemoDevice();
    const std::string dir = "/hd1/moduleConfig/sensorConfig/";
    const std::string style = root()->readFile(dir + "style/Style.xml");
    const std::string div = root()->readFile(dir + "styleDiversity/StyleDiversity.xml");
    // The detail text alone decides the tabs: the first row ends with offset, light and lens, the
    // second lacks offset and lens, and the third lacks offset and light.
    const struct {
        const char* detail;
        const char* tabs;
    } cases[] = {
        {"(sensorType=imx327)(lensId=3)(max_scheme=4)",
         "schemes image offset exposure whitebalance daynight light noise enhance lens"},
        {"(sensorType=imx290)(lensId=0)", "schemes image exposure whitebalance daynight light noise enhance"},
        {"(sensorType=gc2053)(isInfrared=0)",
         "schemes image exposure whitebalance daynight noise enhance lens"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tabsOf(merge(style, div, c.detail)), c.tabs) << c.detail;
        EXPECT_EQ(m_out.find("Assertion failed"), std::string::npos) << c.detail << m_out;
    }
}

// The merge on the fast reader against the one on TinyXML: the same text,
// merged copy and console lines (every debug line on), on each demo page with
// details that apply different entries, and on texts the fast reader leaves
// to TinyXML.
TEST_F(MergeTest, FastMergeIsTheTinyXmlMergeByteForByte) {
    root()->copyDemoDevice();
    // Has to be written before the merges run, so that the debug lines are part of the comparison.
    root()->writeFile(kDebugSwitchFile, "7\n0\n");
    const std::string dir = "/hd1/moduleConfig/sensorConfig/";
    // The flag says which reader is expected, so a text that slips to the other path fails even
    // when the results agree.
    struct Texts {
        std::string style;
        std::string div;
        bool fast;
    };
    std::vector<Texts> texts;
    // Each suffix picks a style page together with the diversity page of the same name.
    for (const char* column : {"", "_dome", "_Thermal"}) {
        texts.push_back({root()->readFile(dir + "style/Style" + column + ".xml"),
                         root()->readFile(dir + "styleDiversity/StyleDiversity" + column + ".xml"), true});
    }
    const char* const kDiv = "<e f=\"1\"><AddAfter tab_key=\"a\"><t key=\"n\"/></AddAfter></e>";
    // Text beside an element, a declaration inside an element and CDATA are the three contents the
    // fast reader leaves to TinyXML.
    texts.push_back({"<s>text beside<t key=\"a\"/></s>", kDiv, false});
    texts.push_back({"<s><t key=\"a\"><?xml version=\"1.0\"?></t></s>", kDiv, false});
    texts.push_back({"<s><t key=\"a\"><![CDATA[x]]></t></s>", kDiv, false});
    // A leading declaration, comments, text as an element's whole content and a second top-level
    // element do stay on the fast path.
    texts.push_back({"<?xml version=\"1.0\"?><!-- c --><s><!-- d --><t key=\"a\">v</t></s><z/>", kDiv, true});
    // The first entry deletes the one tab, so the second meets a style that has none.
    texts.push_back({"<s><t key=\"a\"/></s>",
                     "<e f=\"1\"><Delete tab_key=\"a\"/></e><e f=\"1\"><Delete tab_key=\"a\"/></e>", true});
    const char* const details[] = {"(sensorType=imx327)(lensId=3)(max_scheme=4)",
                                   "(sensorType=imx290)(lensId=0)", "(sensorType=gc2053)(isInfrared=0)",
                                   "(f=1)", ""};
    ModuleConfig cfg;
    for (const Texts& t : texts) {
        EXPECT_EQ(mergeTakesFlatPath(t.style.c_str(), t.div.c_str()), t.fast) << t.style.substr(0, 60);
        for (const char* detail : details) {
            // Cleared for each detail text, so that a shorter one does not keep the tail of the
            // one before.
            memset(&cfg, 0, sizeof(cfg));
            strncpy(cfg.szDetail, detail, sizeof(cfg.szDetail) - 1);
            std::string results[2];
            std::string printed[2];
            std::string copies[2];
            // Round 0 runs mergeStyle and round 1 mergeStyleTinyXml, from equal inputs.
            for (int reference = 0; reference < 2; ++reference) {
                // A copy that already holds the merged text is not written again, so without this
                // removal the second round could pass on the file left by the first.
                std::remove(root()->at("/tmp/merge_style_ch1.xml").c_str());
                char* text = new char[t.style.size() + 1];
                memcpy(text, t.style.c_str(), t.style.size() + 1);
                std::string div = t.div;
                StdoutCapture cap;
                (reference != 0 ? mergeStyleTinyXml : mergeStyle)(1, &cfg, &text, &div[0]);
                printed[reference] = cap.take();
                results[reference] = text;
                delete[] text;
                copies[reference] = root()->readFile("/tmp/merge_style_ch1.xml");
            }
            EXPECT_EQ(results[0], results[1]) << detail << "\n" << t.style.substr(0, 60);
            EXPECT_EQ(copies[0], copies[1]) << detail;
            // The text handed back must also be the text in the copy.
            EXPECT_EQ(results[0], copies[0]) << detail;
            EXPECT_EQ(printed[0], printed[1]) << detail;
        }
    }
}

// A copy that already holds the merged text is left as it is; any other is replaced.
TEST_F(MergeTest, CopyHoldingTheMergedTextIsNotWrittenAgain) {
    const std::string style = "<s><t key=\"a\"/></s>";
    const std::string copy = "/tmp/merge_style_ch1.xml";
    // The inode number shows whether the file was replaced, which its content cannot, since the
    // text is the same.
    auto inode = [&] {
        struct stat st;
        return stat(root()->at(copy).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const std::string first = merge(style, "<e/>", "");
    const ino_t written = inode();
    EXPECT_EQ(merge(style, "<e/>", ""), first);
    // The same inode after a second, equal merge means that no new file took the copy's place.
    EXPECT_EQ(inode(), written);
    // One added blank makes the copy differ from the merged text, so the next merge has to put the
    // exact text back.
    root()->writeFile(copy, first + " ");
    EXPECT_EQ(merge(style, "<e/>", ""), first);
    EXPECT_EQ(root()->readFile(copy), first);
}

// A text placed at the very end of a readable page: a read past its terminator faults.
class PageEndText {
  public:
    // Maps two pages and bars all access to the second. The text is placed so that its terminator
    // is the last byte of the first page: with a page of 4096 bytes, a one-character text takes
    // two bytes and starts at offset 4094. Text and terminator together must fit in one page.
    explicit PageEndText(const char* text) : m_page(sysconf(_SC_PAGESIZE)) {
        m_mem = static_cast<char*>(
            mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // Any access from this address on raises a fault, which turns a read past the end into a
        // crash of the test.
        mprotect(m_mem + m_page, m_page, PROT_NONE);
        const size_t n = strlen(text) + 1;
        m_text = m_mem + m_page - n;
        memcpy(m_text, text, n);
    }
    // Frees both pages from the start of the mapping; m_text points into the middle of it and
    // cannot be used for that.
    ~PageEndText() { munmap(m_mem, 2 * m_page); }
    // Valid as long as the object lives, since the text sits in its mapping.
    const char* c_str() const { return m_text; }

  private:
    long m_page;
    char* m_mem;
    char* m_text;
};

TEST(XmlExt, TextEndingInsideAMultiByteSequenceIsParsedSafely) {
    // The parser steps over a whole UTF-8 sequence after a lead byte, past the terminator.
    const char* texts[] = {"<a>\xC8", "<a b=\"\xC8", "\xC8", "<a>x</a>\xF0", "<\xE2"};
    for (const char* text : texts) {
        PageEndText guarded(text);
        TiXmlDocument doc;
        // The result is not checked, because what matters is that parsing ends without reading the
        // barred page.
        LoadMem(doc, guarded.c_str());  // must not fault
    }
    TiXmlDocument doc;
    EXPECT_TRUE(LoadMem(doc, "<a><b id=\"1\"/></a>"));
    EXPECT_STREQ(doc.RootElement()->FirstChildElement()->Attribute("id"), "1");
    // A null pointer and an empty text are both reported as failures; neither counts as an empty
    // document.
    EXPECT_FALSE(LoadMem(doc, nullptr));
    EXPECT_FALSE(LoadMem(doc, ""));
}

TEST_F(MergeTest, XmlFileIsParsedLikeText) {
    root()->writeFile("/tmp/t.xml", "<a><b id=\"1\"/></a>");
    // Ends in a cut multi-byte sequence like the texts above, this time read from a file.
    root()->writeFile("/tmp/bad.xml", "<a>\xC8");
    TiXmlDocument doc;
    EXPECT_TRUE(LoadXmlFile(doc, root()->at("/tmp/t.xml").c_str()));
    // The printed form ends with a line break, which callers comparing texts have to expect.
    EXPECT_EQ(getXmlString(doc), "<a>\n    <b id=\"1\" />\n</a>\n");
    LoadXmlFile(doc, root()->at("/tmp/bad.xml").c_str());
    // A missing file gives false, even though the document object was used for other files before.
    EXPECT_FALSE(LoadXmlFile(doc, root()->at("/tmp/none.xml").c_str()));
}

}  // namespace
