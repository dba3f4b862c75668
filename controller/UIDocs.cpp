// The documents of the web settings page: the trimmed style, the common and
// language files. Each takes both controller locks (getUIStyleFile only after
// waiting, without them, while the video stream module is busy).
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

namespace {

const int kBusyWaitMax = 30;
const long kBusyWaitMicros = 50000;

// The entry of the UI file table for the key: the first with that key, else entry 0.
const UIFileEntry* findUIFile(const SysConfig& conf, int key) {
    if (conf.pUIFiles == nullptr || conf.nUIFileSum == 0) {
        return nullptr;
    }
    for (u32 i = 0; i < conf.nUIFileSum; ++i) {
        if (conf.pUIFiles[i].nUIKey == key) {
            return &conf.pUIFiles[i];
        }
    }
    return &conf.pUIFiles[0];
}

std::string textOf(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

std::string ISensorController::getUIStyleFile() {
    // Give a busy video module some time; no lock is held meanwhile.
    if (m_pVideoStreamModule != nullptr) {
        for (int i = 0; i < kBusyWaitMax; ++i) {
            if (!m_pVideoStreamModule->isBusy()) {
                break;
            }
            KetraTime::wait(KetraTime(0, kBusyWaitMicros));
        }
    }

    SNS_API_LOCK();
    std::string strTmp;
    const char* szStyle = m_stSysConf.szUIStyle != nullptr ? m_stSysConf.szUIStyle : "";
    SNS_CHECK(SNS_SUCCESS == getDnaStyle(m_nCameraID, szStyle, strTmp, loadFlag(m_bShowWDRFalg),
                                         loadFlag(m_bShowLDCFlag)),
              "SNS_SUCCESS == getDnaStyle(m_nCameraID,m_stSysConf.szUIStyle, "
              "strTmp,m_bShowWDRFalg,m_bShowLDCFlag)",
              "%s", "");
    return strTmp;
}

std::string ISensorController::getUICommonFile(int p_nKey) {
    SNS_API_LOCK();
    const UIFileEntry* pEntry = findUIFile(m_stSysConf, p_nKey);
    return pEntry != nullptr ? textOf(pEntry->szCommonFile) : std::string();
}

std::string ISensorController::getUILanguageFile(int p_nKey) {
    SNS_API_LOCK();
    const UIFileEntry* pEntry = findUIFile(m_stSysConf, p_nKey);
    return pEntry != nullptr ? textOf(pEntry->szLanguageFile) : std::string();
}
