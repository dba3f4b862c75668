// The factory values: the records of the trimmed style, from the fast
// reader's table or from the TinyXML document.
#define SNS_SOURCE_FILE "SensorFile.cpp"
#include <string>

#include "DomStyle.h"
#include "FlatStyle.h"
#include "SensorFile.h"
#include "SensorReport.h"
#include "StyleReference.h"
#include "StyleTrim.h"
#include "XmlExt.h"

namespace {

// The operations that the code shared by both documents prints for: the lines
// name the operation whichever document it runs on.
const SnsSite kStyle2KeyValSite = {"style2KeyVal", "int style2KeyVal(TiXmlElement*, KeyVal*, u32*)"};
const SnsSite kFctDataSite = {"getFctData", "int getFctData(int, char*, KeyVal*, u32*, bool, bool)"};

// Collects the records of `start` and its descendants; records beyond the
// factory capacity are dropped with one report.
template <class Tree>
void collectKeyVals(Tree& tree, typename Tree::Node start, KeyVal* table, u32* count, const SnsSite& site) {
    bool reported = false;
    for (typename Tree::Node element = start; element != Tree::none;
         element = tree.nextInOrder(start, element)) {
        if (!tree.has(element, StyleAttr::id) || !tree.has(element, StyleAttr::value))
            continue;
        if (*count < SENSOR_FCT_CAPACITY) {
            if (table != nullptr) {
                table[*count].key = static_cast<u32>(tree.decimal(element, StyleAttr::id));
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
    // The fast reader reads only when it is given.
    const bool bFlat =
        trimmedStyle(p_channelID, p_szStyle, p_bShowWDRFalg, p_bShowLDCFlag, flat, strDnaStyle) &&
        flat != nullptr;
    TiXmlDocument objDnaStyleDoc;
    if (!bFlat && !LoadMem(objDnaStyleDoc, strDnaStyle.c_str(), TIXML_ENCODING_UTF8)) {
        SNS_REPORT_AT(kFctDataSite, "objDnaStyleDoc.LoadMem(strDnaStyle.c_str(), TIXML_ENCODING_UTF8)", "%s",
                      "");
    }
    u32 nCount = 0;
    u32* pCount = p_pnKeyValNum != nullptr ? p_pnKeyValNum : &nCount;
    *pCount = 0;
    TiXmlElement* pRootNode = objDnaStyleDoc.RootElement();
    const int nRet = bFlat ? (collectKeyVals(*flat, flat->root(), p_pKeyVal, pCount, kStyle2KeyValSite), 0)
                           : style2KeyVal(pRootNode, p_pKeyVal, pCount);
    if (nRet != SNS_SUCCESS) {
        SNS_REPORT_AT(kFctDataSite, "SNS_SUCCESS == style2KeyVal(pRootNode, p_pKeyVal, p_pnKeyValNum)",
                      "p_pnKeyValNum(%u)\n", *pCount);
    }
    return SNS_SUCCESS;
}

}  // namespace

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

int style2KeyVal(TiXmlElement* p_pElement, KeyVal* p_pKeyVal, u32* p_pnKeyValNum) {
    if (p_pElement == nullptr || p_pnKeyValNum == nullptr)
        return 0;
    DomStyle dom;
    collectKeyVals(dom, p_pElement, p_pKeyVal, p_pnKeyValNum, SNS_SITE());
    return 0;
}
