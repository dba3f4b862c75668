// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "SensorFile.cpp"
#include "SensorFile.h"
#include "SensorDebug.h"
#include "sensor.h"

INT64 getFileLen(const char* file_name) {
    (void)file_name;
    return 0;
}

int loadFromFile(const char* file_name, char* data, INT64 file_len) {
    (void)file_name;
    (void)data;
    (void)file_len;
    return 0;
}

int saveToFile(char* file_name, char* data, INT64 file_len) {
    (void)file_name;
    (void)data;
    (void)file_len;
    return 0;
}

int keyValFromFile(char* file_name, KeyVal* p_pKeyVal, u32 p_nKeyValNum) {
    (void)file_name;
    (void)p_pKeyVal;
    (void)p_nKeyValNum;
    return 0;
}

int keyValToFile(char* file_name, KeyVal* p_pKeyVal, u32 p_nKeyValSum) {
    (void)file_name;
    (void)p_pKeyVal;
    (void)p_nKeyValSum;
    return 0;
}

int getVersion(u32* p_pnVersion) {
    (void)p_pnVersion;
    return 0;
}

int setVersion(u32 p_nVersion) {
    (void)p_nVersion;
    return 0;
}

int getDetailFieldTou32(const char* p_szDetail, const char* p_szField, u32* p_pnVal) {
    (void)p_szDetail;
    (void)p_szField;
    (void)p_pnVal;
    return 0;
}

int getDetailFieldToStr(const char* p_szDetail, const char* p_szField, char* p_szVal) {
    (void)p_szDetail;
    (void)p_szField;
    (void)p_szVal;
    return 0;
}

int updateStyleTab(TiXmlDocument* doc_style, const char* p_szOperate, const char* p_szTabKey, const TiXmlElement* p_pNewTab) {
    (void)doc_style;
    (void)p_szOperate;
    (void)p_szTabKey;
    (void)p_pNewTab;
    return 0;
}

int mergeStyle(int p_nChannelID, ModuleConfig* p_pModuleConfig, char** ui_style, char* ui_styleDiversity) {
    (void)p_nChannelID;
    (void)p_pModuleConfig;
    (void)ui_style;
    (void)ui_styleDiversity;
    return 0;
}

int getDnaStyle(int p_channelID, const char* szStyle, std::string& strDnaStyle, bool p_bShowWDRFalg, bool p_bShowLDCFlag) {
    (void)p_channelID;
    (void)szStyle;
    (void)strDnaStyle;
    (void)p_bShowWDRFalg;
    (void)p_bShowLDCFlag;
    return 0;
}

int doDnaStyle(TiXmlElement* p_pElement, int p_nCmd, const ia_dynamic_params_attr_st* p_pParam) {
    (void)p_pElement;
    (void)p_nCmd;
    (void)p_pParam;
    return 0;
}

int doCustomizeStyle(TiXmlElement* p_pElement, int p_nCmd, ia_dynamic_params_attr_st* p_pParam) {
    (void)p_pElement;
    (void)p_nCmd;
    (void)p_pParam;
    return 0;
}

int getNodebyCmdId(TiXmlElement* p_pElement, int p_nCmd, TiXmlElement*& p_pNode) {
    (void)p_pElement;
    (void)p_nCmd;
    (void)p_pNode;
    return 0;
}

int getDnaValbyCmdId(TiXmlElement* p_pElement, int p_nCmd, int& p_nVal) {
    (void)p_pElement;
    (void)p_nCmd;
    (void)p_nVal;
    return 0;
}

int DeleteNode(TiXmlElement* p_pRoot, TiXmlElement* p_pNode) {
    (void)p_pRoot;
    (void)p_pNode;
    return 0;
}

int ModifyNodebyCmdId(TiXmlElement* p_pElement, int p_nCmd) {
    (void)p_pElement;
    (void)p_nCmd;
    return 0;
}

int getFctData(int p_channelID, char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum, bool p_bShowWDRFalg, bool p_bShowLDCFlag) {
    (void)p_channelID;
    (void)p_szStyle;
    (void)p_pKeyVal;
    (void)p_pnKeyValNum;
    (void)p_bShowWDRFalg;
    (void)p_bShowLDCFlag;
    return 0;
}

int style2KeyVal(TiXmlElement* p_pElement, KeyVal* p_pKeyVal, u32* p_pnKeyValNum) {
    (void)p_pElement;
    (void)p_pKeyVal;
    (void)p_pnKeyValNum;
    return 0;
}
