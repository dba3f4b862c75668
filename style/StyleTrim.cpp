// The capability trimming: the style's elements cut to the layer's dynamic
// commands and ranges, on the fast reader or on the TinyXML document, and the
// TinyXML element operations it is made of.
#define SNS_SOURCE_FILE "SensorFile.cpp"
#include <cstdio>
#include <cstring>
#include <string>

#include "BeawayFlag.h"
#include "DomStyle.h"
#include "DynamicRanges.h"
#include "FlatStyle.h"
#include "SensorFile.h"
#include "SensorKeyFacts.h"
#include "SensorKeys.h"
#include "SensorReport.h"
#include "StyleReference.h"
#include "StyleTrim.h"
#include "XmlExt.h"

namespace {

// The operations that the code shared by both documents prints for: the lines
// name the operation whichever document it runs on.
const SnsSite kDnaStyleSite = {"getDnaStyle", "int getDnaStyle(int, const char*, std::string&, bool, bool)"};
const SnsSite kDoDnaStyleSite = {"doDnaStyle",
                                 "int doDnaStyle(TiXmlElement*, int, const ia_dynamic_params_attr_st*)"};

bool isListedItem(const ia_dynamic_params_attr_st& param, long long value) {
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
    if (p_pParam == nullptr)
        return 0;
    auto action = [&](typename Tree::Node element) {
        SNS_DBG_AT(site, "_________________cmd(%d) default(%d)__________________\n", p_nCmd,
                   p_pParam->default_val);
        tree.setValue(element, p_pParam->default_val);
        typename Tree::Node next = Tree::none;
        for (typename Tree::Node option = tree.firstChild(element); option != Tree::none; option = next) {
            next = tree.next(option);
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

template <class Tree>
int customizeStyleOn(Tree& tree, typename Tree::Node start, int p_nCmd, ia_dynamic_params_attr_st* p_pParam) {
    if (p_pParam == nullptr)
        return 0;
    auto action = [&](typename Tree::Node element) {
        u32 count = 0;
        for (typename Tree::Node option = tree.firstChild(element); option != Tree::none;
             option = tree.next(option)) {
            if (!tree.has(option, StyleAttr::index))
                continue;
            if (count == IA_DYNAMIC_ITEM_MAX)
                break;  // room of the record
            p_pParam->item[count++] = static_cast<s32>(tree.decimal(option, StyleAttr::index));
        }
        p_pParam->items_cnt = count;
        p_pParam->min_val = p_pParam->item[0];
        p_pParam->max_val = count == 0 ? 0 : p_pParam->item[count - 1];
        return 0;
    };
    return tree.forEachWithId(start, p_nCmd, action);
}

template <class Tree>
int nodeByIdOn(Tree& tree, typename Tree::Node start, int p_nCmd, typename Tree::Node& p_pNode) {
    auto action = [&](typename Tree::Node element) {
        p_pNode = element;
        return 0;
    };
    return tree.forEachWithId(start, p_nCmd, action);
}

template <class Tree>
int dnaValueOn(Tree& tree, typename Tree::Node start, int p_nCmd, int& p_nVal) {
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
    const typename Tree::Node parent = tree.parentElement(node);
    if (parent != Tree::none)
        tree.removeChild(parent, node);
    return 0;
}

template <class Tree>
void removeById(Tree& tree, typename Tree::Node root, int cmd) {
    typename Tree::Node node = Tree::none;
    nodeByIdOn(tree, root, cmd, node);
    deleteNodeOn(tree, root, node);
}

// The range record of a listed command, its items bounded; false (reported)
// when the layer gives none.
bool rangeOf(int p_channelID, u32 cmd, ia_dynamic_params_attr_st& dnaParamList) {
    memset(&dnaParamList, 0, sizeof(dnaParamList));
    if (ia_ioctrl_v2(p_channelID - 1, static_cast<ia_cmd_e>(cmd), IA_CMD_OPT_GET_PARAM_RNAGE,
                     &dnaParamList) != SNS_SUCCESS) {
        SNS_REPORT_AT(kDnaStyleSite,
                      "SNS_SUCCESS == ia_ioctrl_v2(p_channelID-1, (ia_cmd_e)dnaCmdList.cmd_list[i], "
                      "IA_CMD_OPT_GET_PARAM_RNAGE, (void*)(&dnaParamList))",
                      "%s", "");
        return false;
    }
    dnaParamList.items_cnt = boundedItems(dnaParamList.items_cnt);
    return true;
}

// For a key that keeps the style's value: a value the layer lists becomes the
// record's default; a customised maximum shutter takes the style's own option list.
template <class Tree>
void applyStyleValue(Tree& tree, typename Tree::Node root, u32 i, u32 cmd,
                     ia_dynamic_params_attr_st& dnaParamList) {
    int nVal = 0;
    dnaValueOn(tree, root, static_cast<int>(cmd), nVal);
    if (nVal == kStyleValueNone)
        return;
    printf("dnaCmdList.cmd_list[%d] = dnaParamList.items_cnt(%d)\n", static_cast<int>(i),
           static_cast<int>(dnaParamList.items_cnt));
    for (u32 j = 0; j < dnaParamList.items_cnt; ++j) {
        printf(" dnaParamList.item[%d] = %d nVal = %d \n", static_cast<int>(j), dnaParamList.item[j], nVal);
        if (dnaParamList.item[j] == nVal) {
            dnaParamList.default_val = nVal;
            break;
        }
    }
    fflush(stdout);
    if (nVal >= kStyleOwnListFrom && cmd == KEY_MAX_SHUTTER) {
        customizeStyleOn(tree, root, KEY_MAX_SHUTTER, &dnaParamList);
        dnaParamList.default_val = nVal - kStyleOwnListFrom;
    }
}

// Removes the elements of the keys that the page's flags take off it, flag by
// flag: those always removed, then WDR's, LDC's and the Beaway flag's, the
// keys of one flag in list order. (With repeated ids the order decides which
// element goes.)
template <class Tree>
void removeOffPage(Tree& tree, typename Tree::Node root, bool p_bShowWDRFalg, bool p_bShowLDCFlag) {
    const bool bBeaway = g_bShoWBeawayFalg;
    for (const unsigned nFact : {keyfacts::kOffPage, keyfacts::kOffPageWithoutWdr,
                                 keyfacts::kOffPageWithoutLdc, keyfacts::kOffPageWithBeaway}) {
        if (!keyfacts::isOffPage(nFact, p_bShowWDRFalg, p_bShowLDCFlag, bBeaway))
            continue;
        for (const keyfacts::KeyRow& row : keyfacts::kOffPageKeys.rows) {
            if ((row.facts & nFact) != 0)
                removeById(tree, root, static_cast<int>(row.key));
        }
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
        if (keyfacts::keepsStyleValue(cmd))
            applyStyleValue(tree, root, i, cmd, dnaParamList);
        if (dnaStyleOn(tree, root, static_cast<int>(cmd), &dnaParamList, kDoDnaStyleSite) != SNS_SUCCESS) {
            SNS_REPORT_AT(kDnaStyleSite,
                          "SNS_SUCCESS == doDnaStyle(objStyleXmlDoc.RootElement(), dnaCmdList.cmd_list[i], "
                          "&dnaParamList)",
                          "%s", "");
        }
    }
    removeOffPage(tree, root, p_bShowWDRFalg, p_bShowLDCFlag);
}

}  // namespace

// Queries the command list and trims the style: on `flat` when it reads the
// text (true; nothing is printed yet), else (or without `flat`) on a TinyXML
// document printed into `out`.
bool trimmedStyle(int p_channelID, const char* szStyle, bool p_bShowWDRFalg, bool p_bShowLDCFlag,
                  FlatStyle* flat, std::string& out) {
    ia_dynamic_cmd_list_st dnaCmdList;
    queryDynamicCmds(p_channelID - 1, dnaCmdList, [&] {
        SNS_REPORT_AT(kDnaStyleSite,
                      "SNS_SUCCESS == ia_ioctrl_v2(p_channelID-1, IA_CMD_DYNAMIC_PARAMS_CMDS_GET, "
                      "IA_CMD_OPT_GET, (void*)(&dnaCmdList))",
                      "%s", "");
        dnaCmdList.cmd_cnt = 0;  // the trimming takes no list from a failed query
    });

    if (flat != nullptr && flat->read(szStyle)) {
        trimStyle(*flat, flat->root(), p_channelID, dnaCmdList, p_bShowWDRFalg, p_bShowLDCFlag);
        return true;
    }
    TiXmlDocument objStyleXmlDoc;
    if (!LoadMem(objStyleXmlDoc, szStyle, TIXML_ENCODING_UTF8))
        SNS_REPORT_AT(kDnaStyleSite, "objStyleXmlDoc.LoadMem(szStyle, TIXML_ENCODING_UTF8)", "%s", "");
    DomStyle dom;
    trimStyle(dom, objStyleXmlDoc.RootElement(), p_channelID, dnaCmdList, p_bShowWDRFalg, p_bShowLDCFlag);
    out = getXmlString(objStyleXmlDoc);
    return false;
}

// ---------------------------------------------------------------------------
// Capability-driven style

int getDnaStyle(int p_channelID, const char* szStyle, std::string& strDnaStyle, bool p_bShowWDRFalg,
                bool p_bShowLDCFlag) {
    FlatStyle flat;
    if (trimmedStyle(p_channelID, szStyle, p_bShowWDRFalg, p_bShowLDCFlag, &flat, strDnaStyle)) {
        strDnaStyle.clear();
        flat.print(strDnaStyle);
    }
    return SNS_SUCCESS;
}

int getDnaStyleTinyXml(int p_channelID, const char* szStyle, std::string& strDnaStyle, bool p_bShowWDRFalg,
                       bool p_bShowLDCFlag) {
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

int getNodebyCmdId(TiXmlElement* p_pElement, int p_nCmd, TiXmlElement*& p_pNode) {
    DomStyle dom;
    return nodeByIdOn(dom, p_pElement, p_nCmd, p_pNode);
}

int getDnaValbyCmdId(TiXmlElement* p_pElement, int p_nCmd, int& p_nVal) {
    DomStyle dom;
    return dnaValueOn(dom, p_pElement, p_nCmd, p_nVal);
}

int DeleteNode(TiXmlElement* p_pRoot, TiXmlElement* p_pNode) {
    DomStyle dom;
    return deleteNodeOn(dom, p_pRoot, p_pNode);
}

int ModifyNodebyCmdId(TiXmlElement* p_pElement, int p_nCmd) {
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
