// Trims a style document to what a channel's sensor layer reports, collects factory key/value
// records from the trimmed result, and merges diversity entries into a style. The trimming steps
// are templates that run on either FlatStyle or DomStyle, so both trees must answer the same calls
// alike. trimmedStyle queries the command list, tries the flat table first and falls back to a
// TinyXML document; its result tells the caller which of the two holds the trimmed style. The
// merge works on TinyXML alone: it edits the tabs, saves a copy for the channel and gives the
// caller the text read back from that copy, or the text in memory when that fails.
#define SNS_SOURCE_FILE "SensorFile.cpp"
#include "SensorFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BeawayFlag.h"
#include "DevicePath.h"
#include "DynamicRanges.h"
#include "FileInternal.h"
#include "FlatStyle.h"
#include "HostServices.h"
#include "ModuleConfig.h"
#include "SensorKeyFacts.h"
#include "SensorKeys.h"
#include "SensorReport.h"
#include "StyleReference.h"
#include "TextCopy.h"
#include "XmlExt.h"

namespace {

// ---------------------------------------------------------------------------
// Detail fields

// The value of a "(name=value)" field: after the first occurrence of the name,
// the text between the next "=" and the next ")".
bool findDetailField(const char* detail, const char* field, const char*& value, size_t& length) {
    if (detail == nullptr || field == nullptr)
        return false;
    const char* name = strstr(detail, field);
    if (name == nullptr)
        return false;
    const char* eq = strchr(name, '=');
    if (eq == nullptr)
        return false;
    const char* close = strchr(eq, ')');
    if (close == nullptr)
        return false;
    // The result points into `detail` and is not zero-terminated, so callers must use the length
    // and keep `detail` alive. For "(type=abc)" and "type" it is the address of "abc" with length
    // 3; "(type=)" is found as well, with length 0.
    value = eq + 1;
    length = static_cast<size_t>(close - value);
    return true;
}

// Room of the value buffer, without its terminating zero.
const size_t kDetailValueMax = 9;

// Two texts agree when at most their first five characters show no difference.
bool detailAgrees(const char* fieldValue, const std::string& accepted) {
    // The terminating zero takes part in the comparison: "abc" and "abcd" differ, while "abcde1"
    // and "abcde2" agree because the sixth character is not looked at.
    return strncmp(fieldValue, accepted.c_str(), 5) == 0;
}

// ---------------------------------------------------------------------------
// Style documents

// Decimal value of an attribute text (leading blanks and sign; no digits: 0).
long long decimalOf(const char* text) {
    // An absent attribute and a written 0 look the same here, so code that must tell them apart
    // asks has() first.
    return text == nullptr ? 0 : strtoll(text, nullptr, 10);
}

// The operations that the code shared by both documents prints for: the lines
// name the operation whichever document it runs on.
const SnsSite kDnaStyleSite = {"getDnaStyle", "int getDnaStyle(int, const char*, std::string&, bool, bool)"};
const SnsSite kDoDnaStyleSite = {"doDnaStyle",
                                 "int doDnaStyle(TiXmlElement*, int, const ia_dynamic_params_attr_st*)"};
const SnsSite kStyle2KeyValSite = {"style2KeyVal", "int style2KeyVal(TiXmlElement*, KeyVal*, u32*)"};
const SnsSite kFctDataSite = {"getFctData", "int getFctData(int, char*, KeyVal*, u32*, bool, bool)"};

// The TinyXML document as the trimming sees it; FlatStyle is the other one.
struct DomStyle {
    using Node = TiXmlElement*;
    static constexpr Node none = nullptr;

    static const char* nameOf(StyleAttr a) {
        return a == StyleAttr::id ? "id" : (a == StyleAttr::value ? "value" : "index");
    }
    Node firstChild(Node n) const { return n->FirstChildElement(); }
    Node next(Node n) const { return n->NextSiblingElement(); }
    // The parent of a top-level element is the document, which ToElement() turns into null. That
    // matches FlatStyle, where such an element has the parent none, and it is what stops
    // deleteNodeOn from removing the root.
    Node parentElement(Node n) const {
        TiXmlNode* parent = n->Parent();
        return parent == nullptr ? nullptr : parent->ToElement();
    }
    bool has(Node n, StyleAttr a) const { return n->Attribute(nameOf(a)) != nullptr; }
    long long decimal(Node n, StyleAttr a) const { return decimalOf(n->Attribute(nameOf(a))); }
    const char* text(Node n, StyleAttr a) const { return n->Attribute(nameOf(a)); }
    // TinyXML adds the attribute when the element lacks it, so has() holds for the value
    // afterwards, just as FlatStyle sets its value bit.
    void setValue(Node n, int value) { n->SetAttribute("value", value); }
    // TinyXML deletes the child with its whole subtree, so no pointer into it may be used
    // afterwards. FlatStyle merely flags the item, so code shared by both trees must follow the
    // stricter rule.
    void removeChild(Node parent, Node child) { parent->RemoveChild(child); }

    // Walks the subtree depth first and hands back the first non-zero result of the action. The
    // action may remove children of its element but not the element itself, because the loop one
    // level up still reads that element's next sibling.
    template <class Action>
    int forEachWithId(Node element, int cmd, Action& action) {
        if (element == nullptr)
            return 0;
        const char* id = element->Attribute("id");
        // A match ends the descent, so an element with the same id nested inside it is not
        // visited; FlatStyle gets the same effect from its `after` position. The null test keeps
        // an element without an id from matching command 0.
        if (id != nullptr && decimalOf(id) == cmd)
            return action(element);
        for (TiXmlElement* child = element->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            const int ret = forEachWithId(child, cmd, action);
            if (ret != 0)
                return ret;
        }
        return 0;
    }

    // Preorder without a stack: the first child if there is one, else the next sibling of the
    // nearest ancestor that has one. For a start holding a (with child b) and c, the order is
    // start, a, b, c, null. `n` must lie inside `start`; stopping the climb there keeps the walk
    // from running into the siblings of `start`.
    Node nextInOrder(Node start, Node n) const {
        if (TiXmlElement* child = n->FirstChildElement())
            return child;
        for (; n != start; n = parentElement(n)) {
            if (TiXmlElement* sibling = n->NextSiblingElement())
                return sibling;
        }
        return nullptr;
    }
};

// The comparison is done on the wide value, so an index text of 4294967297 is not cut down to 1
// and taken for item 1.
bool isListedItem(const ia_dynamic_params_attr_st& param, long long value) {
    // Bounded here too, because doDnaStyle passes on a caller's record that has not gone through
    // rangeOf.
    const u32 count = boundedItems(param.items_cnt);
    for (u32 i = 0; i < count; ++i) {
        if (param.item[i] == value)
            return true;
    }
    return false;
}

// The operations below run on either document (DomStyle or FlatStyle).

template <class Tree>
int dnaStyleOn(Tree& tree, typename Tree::Node start, int p_nCmd, const ia_dynamic_params_attr_st* p_pParam,
               const SnsSite& site) {
    // No record means nothing to apply: the style stays as it is, and this does not count as an
    // error.
    if (p_pParam == nullptr)
        return 0;
    auto action = [&](typename Tree::Node element) {
        SNS_DBG_AT(site, "_________________cmd(%d) default(%d)__________________\n", p_nCmd,
                   p_pParam->default_val);
        // Writes the default into the element, then drops the options that the record does not
        // list. With items 0 and 2 and options indexed 0, 1 and 2, option 1 goes.
        tree.setValue(element, p_pParam->default_val);
        typename Tree::Node next = Tree::none;
        for (typename Tree::Node option = tree.firstChild(element); option != Tree::none; option = next) {
            // The successor is fetched before the option may be removed, since in a TinyXML tree
            // the option no longer exists after that.
            next = tree.next(option);
            // A child without an index stops the whole run with -1. The value already set and the
            // options already removed stay that way; trimStyle reports the result and goes on with
            // the next command.
            if (!tree.has(option, StyleAttr::index))
                return -1;
            if (!isListedItem(*p_pParam, tree.decimal(option, StyleAttr::index))) {
                SNS_DBG_AT(site, "_________________delete comboitem(%s)__________________\n",
                           tree.text(option, StyleAttr::index));
                tree.removeChild(element, option);
            }
        }
        return 0;
    };
    return tree.forEachWithId(start, p_nCmd, action);
}

// The reverse of dnaStyleOn: the record is filled from the style's options and the style is not
// changed. default_val is left to the caller. With several matching elements the record ends up
// with the list of the last one, as the count restarts for each.
template <class Tree>
int customizeStyleOn(Tree& tree, typename Tree::Node start, int p_nCmd, ia_dynamic_params_attr_st* p_pParam) {
    if (p_pParam == nullptr)
        return 0;
    auto action = [&](typename Tree::Node element) {
        u32 count = 0;
        for (typename Tree::Node option = tree.firstChild(element); option != Tree::none;
             option = tree.next(option)) {
            // Options without an index are passed over, so the items lie in the record without
            // gaps.
            if (!tree.has(option, StyleAttr::index))
                continue;
            if (count == IA_DYNAMIC_ITEM_MAX)
                break;  // room of the record
            p_pParam->item[count++] = static_cast<s32>(tree.decimal(option, StyleAttr::index));
        }
        p_pParam->items_cnt = count;
        // Minimum and maximum are taken by position, not by comparing: options 25, 50, 100 give a
        // count of 3, a minimum of 25 and a maximum of 100.
        p_pParam->min_val = p_pParam->item[0];
        p_pParam->max_val = count == 0 ? 0 : p_pParam->item[count - 1];
        return 0;
    };
    return tree.forEachWithId(start, p_nCmd, action);
}

template <class Tree>
int nodeByIdOn(Tree& tree, typename Tree::Node start, int p_nCmd, typename Tree::Node& p_pNode) {
    // Returning 0 keeps the search going, so the last match wins. Without a match `p_pNode` is not
    // written, which is why removeById sets it to none beforehand.
    auto action = [&](typename Tree::Node element) {
        p_pNode = element;
        return 0;
    };
    return tree.forEachWithId(start, p_nCmd, action);
}

template <class Tree>
int dnaValueOn(Tree& tree, typename Tree::Node start, int p_nCmd, int& p_nVal) {
    // A matching element without a value leaves `p_nVal` alone, so the caller's starting value
    // doubles as the answer for "not found".
    auto action = [&](typename Tree::Node element) {
        if (tree.has(element, StyleAttr::value))
            p_nVal = static_cast<int>(tree.decimal(element, StyleAttr::value));
        return 0;
    };
    return tree.forEachWithId(start, p_nCmd, action);
}

template <class Tree>
int deleteNodeOn(Tree& tree, typename Tree::Node root, typename Tree::Node node) {
    if (root == Tree::none || node == Tree::none)
        return -1;
    // A top-level element has no parent element and therefore stays in place, still with the
    // result 0. `root` is tested for none but otherwise not consulted.
    const typename Tree::Node parent = tree.parentElement(node);
    if (parent != Tree::none)
        tree.removeChild(parent, node);
    return 0;
}

template <class Tree>
void removeById(Tree& tree, typename Tree::Node root, int cmd) {
    typename Tree::Node node = Tree::none;
    nodeByIdOn(tree, root, cmd, node);
    // When the style has no element for the key, `node` is still none and the -1 is ignored: a
    // style need not contain each key.
    deleteNodeOn(tree, root, node);
}

// The range record of a listed command, its items bounded; false (reported)
// when the layer gives none.
bool rangeOf(int p_channelID, u32 cmd, ia_dynamic_params_attr_st& dnaParamList) {
    // Cleared first, so that a field the layer does not fill reads as 0 and not as stack contents.
    memset(&dnaParamList, 0, sizeof(dnaParamList));
    // Channel numbers start at 1 on this side and at 0 in the layer: channel 1 asks for 0.
    if (ia_ioctrl_v2(p_channelID - 1, static_cast<ia_cmd_e>(cmd), IA_CMD_OPT_GET_PARAM_RNAGE,
                     &dnaParamList) != SNS_SUCCESS) {
        SNS_REPORT_AT(kDnaStyleSite,
                      "SNS_SUCCESS == ia_ioctrl_v2(p_channelID-1, (ia_cmd_e)dnaCmdList.cmd_list[i], "
                      "IA_CMD_OPT_GET_PARAM_RNAGE, (void*)(&dnaParamList))",
                      "%s", "");
        return false;
    }
    // The loops over item[] in applyStyleValue rely on this count, so it is bounded before the
    // record leaves here.
    dnaParamList.items_cnt = boundedItems(dnaParamList.items_cnt);
    return true;
}

// For a key that keeps the style's value: a value the layer lists becomes the
// record's default; a customised maximum shutter takes the style's own option list.
template <class Tree>
void applyStyleValue(Tree& tree, typename Tree::Node root, u32 i, u32 cmd,
                     ia_dynamic_params_attr_st& dnaParamList) {
    // dnaValueOn leaves this 0 in place when the style has no value for the key, and 0 is then
    // looked up like a written one.
    int nVal = 0;
    dnaValueOn(tree, root, static_cast<int>(cmd), nVal);
    if (nVal == kStyleValueNone)
        return;
    printf("dnaCmdList.cmd_list[%d] = dnaParamList.items_cnt(%d)\n", static_cast<int>(i),
           static_cast<int>(dnaParamList.items_cnt));
    for (u32 j = 0; j < dnaParamList.items_cnt; ++j) {
        printf(" dnaParamList.item[%d] = %d nVal = %d \n", static_cast<int>(j), dnaParamList.item[j], nVal);
        // With items 1, 2, 3 and a layer default of 1, a style value of 2 becomes the default. A
        // style value of 7 is not listed, so the default stays 1 and dnaStyleOn then writes 1 over
        // the 7.
        if (dnaParamList.item[j] == nVal) {
            dnaParamList.default_val = nVal;
            break;
        }
    }
    fflush(stdout);
    // Values from kStyleOwnListFrom upwards encode a choice from the style's own list:
    // kStyleOwnListFrom + 3 makes 3 the default. The record's items are replaced by the style's
    // options, so the dnaStyleOn call that follows finds those options listed and keeps them.
    if (nVal >= kStyleOwnListFrom && cmd == KEY_MAX_SHUTTER) {
        customizeStyleOn(tree, root, KEY_MAX_SHUTTER, &dnaParamList);
        dnaParamList.default_val = nVal - kStyleOwnListFrom;
    }
}

// Removes the elements of the keys that the page's flags take off it.
template <class Tree>
void removeOffPage(Tree& tree, typename Tree::Node root, bool p_bShowWDRFalg, bool p_bShowLDCFlag) {
    // Read once, so that all rows are judged by the same state of the flag.
    const bool bBeaway = g_bShoWBeawayFalg;
    for (const keyfacts::KeyRow& row : keyfacts::kOffPageKeys.rows) {
        if (keyfacts::isOffPage(row.facts, p_bShowWDRFalg, p_bShowLDCFlag, bBeaway))
            removeById(tree, root, static_cast<int>(row.key));
    }
}

// The trimming after the command list query, on the parsed style.
template <class Tree>
void trimStyle(Tree& tree, typename Tree::Node root, int p_channelID,
               const ia_dynamic_cmd_list_st& dnaCmdList, bool p_bShowWDRFalg, bool p_bShowLDCFlag) {
    SNS_DBG_AT(kDnaStyleSite, "dnaCmdList.cmd_cnt(%d)\n", static_cast<int>(dnaCmdList.cmd_cnt));
    for (u32 i = 0; i < dnaCmdList.cmd_cnt; ++i) {
        const u32 cmd = dnaCmdList.cmd_list[i];
        SNS_DBG_AT(kDnaStyleSite, "dnaCmdList.cmd_list[%d] = cmd(%d)\n", static_cast<int>(i),
                   static_cast<int>(cmd));
        ia_dynamic_params_attr_st dnaParamList;
        if (!rangeOf(p_channelID, cmd, dnaParamList))
            continue;  // the record says nothing; the element stays as the style has it
        // Must come before dnaStyleOn, which overwrites the style's value with the record's
        // default; afterwards there would be nothing left to keep.
        if (keyfacts::keepsStyleValue(cmd))
            applyStyleValue(tree, root, i, cmd, dnaParamList);
        if (dnaStyleOn(tree, root, static_cast<int>(cmd), &dnaParamList, kDoDnaStyleSite) != SNS_SUCCESS) {
            SNS_REPORT_AT(kDnaStyleSite,
                          "SNS_SUCCESS == doDnaStyle(objStyleXmlDoc.RootElement(), dnaCmdList.cmd_list[i], "
                          "&dnaParamList)",
                          "%s", "");
        }
    }
    // Independent of the command list: a key that the page's flags take off is removed even if the
    // layer did not list it.
    removeOffPage(tree, root, p_bShowWDRFalg, p_bShowLDCFlag);
}

// Queries the command list and trims the style: on `flat` when it reads the
// text (true; nothing is printed yet), else (or without `flat`) on a TinyXML
// document printed into `out`.
bool trimmedStyle(int p_channelID, const char* szStyle, bool p_bShowWDRFalg, bool p_bShowLDCFlag,
                  FlatStyle* flat, std::string& out) {
    ia_dynamic_cmd_list_st dnaCmdList;
    // A failed query is reported but does not end the trimming. The list is fetched once, ahead of
    // the choice of tree, so both paths work from the same list.
    queryDynamicCmds(p_channelID - 1, dnaCmdList, [] {
        SNS_REPORT_AT(kDnaStyleSite,
                      "SNS_SUCCESS == ia_ioctrl_v2(p_channelID-1, IA_CMD_DYNAMIC_PARAMS_CMDS_GET, "
                      "IA_CMD_OPT_GET, (void*)(&dnaCmdList))",
                      "%s", "");
    });

    // After a refused read the table is meaningless and is not touched again; the same text then
    // goes to TinyXML from the start.
    if (flat != nullptr && flat->read(szStyle)) {
        trimStyle(*flat, flat->root(), p_channelID, dnaCmdList, p_bShowWDRFalg, p_bShowLDCFlag);
        return true;
    }
    TiXmlDocument objStyleXmlDoc;
    // A failed load is only reported. Whatever the document holds is still trimmed and printed,
    // and with no root element the trimming steps find nothing to do.
    if (!LoadMem(objStyleXmlDoc, szStyle, TIXML_ENCODING_UTF8))
        SNS_REPORT_AT(kDnaStyleSite, "objStyleXmlDoc.LoadMem(szStyle, TIXML_ENCODING_UTF8)", "%s", "");
    DomStyle dom;
    trimStyle(dom, objStyleXmlDoc.RootElement(), p_channelID, dnaCmdList, p_bShowWDRFalg, p_bShowLDCFlag);
    out = getXmlString(objStyleXmlDoc);
    return false;
}

// Collects the records of `start` and its descendants; records beyond the
// factory capacity are dropped with one report.
template <class Tree>
void collectKeyVals(Tree& tree, typename Tree::Node start, KeyVal* table, u32* count, const SnsSite& site) {
    // Counting goes on from the caller's *count and does not restart at 0, so records are
    // appended; getFctData clears the count first.
    bool reported = false;
    for (typename Tree::Node element = start; element != Tree::none;
         element = tree.nextInOrder(start, element)) {
        if (!tree.has(element, StyleAttr::id) || !tree.has(element, StyleAttr::value))
            continue;
        if (*count < SENSOR_FCT_CAPACITY) {
            // Without a table the records are only counted, up to the same capacity.
            if (table != nullptr) {
                table[*count].key = static_cast<u32>(tree.decimal(element, StyleAttr::id));
                // Negative values wrap to unsigned: "-1" is stored as 4294967295, and a cast back
                // to a signed 32-bit number restores it.
                table[*count].value = static_cast<u32>(tree.decimal(element, StyleAttr::value));
            }
            ++*count;
        } else if (!reported) {
            reported = true;
            SNS_REPORT_AT(site, "*p_pnKeyValNum < SENSOR_FCT_CAPACITY",
                          "id(%s) and later records not stored, p_pnKeyValNum(%u)\n",
                          tree.text(element, StyleAttr::id), *count);
        }
    }
}

// The factory records of the trimmed style: from the trimmed table when the
// fast reader took the style, else from the printed TinyXML result parsed
// again. Without `flat` only TinyXML reads.
int getFctData(int p_channelID, char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum, bool p_bShowWDRFalg,
               bool p_bShowLDCFlag, FlatStyle* flat) {
    std::string strDnaStyle;
    const bool bFlat =
        trimmedStyle(p_channelID, p_szStyle, p_bShowWDRFalg, p_bShowLDCFlag, flat, strDnaStyle);
    // Stays empty when the flat table took the style; `pRootNode` is then null and not used.
    TiXmlDocument objDnaStyleDoc;
    if (!bFlat && !LoadMem(objDnaStyleDoc, strDnaStyle.c_str(), TIXML_ENCODING_UTF8)) {
        SNS_REPORT_AT(kFctDataSite, "objDnaStyleDoc.LoadMem(strDnaStyle.c_str(), TIXML_ENCODING_UTF8)", "%s",
                      "");
    }
    u32 nCount = 0;
    // A caller that passes no counter still gets its records; the local one then serves as the
    // write position.
    u32* pCount = p_pnKeyValNum != nullptr ? p_pnKeyValNum : &nCount;
    *pCount = 0;
    TiXmlElement* pRootNode = objDnaStyleDoc.RootElement();
    // The comma expression supplies 0 for the flat path, because collectKeyVals returns nothing.
    // On the other path a missing root makes style2KeyVal return 0 with no records.
    const int nRet = bFlat ? (collectKeyVals(*flat, flat->root(), p_pKeyVal, pCount, kStyle2KeyValSite), 0)
                           : style2KeyVal(pRootNode, p_pKeyVal, pCount);
    if (nRet != SNS_SUCCESS) {
        SNS_REPORT_AT(kFctDataSite, "SNS_SUCCESS == style2KeyVal(pRootNode, p_pKeyVal, p_pnKeyValNum)",
                      "p_pnKeyValNum(%u)\n", *pCount);
    }
    return SNS_SUCCESS;
}

// The bytes that saving the document to a file writes.
std::string savedForm(const TiXmlDocument& doc) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* fp = open_memstream(&buffer, &length);
    // Without a memory stream the printer's text stands in; it can differ from the saved form
    // where a text has siblings.
    if (fp == nullptr)
        return getXmlString(doc);
    doc.SaveFile(fp);
    // Closing the stream is what makes `buffer` and `length` final, so the string is built after
    // it. The buffer comes from malloc and is released with free.
    fclose(fp);
    std::string text(buffer, length);
    free(buffer);
    return text;
}

// ---------------------------------------------------------------------------
// Diversity merge steps, printing for mergeStyle (`site`)

// Whether the detail text's field named by the attribute agrees with the
// attribute's value or with one of its comma-separated items; `nVal` gets the field.
bool detailHolds(const char* szDetail, const TiXmlAttribute& modi_attr, char (&nVal)[kDetailValueMax + 1]) {
    // A field missing from the detail text means "does not hold", and `nVal` keeps what the caller
    // put there.
    if (getDetailFieldToStr(szDetail, modi_attr.Name(), nVal) != 0)
        return false;
    std::vector<std::string> items;
    StringHandler::split(modi_attr.Value(), items, ",");
    // The whole value is tried before its items. For type="abc,def" and a detail of "(type=def)"
    // the whole text differs at the first character, then the item "def" agrees.
    bool holds = detailAgrees(nVal, modi_attr.Value());
    for (size_t i = 0; !holds && i < items.size(); ++i) holds = detailAgrees(nVal, items[i]);
    return holds;
}

// The tab operations (Modify, AddAfter, Delete) of a diversity entry, applied to the style.
void applyTabOperations(TiXmlDocument& doc_style, const TiXmlElement& node_first,
                        const TiXmlAttribute& modi_attr, const SnsSite& site) {
    const TiXmlElement* node_second = node_first.FirstChildElement();
    if (node_second == nullptr)
        SNS_REPORT_AT(site, "NULL != (node_second = node_first->FirstChildElement())", "%s", "");
    for (; node_second != nullptr; node_second = node_second->NextSiblingElement()) {
        SNS_DBG_AT(site, "modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr.Name(),
                   modi_attr.Value());
        // The child's element name is the operation, its tab_key picks the tab and its first child
        // is the new tab, which may be null. TinyXML inserts a copy, so the diversity document is
        // left unchanged.
        updateStyleTab(&doc_style, node_second->Value(), node_second->Attribute("tab_key"),
                       node_second->FirstChildElement());
        SNS_DBG_AT(site, "modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr.Name(),
                   modi_attr.Value());
    }
}

// A diversity entry applies through its first attribute that holds for the detail text.
void applyDiversityEntry(TiXmlDocument& doc_style, const TiXmlElement& node_first, const char* szDetail,
                         const SnsSite& site) {
    // The attributes are alternatives, not joint conditions: one that holds is enough. Returning
    // after it keeps the entry's operations from being applied a second time when a later
    // attribute holds too.
    for (const TiXmlAttribute* modi_attr = node_first.FirstAttribute(); modi_attr != nullptr;
         modi_attr = modi_attr->Next()) {
        SNS_DBG_AT(site, "modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr->Name(),
                   modi_attr->Value());
        // Zeroed anew for each attribute, because getDetailFieldToStr writes no terminator; the
        // extra byte ends a value that fills all 9 characters.
        char nVal[kDetailValueMax + 1] = {0};
        if (!detailHolds(szDetail, *modi_attr, nVal)) {
            SNS_DBG_AT(site, "modi_attr->Name()(%s), modi_attr->Value()(%s) nVal(%s)\n", modi_attr->Name(),
                       modi_attr->Value(), nVal);
            continue;
        }
        SNS_DBG_AT(site, "modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr->Name(),
                   modi_attr->Value());
        applyTabOperations(doc_style, node_first, *modi_attr, site);
        return;
    }
}

// Every entry of the diversity document, in order.
void applyDiversity(TiXmlDocument& doc_style, const TiXmlDocument& doc_style_div, const char* szDetail,
                    const SnsSite& site) {
    const TiXmlElement* node_first = doc_style_div.RootElement();
    if (node_first == nullptr)
        SNS_REPORT_AT(site, "NULL != (node_first = doc_style_div.RootElement())", "%s", "");
    // The entries are siblings at the top level of the document, the root element being just the
    // first. Order matters, since each entry works on the style as the earlier ones left it.
    for (; node_first != nullptr; node_first = node_first->NextSiblingElement())
        applyDiversityEntry(doc_style, *node_first, szDetail, site);
}

// Saves the merged style as the channel's copy (`filename`) in the bytes that
// saving the document writes (`saved`); true when the whole copy was written.
bool saveMergedCopy(int p_nChannelID, const TiXmlDocument& doc_style, std::string& filename,
                    std::string& saved) {
    char szName[64];
    snprintf(szName, sizeof(szName), kMergeStyleFile, p_nChannelID);
    filename = devicePath(szName);
    mkdir(devicePath("/tmp").c_str(), 01777);  // present on the device; made in a fresh root
    // Filled whether or not the write succeeds, because handBackMerged falls back on it.
    saved = savedForm(doc_style);
    // A separate copy, as saveToFile gets a writable pointer while `filename` is still needed for
    // reading the copy back.
    std::string target = filename;
    return saveToFile(&target[0], &saved[0], static_cast<INT64>(saved.size()), false) ==
           static_cast<int>(saved.size());
}

// Gives the caller the merged text: the saved copy read back, or the text from
// memory when the copy was not saved or cannot be read back.
void handBackMerged(char** ui_style, bool bSaved, const std::string& filename, const std::string& saved,
                    const SnsSite& site) {
    // `*ui_style` must be null or come from new[], since it is released here with delete[] before
    // the replacement is stored. The caller owns the replacement and has to pick up the new
    // pointer.
    if (!bSaved) {
        // The copy on disk is missing or stale (reported above): the merged text
        // comes from memory, so the channel keeps its whole style.
        delete[] * ui_style;
        *ui_style = newTextCopy(saved);
        return;
    }
    int nRead = 0;
    char* reread = loadWholeText(filename.c_str(), nRead);
    SNS_CHECK_AT(site, nRead > 0, "loadFromFile(filename, *ui_style, file_len) > 0", "%s", "");
    delete[] * ui_style;
    if (nRead > 0) {
        *ui_style = reread;
        return;
    }
    // The copy could not be read back: the merged text from memory.
    delete[] reread;
    *ui_style = newTextCopy(saved);
}

}  // namespace

// ---------------------------------------------------------------------------
// Diversity merge

int getDetailFieldTou32(const char* p_szDetail, const char* p_szField, u32* p_pnVal) {
    const char* value = nullptr;
    size_t length = 0;
    if (!findDetailField(p_szDetail, p_szField, value, length))
        return -1;
    char szVal[kDetailValueMax + 1];
    // The value has to be copied out because it ends at ")" and not at a zero. "(fps=25)" gives
    // 25; a field without leading digits gives 0 and still counts as found. A null `p_pnVal`
    // merely asks whether the field exists.
    copyText(szVal, sizeof(szVal), value, length);
    if (p_pnVal != nullptr)
        *p_pnVal = static_cast<u32>(strtol(szVal, nullptr, 10));
    return 0;
}

// Copies at most 9 characters and adds no terminating zero, so `p_szVal` needs a zeroed buffer of
// 10 to be read as a string. From "(type=abcdefghijk)" it gets "abcdefghi".
int getDetailFieldToStr(const char* p_szDetail, const char* p_szField, char* p_szVal) {
    const char* value = nullptr;
    size_t length = 0;
    if (!findDetailField(p_szDetail, p_szField, value, length))
        return -1;
    if (p_szVal != nullptr)
        memcpy(p_szVal, value, length < kDetailValueMax ? length : kDetailValueMax);
    return 0;
}

int updateStyleTab(TiXmlDocument* doc_style, const char* p_szOperate, const char* p_szTabKey,
                   const TiXmlElement* p_pNewTab) {
    TiXmlElement* root = doc_style == nullptr ? nullptr : doc_style->RootElement();
    TiXmlElement* tab_node = root == nullptr ? nullptr : root->FirstChildElement();
    if (tab_node == nullptr) {
        SNS_REPORT("NULL != (tab_node = doc_style->RootElement()->FirstChildElement())", "%s", "");
        return 0;
    }
    if (p_szOperate == nullptr || p_szTabKey == nullptr)
        return 0;
    // Looks among the direct children of the root for the first one with the wanted key. An
    // unknown key changes nothing and returns 0, like the other outcomes.
    for (; tab_node != nullptr; tab_node = tab_node->NextSiblingElement()) {
        const char* key = tab_node->Attribute("key");
        if (key != nullptr && strcmp(key, p_szTabKey) == 0)
            break;
    }
    if (tab_node == nullptr)
        return 0;

    if (strcmp(p_szOperate, "Modify") == 0) {
        if (p_pNewTab != nullptr) {
            // The old tab marks the place, so the new one goes in before the old one is removed;
            // RemoveChild deletes the anchor. Modifying B to X in A, B, C gives A, B, X, C and
            // then A, X, C.
            root->InsertAfterChild(tab_node, *p_pNewTab);
            root->RemoveChild(tab_node);
        }
    } else if (strcmp(p_szOperate, "AddAfter") == 0) {
        if (p_pNewTab != nullptr)
            root->InsertAfterChild(tab_node, *p_pNewTab);
    } else if (strcmp(p_szOperate, "Delete") == 0) {
        root->RemoveChild(tab_node);
    }
    return 0;
}

int mergeStyle(int p_nChannelID, ModuleConfig* p_pModuleConfig, char** ui_style, char* ui_styleDiversity) {
    const SnsSite site = SNS_SITE();
    // With an empty detail text no non-empty field name is found, so such entries do not apply,
    // yet the style is still saved and handed back.
    const char* szDetail = p_pModuleConfig == nullptr ? "" : p_pModuleConfig->szDetail;
    TiXmlDocument doc_style;
    SNS_CHECK(LoadMem(doc_style, ui_style == nullptr ? nullptr : *ui_style, TIXML_ENCODING_UTF8),
              "doc_style.LoadMem(*ui_style, TIXML_ENCODING_UTF8)", "%s", "");
    TiXmlDocument doc_style_div;
    SNS_CHECK(LoadMem(doc_style_div, ui_styleDiversity, TIXML_ENCODING_UTF8),
              "doc_style_div.LoadMem(ui_styleDiversity, TIXML_ENCODING_UTF8)", "%s", "");

    applyDiversity(doc_style, doc_style_div, szDetail, site);

    std::string filename;
    std::string saved;
    const bool bSaved = saveMergedCopy(p_nChannelID, doc_style, filename, saved);
    // The document is printed just for this message, so the work is skipped when the level would
    // not show it.
    if (sensorLevelAbove(kSnsInfoAbove)) {
        const std::string printed = getXmlString(doc_style);
        SNS_INFO("%s\n", printed.c_str());
    }
    if (ui_style != nullptr)
        handBackMerged(ui_style, bSaved, filename, saved, site);
    return SNS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Capability-driven style

int getDnaStyle(int p_channelID, const char* szStyle, std::string& strDnaStyle, bool p_bShowWDRFalg,
                bool p_bShowLDCFlag) {
    FlatStyle flat;
    if (trimmedStyle(p_channelID, szStyle, p_bShowWDRFalg, p_bShowLDCFlag, &flat, strDnaStyle)) {
        // print() appends, so text the caller left in the string has to go first. On the TinyXML
        // path trimmedStyle has already assigned the result.
        strDnaStyle.clear();
        flat.print(strDnaStyle);
    }
    return SNS_SUCCESS;
}

int getDnaStyleTinyXml(int p_channelID, const char* szStyle, std::string& strDnaStyle, bool p_bShowWDRFalg,
                       bool p_bShowLDCFlag) {
    // Passing no flat table forces the TinyXML path, which writes the result into `strDnaStyle`
    // itself.
    trimmedStyle(p_channelID, szStyle, p_bShowWDRFalg, p_bShowLDCFlag, nullptr, strDnaStyle);
    return SNS_SUCCESS;
}

int doDnaStyle(TiXmlElement* p_pElement, int p_nCmd, const ia_dynamic_params_attr_st* p_pParam) {
    DomStyle dom;
    return dnaStyleOn(dom, p_pElement, p_nCmd, p_pParam, SNS_SITE());
}

int doCustomizeStyle(TiXmlElement* p_pElement, int p_nCmd, ia_dynamic_params_attr_st* p_pParam) {
    DomStyle dom;
    return customizeStyleOn(dom, p_pElement, p_nCmd, p_pParam);
}

// `p_pNode` is written on a match only, so set it to null beforehand to recognise a miss; the
// return value is 0 either way.
int getNodebyCmdId(TiXmlElement* p_pElement, int p_nCmd, TiXmlElement*& p_pNode) {
    DomStyle dom;
    return nodeByIdOn(dom, p_pElement, p_nCmd, p_pNode);
}

int getDnaValbyCmdId(TiXmlElement* p_pElement, int p_nCmd, int& p_nVal) {
    DomStyle dom;
    return dnaValueOn(dom, p_pElement, p_nCmd, p_nVal);
}

// After a removal `p_pNode` dangles, as TinyXML has deleted the element and everything below it.
int DeleteNode(TiXmlElement* p_pRoot, TiXmlElement* p_pNode) {
    DomStyle dom;
    return deleteNodeOn(dom, p_pRoot, p_pNode);
}

int ModifyNodebyCmdId(TiXmlElement* p_pElement, int p_nCmd) {
    // A negative command would turn into a huge key when cast, so it is treated like a key without
    // a partner, for which 0 stands. With partner 12 the matching elements get enable_list="12".
    const u32 nPartner = p_nCmd < 0 ? 0 : keyfacts::exclusivePartner(static_cast<u32>(p_nCmd));
    if (nPartner == 0)
        return 0;
    const std::string enableList = std::to_string(nPartner);
    auto action = [&](TiXmlElement* element) {
        element->SetAttribute("enable_list", enableList.c_str());
        return 0;
    };
    DomStyle dom;
    return dom.forEachWithId(p_pElement, p_nCmd, action);
}

// ---------------------------------------------------------------------------
// Factory values

int getFctData(int p_channelID, char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum, bool p_bShowWDRFalg,
               bool p_bShowLDCFlag) {
    FlatStyle flat;
    return getFctData(p_channelID, p_szStyle, p_pKeyVal, p_pnKeyValNum, p_bShowWDRFalg, p_bShowLDCFlag,
                      &flat);
}

int getFctDataTinyXml(int p_channelID, char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum,
                      bool p_bShowWDRFalg, bool p_bShowLDCFlag) {
    return getFctData(p_channelID, p_szStyle, p_pKeyVal, p_pnKeyValNum, p_bShowWDRFalg, p_bShowLDCFlag,
                      nullptr);
}

// Appends at *p_pnKeyValNum, so the caller must initialise it, to 0 for a fresh list. `p_pKeyVal`
// may be null to count only; otherwise it needs room for SENSOR_FCT_CAPACITY records.
int style2KeyVal(TiXmlElement* p_pElement, KeyVal* p_pKeyVal, u32* p_pnKeyValNum) {
    if (p_pElement == nullptr || p_pnKeyValNum == nullptr)
        return 0;
    DomStyle dom;
    collectKeyVals(dom, p_pElement, p_pKeyVal, p_pnKeyValNum, SNS_SITE());
    return 0;
}
