// The diversity merge: the style document changed by the diversity entries
// that hold for the detail text, saved as the channel's merged copy. It runs
// on the fast reader's tables when both texts are in its subset, else on
// TinyXML documents; both give the same text, copy and console lines.
#define SNS_SOURCE_FILE "SensorFile.cpp"
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "DetailFields.h"
#include "DevicePath.h"
#include "FileInternal.h"
#include "FlatStyle.h"
#include "HostServices.h"
#include "ModuleConfig.h"
#include "SensorFile.h"
#include "SensorReport.h"
#include "StyleReference.h"
#include "TextCopy.h"
#include "XmlExt.h"

namespace {

const SnsSite kUpdateStyleTabSite = {
    "updateStyleTab", "int updateStyleTab(TiXmlDocument*, const char*, const char*, const TiXmlElement*)"};

// Two texts agree when at most their first five characters show no difference.
bool detailAgrees(const char* fieldValue, const std::string& accepted) {
    return strncmp(fieldValue, accepted.c_str(), 5) == 0;
}

// Whether printing the node's children gives the bytes that saving them to a
// file writes: the two differ only for a text beside other nodes and for a
// declaration inside an element.
bool printsAsSaved(const TiXmlNode& node) {
    for (const TiXmlNode* child = node.FirstChild(); child != nullptr; child = child->NextSibling()) {
        if (child->ToText() != nullptr &&
            (child->PreviousSibling() != nullptr || child->NextSibling() != nullptr))
            return false;
        if (child->ToDeclaration() != nullptr && node.ToElement() != nullptr)
            return false;
        if (!printsAsSaved(*child))
            return false;
    }
    return true;
}

// The bytes that saving the document to a file writes.
std::string savedForm(const TiXmlDocument& doc) {
    if (printsAsSaved(doc))
        return getXmlString(doc);
    char* buffer = nullptr;
    size_t length = 0;
    FILE* fp = open_memstream(&buffer, &length);
    if (fp == nullptr)
        return getXmlString(doc);
    doc.SaveFile(fp);
    fclose(fp);
    std::string text(buffer, length);
    free(buffer);
    return text;
}

// ---------------------------------------------------------------------------
// The two documents as the merge sees them, on TinyXML and on the fast reader.

// The style's tabs (the children of its root element), on TinyXML.
struct DomTabs {
    using Tab = TiXmlElement*;
    using NewTab = const TiXmlElement*;
    static constexpr Tab none = nullptr;

    TiXmlDocument* doc;

    Tab firstTab() const {
        TiXmlElement* root = doc == nullptr ? nullptr : doc->RootElement();
        return root == nullptr ? nullptr : root->FirstChildElement();
    }
    Tab nextTab(Tab tab) const { return tab->NextSiblingElement(); }
    const char* key(Tab tab) const { return tab->Attribute("key"); }
    static bool given(NewTab tab) { return tab != nullptr; }
    void insertAfter(Tab tab, NewTab added) { doc->RootElement()->InsertAfterChild(tab, *added); }
    void remove(Tab tab) { doc->RootElement()->RemoveChild(tab); }
    std::string printed() const { return getXmlString(*doc); }
};

// The diversity document's entries and operations, on TinyXML.
struct DomDiversity {
    using Node = const TiXmlElement*;
    static constexpr Node none = nullptr;

    const TiXmlDocument& doc;

    Node firstEntry() const { return doc.RootElement(); }
    Node next(Node n) const { return n->NextSiblingElement(); }
    Node firstChild(Node n) const { return n->FirstChildElement(); }
    const char* name(Node n) const { return n->Value(); }
    const char* tabKey(Node n) const { return n->Attribute("tab_key"); }
    // Calls f(name, value) for each attribute in order until it returns true.
    template <class F>
    void untilAttribute(Node n, F f) const {
        for (const TiXmlAttribute* attr = n->FirstAttribute(); attr != nullptr; attr = attr->Next()) {
            if (f(attr->Name(), attr->Value()))
                return;
        }
    }
};

// The style's tabs on the fast reader: the root's children as a list of
// pieces, each an item of the style or, once added, an element of the
// diversity document; printed by splicing.
class FlatTabs {
  public:
    using Tab = int;  // position in the list
    using NewTab = FlatStyle::Node;
    static constexpr Tab none = -1;

    FlatTabs(FlatStyle& style, FlatStyle& diversity) : m_style(style), m_diversity(diversity) {
        const FlatStyle::Node root = m_style.root();
        if (root == FlatStyle::none)
            return;
        for (int i = m_style.firstItem(root); i >= 0; i = m_style.nextItem(i)) m_pieces.push_back({false, i});
    }

    Tab firstTab() const { return tabFrom(0); }
    Tab nextTab(Tab tab) const { return tabFrom(tab + 1); }
    const char* key(Tab tab) {
        const Piece& piece = m_pieces[static_cast<size_t>(tab)];
        return doc(piece).attribute(piece.node, "key", m_strKey) ? m_strKey.c_str() : nullptr;
    }
    static bool given(NewTab tab) { return tab != FlatStyle::none; }
    void insertAfter(Tab tab, NewTab added) {
        m_pieces.insert(m_pieces.begin() + tab + 1, Piece{true, added});
        m_bChanged = true;
    }
    void remove(Tab tab) {
        m_pieces.erase(m_pieces.begin() + tab);
        m_bChanged = true;
    }

    // The merged document as the printer writes it. A changed root holds no
    // text: a text beside its tabs keeps the merge off this reader, and a lone
    // one leaves no tab to change.
    std::string printed() const {
        std::string out;
        m_style.reserveFor(out);
        if (!m_bChanged) {
            m_style.print(out);
            return out;
        }
        const FlatStyle::Node root = m_style.root();
        m_style.printNodes(out, 0, root, 0);
        m_style.printStart(out, root);
        if (m_pieces.empty()) {
            out += " />\n";
        } else {
            out += ">\n";
            for (const Piece& piece : m_pieces)
                doc(piece).printNodes(out, piece.node, doc(piece).endOf(piece.node), 1);
            out += "</" + m_style.name(root) + ">\n";
        }
        m_style.printNodes(out, m_style.endOf(root), m_style.size(), 0);
        return out;
    }

  private:
    struct Piece {
        bool added;  // an element of the diversity document
        int node;
    };
    FlatStyle& doc(const Piece& piece) const { return piece.added ? m_diversity : m_style; }
    Tab tabFrom(size_t i) const {
        while (i < m_pieces.size() && !doc(m_pieces[i]).isElement(m_pieces[i].node)) ++i;
        return i < m_pieces.size() ? static_cast<Tab>(i) : none;
    }

    FlatStyle& m_style;
    FlatStyle& m_diversity;
    std::vector<Piece> m_pieces;
    bool m_bChanged = false;
    std::string m_strKey;
};

// The diversity document on the fast reader. The texts it hands out stay
// valid until the next call of the same kind.
class FlatDiversity {
  public:
    using Node = FlatStyle::Node;
    static constexpr Node none = FlatStyle::none;

    explicit FlatDiversity(FlatStyle& doc) : m_doc(doc) {}

    Node firstEntry() const { return m_doc.root(); }
    Node next(Node n) const { return m_doc.next(n); }
    Node firstChild(Node n) const { return m_doc.firstChild(n); }
    const char* name(Node n) {
        m_strName = m_doc.name(n);
        return m_strName.c_str();
    }
    const char* tabKey(Node n) {
        return m_doc.attribute(n, "tab_key", m_strTabKey) ? m_strTabKey.c_str() : nullptr;
    }
    template <class F>
    void untilAttribute(Node n, F f) {
        m_doc.attributes(n, m_vecAttrs);
        for (const auto& attr : m_vecAttrs) {
            if (f(attr.first.c_str(), attr.second.c_str()))
                return;
        }
    }

  private:
    FlatStyle& m_doc;
    std::string m_strName;
    std::string m_strTabKey;
    std::vector<std::pair<std::string, std::string>> m_vecAttrs;
};

// ---------------------------------------------------------------------------
// Diversity merge steps, on either pair of documents, printing for mergeStyle (`site`)

// One tab operation: the first tab whose key is `p_szTabKey` replaced by
// (Modify), followed by (AddAfter) a copy of `p_pNewTab`, or deleted (Delete).
template <class Tabs>
int updateTab(Tabs& tabs, const char* p_szOperate, const char* p_szTabKey, typename Tabs::NewTab p_pNewTab) {
    typename Tabs::Tab tab_node = tabs.firstTab();
    if (tab_node == Tabs::none) {
        SNS_REPORT_AT(kUpdateStyleTabSite,
                      "NULL != (tab_node = doc_style->RootElement()->FirstChildElement())", "%s", "");
        return 0;
    }
    if (p_szOperate == nullptr || p_szTabKey == nullptr)
        return 0;
    for (; tab_node != Tabs::none; tab_node = tabs.nextTab(tab_node)) {
        const char* key = tabs.key(tab_node);
        if (key != nullptr && strcmp(key, p_szTabKey) == 0)
            break;
    }
    if (tab_node == Tabs::none)
        return 0;

    if (strcmp(p_szOperate, "Modify") == 0) {
        if (Tabs::given(p_pNewTab)) {
            tabs.insertAfter(tab_node, p_pNewTab);
            tabs.remove(tab_node);
        }
    } else if (strcmp(p_szOperate, "AddAfter") == 0) {
        if (Tabs::given(p_pNewTab))
            tabs.insertAfter(tab_node, p_pNewTab);
    } else if (strcmp(p_szOperate, "Delete") == 0) {
        tabs.remove(tab_node);
    }
    return 0;
}

// Whether the detail text's field named by the attribute agrees with the
// attribute's value or with one of its comma-separated items; `nVal` gets the field.
bool detailHolds(const char* szDetail, const char* p_szName, const char* p_szValue,
                 char (&nVal)[kDetailValueMax + 1]) {
    if (getDetailFieldToStr(szDetail, p_szName, nVal) != 0)
        return false;
    std::vector<std::string> items;
    StringHandler::split(p_szValue, items, ",");
    bool holds = detailAgrees(nVal, p_szValue);
    for (size_t i = 0; !holds && i < items.size(); ++i) holds = detailAgrees(nVal, items[i]);
    return holds;
}

// The tab operations (Modify, AddAfter, Delete) of a diversity entry, applied to the style.
template <class Tabs, class Diversity>
void applyTabOperations(Tabs& tabs, Diversity& div, typename Diversity::Node node_first, const char* p_szName,
                        const char* p_szValue, const SnsSite& site) {
    typename Diversity::Node node_second = div.firstChild(node_first);
    if (node_second == Diversity::none)
        SNS_REPORT_AT(site, "NULL != (node_second = node_first->FirstChildElement())", "%s", "");
    for (; node_second != Diversity::none; node_second = div.next(node_second)) {
        SNS_DBG_AT(site, "modi_attr->Name()(%s), modi_attr->Value()(%s)\n", p_szName, p_szValue);
        const char* szOperate = div.name(node_second);
        updateTab(tabs, szOperate, div.tabKey(node_second), div.firstChild(node_second));
        SNS_DBG_AT(site, "modi_attr->Name()(%s), modi_attr->Value()(%s)\n", p_szName, p_szValue);
    }
}

// A diversity entry applies through its first attribute that holds for the detail text.
template <class Tabs, class Diversity>
void applyDiversityEntry(Tabs& tabs, Diversity& div, typename Diversity::Node node_first,
                         const char* szDetail, const SnsSite& site) {
    div.untilAttribute(node_first, [&](const char* szName, const char* szValue) {
        SNS_DBG_AT(site, "modi_attr->Name()(%s), modi_attr->Value()(%s)\n", szName, szValue);
        char nVal[kDetailValueMax + 1] = {0};
        if (!detailHolds(szDetail, szName, szValue, nVal)) {
            SNS_DBG_AT(site, "modi_attr->Name()(%s), modi_attr->Value()(%s) nVal(%s)\n", szName, szValue,
                       nVal);
            return false;
        }
        SNS_DBG_AT(site, "modi_attr->Name()(%s), modi_attr->Value()(%s)\n", szName, szValue);
        applyTabOperations(tabs, div, node_first, szName, szValue, site);
        return true;
    });
}

// Every entry of the diversity document, in order.
template <class Tabs, class Diversity>
void applyDiversity(Tabs& tabs, Diversity& div, const char* szDetail, const SnsSite& site) {
    typename Diversity::Node node_first = div.firstEntry();
    if (node_first == Diversity::none)
        SNS_REPORT_AT(site, "NULL != (node_first = doc_style_div.RootElement())", "%s", "");
    for (; node_first != Diversity::none; node_first = div.next(node_first))
        applyDiversityEntry(tabs, div, node_first, szDetail, site);
}

// The merged text, in the bytes that saving the document writes, on the fast
// reader; false, with nothing printed, when a text is outside its subset.
bool mergedOnFlat(const char* szStyle, const char* szDiversity, const char* szDetail, const SnsSite& site,
                  std::string& merged) {
    FlatStyle style;
    FlatStyle diversity;
    if (!style.read(szStyle) || !diversity.read(szDiversity) || !style.printsAsSaved() ||
        !diversity.printsAsSaved())
        return false;
    FlatTabs tabs(style, diversity);
    FlatDiversity div(diversity);
    applyDiversity(tabs, div, szDetail, site);
    merged = tabs.printed();
    return true;
}

// The same on TinyXML documents; `printed` gets the printer's form.
void mergedOnDom(const char* szStyle, char* szDiversity, const char* szDetail, const SnsSite& site,
                 std::string& merged, std::string& printed) {
    TiXmlDocument doc_style;
    SNS_CHECK_AT(site, LoadMem(doc_style, szStyle, TIXML_ENCODING_UTF8),
                 "doc_style.LoadMem(*ui_style, TIXML_ENCODING_UTF8)", "%s", "");
    TiXmlDocument doc_style_div;
    SNS_CHECK_AT(site, LoadMem(doc_style_div, szDiversity, TIXML_ENCODING_UTF8),
                 "doc_style_div.LoadMem(ui_styleDiversity, TIXML_ENCODING_UTF8)", "%s", "");
    DomTabs tabs{&doc_style};
    DomDiversity div{doc_style_div};
    applyDiversity(tabs, div, szDetail, site);
    merged = savedForm(doc_style);
    if (sensorLevelAbove(kSnsInfoAbove))
        printed = tabs.printed();
}

// Saves the merged text as the channel's copy (`filename`); true when the
// copy holds it whole. A copy that holds it already is not written again.
bool saveMergedCopy(int p_nChannelID, std::string& saved, std::string& filename) {
    char szName[64];
    snprintf(szName, sizeof(szName), kMergeStyleFile, p_nChannelID);
    filename = devicePath(szName);
    if (fileHolds(filename, saved))
        return true;
    mkdir(devicePath("/tmp").c_str(), 01777);  // present on the device; made in a fresh root
    std::string target = filename;
    return saveToFile(&target[0], &saved[0], static_cast<INT64>(saved.size()), false) ==
           static_cast<int>(saved.size());
}

// Gives the caller the merged text from memory: what reading the copy back
// would give when it was saved, and the whole style when it was not
// (reported). The reading is told as loadFromFile tells it.
void handBackMerged(char** ui_style, bool bSaved, const std::string& filename, const std::string& saved,
                    const SnsSite& site) {
    tellLoading(filename.c_str());
    if (bSaved)
        SNS_CHECK_AT(site, !saved.empty(), "loadFromFile(filename, *ui_style, file_len) > 0", "%s", "");
    delete[] * ui_style;
    *ui_style = newTextCopy(saved);
}

// The merge on the fast reader when it can (`flat`), else on TinyXML.
int mergeStyleOn(bool flat, int p_nChannelID, ModuleConfig* p_pModuleConfig, char** ui_style,
                 char* ui_styleDiversity, const SnsSite& site) {
    const char* szDetail = p_pModuleConfig == nullptr ? "" : p_pModuleConfig->szDetail;
    const char* szStyle = ui_style == nullptr ? nullptr : *ui_style;
    std::string saved;
    std::string printed;
    if (flat && mergedOnFlat(szStyle, ui_styleDiversity, szDetail, site, saved)) {
        if (sensorLevelAbove(kSnsInfoAbove))
            printed = saved;  // the two forms agree on this reader's documents
    } else {
        mergedOnDom(szStyle, ui_styleDiversity, szDetail, site, saved, printed);
    }

    std::string filename;
    const bool bSaved = saveMergedCopy(p_nChannelID, saved, filename);
    SNS_TAGGED_AT(site, kSnsInfoAbove, "[sensor info]", 0, 35, "%s\n", printed.c_str());
    if (ui_style != nullptr)
        handBackMerged(ui_style, bSaved, filename, saved, site);
    return SNS_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Diversity merge

int updateStyleTab(TiXmlDocument* doc_style, const char* p_szOperate, const char* p_szTabKey,
                   const TiXmlElement* p_pNewTab) {
    DomTabs tabs{doc_style};
    return updateTab(tabs, p_szOperate, p_szTabKey, p_pNewTab);
}

int mergeStyle(int p_nChannelID, ModuleConfig* p_pModuleConfig, char** ui_style, char* ui_styleDiversity) {
    return mergeStyleOn(true, p_nChannelID, p_pModuleConfig, ui_style, ui_styleDiversity, SNS_SITE());
}

int mergeStyleTinyXml(int p_nChannelID, ModuleConfig* p_pModuleConfig, char** ui_style,
                      char* ui_styleDiversity) {
    const SnsSite site = {"mergeStyle", "int mergeStyle(int, ModuleConfig*, char**, char*)"};
    return mergeStyleOn(false, p_nChannelID, p_pModuleConfig, ui_style, ui_styleDiversity, site);
}

bool mergeTakesFlatPath(const char* szStyle, const char* szDiversity) {
    FlatStyle style;
    FlatStyle diversity;
    return style.read(szStyle) && diversity.read(szDiversity) && style.printsAsSaved() &&
           diversity.printsAsSaved();
}
