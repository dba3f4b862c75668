// The object: constructor, destructor, channel number and the plain getters.
// Entered with no lock held; nothing here takes one.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <cstring>

#include "ControllerInternal.h"
#include "DevicePath.h"

namespace {

// The layout of the scheme files; the version stamp holds it.
const u32 kSchemeLayoutVersion = 8;

}  // namespace

std::atomic<int> ISensorController::m_nChanneldDosomething(-1);
std::atomic<int> ISensorController::m_nPassKeycmd(-1);

ISensorController::ISensorController()
    : m_nCameraID(1),
      m_pSensorThread(nullptr),
      m_nLastScheme(-1),
      m_nCurScheme(-1),
      m_nParamMode(1),
      m_ppUserKeyVal(nullptr),
      m_pstKeyValTmp(nullptr),
      m_pFctKeyVal(nullptr),
      m_nKeyValSum(0),
      m_pstKeyValLpr(nullptr),
      m_pKeyCmdMap(nullptr),
      m_nVersion(kSchemeLayoutVersion),
      m_pVideoStreamModule(nullptr),
      m_nKeyCmdSum(SENSOR_KEYCMD_CAPACITY),
      m_nLastSchedule(255),
      m_bLprDevice(false),
      m_bShowWDRFalg(true),
      m_bSchemeByTime(false),
      m_bSchemeByDayNight(false),
      m_bisLimitedIrPower(false),
      m_bHasLens(true),
      m_bForceShutter(false),
      m_bThermal(false),
      m_bShowLDCFlag(true) {
    memset(&m_stSysConf, 0, sizeof(m_stSysConf));
    function<int> objBody(bind_funcobj0<int, ISensorController>(&ISensorController::sensorThread, this));
    function<int> objSecond(&GThread::emptyFun);
    function<int> objThird(&GThread::emptyFun);
    m_pSensorThread = new SensorThreadBox(objBody, "SensorThread", objSecond, objThird);
    m_stState.clearAll();
    SystemInfoParser::parseMachineInfo(devicePath(kMachineInfoFile), m_objMachineInfo);
}

ISensorController::~ISensorController() {
    // A host that skipped uinit still gets its tables and texts released;
    // after uinit this does nothing.
    uinit();
    if (m_pSensorThread != nullptr) {
        m_pSensorThread->stop();
        delete m_pSensorThread;
        m_pSensorThread = nullptr;
    }
}

void ISensorController::setChannelID(int p_nChannelID) {
    m_nCameraID = p_nChannelID;
    const int nDeviceType = m_objMachineInfo.getDeviceType();
    if (nDeviceType == DeviceType::THERMAL_DOUBLE_SENSOR_DEVICE) {
        m_nCameraID = 2;
    }
    if (isThermalSensorChannel(m_nCameraID, nDeviceType)) {
        m_bThermal = true;
    }
}

int ISensorController::getSensorType() {
    return m_stSysConf.moduleConfig.nModuleId;
}

int ISensorController::getSensorStatus() {
    return m_stState.any(SensorState::bInitialized) ? 1 : 0;
}
