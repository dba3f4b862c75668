// The diversity merge: the style document changed by the diversity entries
// that hold for the detail text, saved as the channel's merged copy.
#define SNS_SOURCE_FILE "SensorFile.cpp"
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DetailFields.h"
#include "DevicePath.h"
#include "FileInternal.h"
#include "HostServices.h"
#include "ModuleConfig.h"
#include "SensorFile.h"
#include "SensorReport.h"
#include "TextCopy.h"
#include "XmlExt.h"

namespace {

// Two texts agree when at most their first five characters show no difference.
bool detailAgrees(const char* fieldValue, const std::string& accepted) {
    return strncmp(fieldValue, accepted.c_str(), 5) == 0;
}

// The bytes that saving the document to a file writes.
std::string savedForm(const TiXmlDocument& doc) {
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
// Diversity merge steps, printing for mergeStyle (`site`)

// Whether the detail text's field named by the attribute agrees with the
// attribute's value or with one of its comma-separated items; `nVal` gets the field.
bool detailHolds(const char* szDetail, const TiXmlAttribute& modi_attr, char (&nVal)[kDetailValueMax + 1]) {
    if (getDetailFieldToStr(szDetail, modi_attr.Name(), nVal) != 0)
        return false;
    std::vector<std::string> items;
    StringHandler::split(modi_attr.Value(), items, ",");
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
        updateStyleTab(&doc_style, node_second->Value(), node_second->Attribute("tab_key"),
                       node_second->FirstChildElement());
        SNS_DBG_AT(site, "modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr.Name(),
                   modi_attr.Value());
    }
}

// A diversity entry applies through its first attribute that holds for the detail text.
void applyDiversityEntry(TiXmlDocument& doc_style, const TiXmlElement& node_first, const char* szDetail,
                         const SnsSite& site) {
    for (const TiXmlAttribute* modi_attr = node_first.FirstAttribute(); modi_attr != nullptr;
         modi_attr = modi_attr->Next()) {
        SNS_DBG_AT(site, "modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr->Name(),
                   modi_attr->Value());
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
    saved = savedForm(doc_style);
    std::string target = filename;
    return saveToFile(&target[0], &saved[0], static_cast<INT64>(saved.size()), false) ==
           static_cast<int>(saved.size());
}

// Gives the caller the merged text: the saved copy read back, or the text from
// memory when the copy was not saved or cannot be read back.
void handBackMerged(char** ui_style, bool bSaved, const std::string& filename, const std::string& saved,
                    const SnsSite& site) {
    if (!bSaved) {
        // The copy on disk is missing or stale (reported above): the merged text
        // comes from memory, so the channel keeps its whole style.
        delete[] * ui_style;
        *ui_style = newTextCopy(saved);
        return;
    }
    int nRead = 0;
    char* reread = loadWholeText(filename.c_str(), nRead, 1);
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
    for (; tab_node != nullptr; tab_node = tab_node->NextSiblingElement()) {
        const char* key = tab_node->Attribute("key");
        if (key != nullptr && strcmp(key, p_szTabKey) == 0)
            break;
    }
    if (tab_node == nullptr)
        return 0;

    if (strcmp(p_szOperate, "Modify") == 0) {
        if (p_pNewTab != nullptr) {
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
    if (sensorLevelAbove(kSnsInfoAbove)) {
        const std::string printed = getXmlString(doc_style);
        SNS_INFO("%s\n", printed.c_str());
    }
    if (ui_style != nullptr)
        handBackMerged(ui_style, bSaved, filename, saved, site);
    return SNS_SUCCESS;
}
