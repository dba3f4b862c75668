// The channel's system configuration (SysConfig): device type, number of
// schemes and the style merged with its diversity document; and which channel
// is the thermal sensor.
#define SNS_SOURCE_FILE "sensor.cpp"
#include "sensor.h"

#include <cstring>
#include <string>

#include "DevicePath.h"
#include "SysConfInternal.h"
#include "FileInternal.h"
#include "SensorFile.h"
#include "SensorReport.h"
#include "TextCopy.h"
#include "ThermalChannel.h"

// Both conditions must hold. Channel 1 of a THERMAL_DOUBLE_SENSOR_DEVICE is not the thermal
// sensor, and neither is channel 2 of an IPCAMERA. The answer selects the style documents in
// styleSuffix and the thermal flag in setChannelID, so a type added to this list changes both.
bool isThermalSensorChannel(int p_nChannelID, int p_nDeviceType) {
    if (p_nChannelID != 2)
        return false;
    switch (p_nDeviceType) {
        case DeviceType::THERMAL_DOUBLE_SENSOR_DEVICE:
        case DeviceType::THERMAL_DOUBLE_SENSOR_DOME_DEVICE:
        case DeviceType::BINOCULAR_DEVICE:
        case DeviceType::THERMAL_IPDOME:
        case DeviceType::DOMECORE_THERMAL_DEVICE:
            return true;
        default:
            return false;
    }
}

namespace {

// A document is measured three times as it is loaded: to allocate, to clear and to read.
const int kDocumentLengthQueries = 3;

// Device types that use the plain documents.
bool usesPlainStyle(int type) {
    // Two of the types listed here, and BINOCULAR_DEVICE, are also in isThermalSensorChannel. For
    // them this list decides only on channels other than 2, because styleSuffix asks about the
    // thermal channel first.
    switch (type) {
        case DeviceType::IPCAMERA:
        case DeviceType::LPR:
        case DeviceType::IPP:
        case DeviceType::FACE_DETECT:
        case DeviceType::THERMAL_DOUBLE_SENSOR_DEVICE:
        case DeviceType::THERMAL_DOUBLE_SENSOR_DOME_DEVICE:
        case DeviceType::VEHICLE_DETECT:
        case DeviceType::AIMULTI_OBJECT_DETECT:
        case DeviceType::BINOCULAR_DEVICE:
        case DeviceType::HUMAN_TEMPERATURE:
        case DeviceType::THERMAL_DEVICE:
            return true;
        default:
            return false;
    }
}

// The valid types outside the plain list (any unknown type gets the dome documents as well).
bool isDomeType(int type) {
    // This list matters for the validity check alone: styleSuffix falls back to the dome documents
    // without consulting it. A new dome type left out here would still load its documents but be
    // reported as an error.
    return type == DeviceType::IPDOME || type == DeviceType::THERMAL_IPDOME || type == DeviceType::FISHEYE ||
           type == DeviceType::DOMECORE_THERMAL_DEVICE || type == DeviceType::DOMECORE;
}

bool isValidDeviceType(int type) {
    return usesPlainStyle(type) || isDomeType(type);
}

// "", "_dome" or "_Thermal": the column of the document table.
const char* styleSuffix(int channel, int type) {
    // The thermal test has to come first because the lists overlap. A THERMAL_DOUBLE_SENSOR_DEVICE
    // gives "_Thermal" on channel 2 and "" on channel 1, while a THERMAL_IPDOME gives "_Thermal"
    // and "_dome".
    if (isThermalSensorChannel(channel, type))
        return "_Thermal";
    return usesPlainStyle(type) ? "" : "_dome";
}

// The module configuration's fields, cut to fit, behind the reserved markers.
void copyModuleConfig(ModuleConfig& moduleConfig, const ModuleConfigure& configure) {
    copyText(moduleConfig.szReserved1, "xxx");
    copyText(moduleConfig.szReserved2, "xxx");
    moduleConfig.nModuleId = configure.getModuleId();
    copyText(moduleConfig.szDetail, configure.getDetail());
    copyText(moduleConfig.szParameters, configure.getParameters());
}

// The machine information; a failed read is tried once more before it is reported.
void readMachineInfo(MachineInfo& machineInfo, const SnsSite& site) {
    const std::string strMachineInfo = devicePath(kMachineInfoFile);
    // The two calls are joined by ||, so the file is parsed again only after a first parse that
    // returned false, and the check fails only when both did.
    SNS_CHECK_AT(
        site,
        SystemInfoParser::parseMachineInfo(strMachineInfo, machineInfo) ||
            SystemInfoParser::parseMachineInfo(strMachineInfo, machineInfo),
        "SystemInfoParser::parseMachineInfo(\"/mnt/mtd/code/factory_setting/machineinfo.ini\", machineInfo)",
        "%s", "");
}

// A device type outside the known ones is reported; the dome documents serve it.
void checkDeviceType(int type, const SnsSite& site) {
    // The condition text is a literal kept apart from the real test in isValidDeviceType, so a
    // type added to that test has to be added to this text by hand.
    SNS_CHECK_AT(
        site, isValidDeviceType(type),
        "DeviceType::IPCAMERA == p_stSysConf->nDeviceType || DeviceType::FACE_DETECT == "
        "p_stSysConf->nDeviceType || DeviceType::VEHICLE_DETECT == p_stSysConf->nDeviceType || "
        "DeviceType::AIMULTI_OBJECT_DETECT == p_stSysConf->nDeviceType || DeviceType::IPDOME == "
        "p_stSysConf->nDeviceType || DeviceType::LPR == p_stSysConf->nDeviceType || DeviceType::IPP == "
        "p_stSysConf->nDeviceType || DeviceType::HUMAN_TEMPERATURE == p_stSysConf->nDeviceType || "
        "DeviceType::THERMAL_DEVICE == p_stSysConf->nDeviceType || DeviceType::THERMAL_DOUBLE_SENSOR_DEVICE "
        "== "
        "p_stSysConf->nDeviceType || DeviceType::FISHEYE == p_stSysConf->nDeviceType || DeviceType::DOMECORE "
        "== p_stSysConf->nDeviceType || DeviceType::THERMAL_DOUBLE_SENSOR_DOME_DEVICE == "
        "p_stSysConf->nDeviceType || DeviceType::BINOCULAR_DEVICE == p_stSysConf->nDeviceType || "
        "DeviceType::THERMAL_IPDOME == p_stSysConf->nDeviceType || DeviceType::DOMECORE_THERMAL_DEVICE == "
        "p_stSysConf->nDeviceType",
        "machineinfo, devicetype(%d) error, must be 1 or 4 or 8 or 9 or 13\n", type);
}

// The style document of the channel's column merged with its diversity document.
void loadMergedStyle(int channel, SysConfig* conf, const SnsSite& site) {
    // Needs conf->nDeviceType already set. The one suffix goes into both names, so the documents
    // always come from the same column: "_dome" gives Style_dome.xml and StyleDiversity_dome.xml.
    const std::string suffix = styleSuffix(channel, conf->nDeviceType);
    const std::string strStyleFileName = devicePath(kStyleDir + std::string("Style") + suffix + ".xml");
    const std::string strStyleDivFileName =
        devicePath(kStyleDivDir + std::string("StyleDiversity") + suffix + ".xml");

    int nRead = 0;
    // The text belongs to conf from here on and is released by uinitSysConf.
    conf->szUIStyle = loadWholeText(strStyleFileName.c_str(), nRead, kDocumentLengthQueries);
    SNS_CHECK_AT(site, nRead > 0,
                 "loadFromFile(strStyleFileName.c_str(), p_stSysConf->szUIStyle, "
                 "getFileLen(strStyleFileName.c_str())) > 0",
                 "%s", "");
    // nRead is used again for this document, so the check of the first one has to stand before
    // this load.
    char* ui_styleDiversity = loadWholeText(strStyleDivFileName.c_str(), nRead, kDocumentLengthQueries);
    SNS_CHECK_AT(site, nRead > 0,
                 "loadFromFile(strStyleDivFileName.c_str(), ui_styleDiversity, "
                 "getFileLen(strStyleDivFileName.c_str())) > 0",
                 "%s", "");

    // mergeStyle gets the address of the style pointer and may put another text there, so a copy
    // of conf->szUIStyle taken before this call must not be used after it.
    SNS_CHECK_AT(
        site, SNS_SUCCESS == mergeStyle(channel, &conf->moduleConfig, &conf->szUIStyle, ui_styleDiversity),
        "SNS_SUCCESS == mergeStyle(p_nChannelID,&p_stSysConf->moduleConfig, &p_stSysConf->szUIStyle, "
        "ui_styleDiversity)",
        "%s", "");
    // The diversity text is needed only for the merge and is owned by this function; conf keeps
    // just the merged style.
    delete[] ui_styleDiversity;
}

}  // namespace

int initSysConf(int p_nChannelID, const ModuleConfigure& p_objModuleConfigure, SysConfig* p_stSysConf) {
    MachineInfo objMachineInfo;
    return initSysConf(p_nChannelID, p_objModuleConfigure, p_stSysConf, objMachineInfo);
}

int initSysConf(int p_nChannelID, const ModuleConfigure& p_objModuleConfigure, SysConfig* p_stSysConf,
                MachineInfo& machineInfo) {
    // Without a structure to fill, nothing is read and machineInfo stays as the caller passed it,
    // yet the result is success.
    if (p_stSysConf == nullptr)
        return SNS_SUCCESS;
    // Taken once here and handed to the helpers, so that their checks all report under the same
    // site.
    const SnsSite site = SNS_SITE();
    // This clears the pointers without freeing them, so a structure that was filled before has to
    // go through uinitSysConf first. The zeros also give uinitSysConf null pointers to work with.
    memset(p_stSysConf, 0, sizeof(*p_stSysConf));
    copyModuleConfig(p_stSysConf->moduleConfig, p_objModuleConfigure);
    // Reads the copy of the detail text, so copyModuleConfig has to run before it. Any result
    // other than 0 counts as no usable "max_scheme", and the channel then gets 4 schemes.
    if (getDetailFieldTou32(p_stSysConf->moduleConfig.szDetail, "max_scheme", &p_stSysConf->nSchemeSum) !=
        0) {
        p_stSysConf->nSchemeSum = kDefaultSchemeSum;
    }
    // The order of these steps is fixed: the machine information gives the device type, and the
    // type picks the documents that loadMergedStyle reads.
    readMachineInfo(machineInfo, site);
    p_stSysConf->nDeviceType = machineInfo.getDeviceType();
    checkDeviceType(p_stSysConf->nDeviceType, site);
    loadMergedStyle(p_nChannelID, p_stSysConf, site);
    return SNS_SUCCESS;
}

void uinitSysConf(SysConfig* p_stSysConf) {
    if (p_stSysConf == nullptr)
        return;
    // initSysConf leaves pUIFiles null, so this loop has work only when the entries were filled in
    // elsewhere. Both texts of an entry must come from new[], and nulling them lets a second call
    // pass over them.
    if (p_stSysConf->pUIFiles != nullptr) {
        for (u32 i = 0; i < p_stSysConf->nUIFileSum; ++i) {
            UIFileEntry& entry = p_stSysConf->pUIFiles[i];
            delete[] entry.szCommonFile;
            entry.szCommonFile = nullptr;
            delete[] entry.szLanguageFile;
            entry.szLanguageFile = nullptr;
        }
    }
    // delete[] ignores null, so a style that was never loaded, or was already released, needs no
    // test.
    delete[] p_stSysConf->szUIStyle;
    p_stSysConf->szUIStyle = nullptr;
}
