#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <cstdio>

#include "ControllerInternal.h"
#include "DevicePath.h"

bool ISensorController::init(const ModuleConfigure& p_objModuleConfigure) {
    (void)p_objModuleConfigure;
    return true;
}

void ISensorController::uinit() {}

bool ISensorController::resetParameters() {
    return true;
}

std::string ISensorController::schemeFileName(int p_nScheme) const {
    char szName[128];
    if (m_bThermal) {
        snprintf(szName, sizeof(szName), "/mnt/mtd/code/config_file/sensor-thermal%d.cfg", p_nScheme);
    } else {
        snprintf(szName, sizeof(szName), "/mnt/mtd/code/config_file/sensor%d_%d.cfg", m_nCameraID, p_nScheme);
    }
    return devicePath(szName);
}

std::string ISensorController::deleteSchemeFilesCommand() const {
    char szGlob[128];
    if (m_bThermal) {
        snprintf(szGlob, sizeof(szGlob), "/mnt/mtd/code/config*/sensor-thermal*.cfg");
    } else {
        snprintf(szGlob, sizeof(szGlob), "/mnt/mtd/code/config*/sensor%d_[0-3].cfg", m_nCameraID);
    }
    // The root is quoted, the glob part stays open for the shell.
    const std::string strRoot = deviceRoot();
    std::string strCmd = "rm -rf ";
    if (!strRoot.empty()) {
        strCmd += shellQuote(strRoot);
    }
    return strCmd + szGlob;
}
