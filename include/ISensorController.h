// The image-sensor parameter controller: one object per camera channel.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Function.h"
#include "HostServices.h"
#include "SensorDebug.h"
#include "SensorFile.h"
#include "SensorKeyVal.h"
#include "SensorKeys.h"
#include "SensorTypes.h"
#include "ia_interface.h"
#include "sensor.h"

class ISensorController;

typedef int (ISensorController::*SensorHandler)(u32, u32, void*);

// One record of the key-command table.
struct keycmd {
    u32 key;
    u32 ia_cmd;
    SensorHandler func;
    char key_name[32];
    char func_name[64];
};

#define SENSOR_KEYCMD_CAPACITY 170

// The controller's word of state flags, changed atomically.
class SensorState {
  public:
    enum : u32 {
        bInitializing = 0x01,
        bUninitializing = 0x02,
        bInitialized = 0x04,
        bResetting = 0x08,
        bRestoringLast = 0x10,
        bSwitchingScheme = 0x20,
    };
    // A whole table is being applied: one-shot actions hold back.
    static constexpr u32 kApplyingMask = 0x39;
    // The sensor thread makes no switch.
    static constexpr u32 kBusyMask = 0x38;

    SensorState() : m_nBits(0) {}
    void set(u32 mask) { m_nBits.fetch_or(mask); }
    void clear(u32 mask) { m_nBits.fetch_and(~mask); }
    void clearAll() { m_nBits.store(0); }
    bool any(u32 mask) const { return (m_nBits.load() & mask) != 0; }
    u32 bits() const { return m_nBits.load(); }

  private:
    std::atomic<u32> m_nBits;
};

class SENSOR_API ISensorController {
  public:
    ISensorController();
    ~ISensorController();

    // Lifecycle
    void setChannelID(int p_nChannelID);
    void setVideoStreamModule(const VideoStreamModule* p_pVideoStreamModule);
    int getSensorType();
    int getSensorStatus();
    bool init(const ModuleConfigure& p_objModuleConfigure);
    void uinit();
    bool resetParameters();

    // Key-command table and dispatch
    int findFromKeyCmdMap(const keycmd* p_pKeyCmdMap, unsigned p_nKey, keycmd& p_stKeyCmd);
    int doIaCmd(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doIaCmd_User(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doIaCmdShutter(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doIoCrtl(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int test_debugParam(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int notifyToVideo(int p_nKey, int p_nVal);
    void printDebugMsg();

    // Day/night, mirror and Beaway
    int doDNThr(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doDNTime(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doMirror(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doBeaway(u32 p_nKey, u32 p_nDir, void* p_pVal);
    void setShowWDRFalg(bool p_bShow);
    bool getShowWDRFalg(bool& p_bShow);
    void setShowBeawayFalg(bool p_bShow);
    bool getShowBeawayFalg(bool& p_bShow);

    // Image features
    int doHwdr(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doImageAdjust(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doDIS(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doIaCmd_PanoTuning(u32 p_nKey, u32 p_nDir, void* p_pVal);

    // Scheme tables and cache
    int getKeyValFromCache(u32 p_nScheme, u32 p_nKey, u32& p_nVal);
    int setKeyValToCache(u32 p_nScheme, u32 p_nKey, u32 p_nVal, bool p_bForce);
    bool isKeyValSame(const KeyVal& p_stKeyVal);

    // Parameters
    int setParameters(KeyVal* p_pKeyval, u32 p_nKeyValNum, bool p_bSave);
    int setParameter(int p_nKey, int p_nVal, bool p_bSave);
    bool getParameter(int p_nKey, int& p_nVal);

    // Parameters as text
    int setParameters(const std::string& p_Parameters, bool p_bSave);
    bool getParameters(const std::string& p_strIds, std::string& out_Parameters);
    bool getAllParameters(std::string& out_Parameters);
    bool parseSensorParameter(const std::string& p_strIds, std::vector<std::string>& p_vecIds);
    int SensorCheck(std::string& p_strParam);

    // Schemes
    bool setParamScheme(int p_nScheme);
    bool getParamScheme(int& p_nScheme);
    bool setParamMode(int p_nMode);
    bool getParamMode(int& p_nMode);
    int switch_to(int p_nScheme, bool p_bForce = false);
    int LPR_switch_to(int p_nScheme);
    int judgeCurScheme(int& nScheme, int& nSchedule);

    // Restore and flush
    int flush();
    int paramCheck();
    int restore(int p_nKey);
    bool restoreAeMode();
    bool resetToLastParameters();

    // Ranges
    bool getSensorParamRange(int p_nCmd, int& nDefault, std::string& strParamRange);

    // Sensor thread body: one pass
    int sensorThread();

    // UI documents
    std::string getUIStyleFile();
    std::string getUICommonFile(int p_nKey);
    std::string getUILanguageFile(int p_nKey);

    // Lens and exposure stepping
    bool focusFar();
    bool focusNear();
    bool irisUp();
    bool irisDown();
    bool zoomIn();
    bool zoomOut();
    bool setZoomValue(int p_nVal);
    bool getZoomValue(int& p_nPosition, int& p_nRatio);
    bool setPTZRunState(int p_nState);
    bool setFocusValue(int p_nVal);
    bool getFocusValue(int& p_nVal);
    bool setFocusMode(int p_nMode);
    bool getFocusMode(int& p_nMode);
    bool getShutterValue(int& p_nIndex);
    bool setShutterValue(int p_nIndex);
    bool shutterUp();
    bool shutterDown();
    int getSensorZoomFocusParam(SensorZoomFocusParam& p_objParam);
    int setSensorZoomFocusParam(SensorZoomFocusParam& p_objParam);
    int sync_fov();

    // Feature accessors
    bool getDNMode(int& p_nVal);
    bool setDNMode(int p_nVal);
    bool getWDRSwitch(int& p_nVal);
    bool setWDRSwitch(int& p_nVal);
    bool getWDRStrength(int& p_nVal);
    bool setWDRStrength(int& p_nVal);
    bool getHLCSwitch(int& p_nVal);
    bool setHLCSwitch(int& p_nVal);
    bool getHLCStrength(int& p_nVal);
    bool setHLCStrength(int& p_nVal);
    bool getBLCSwitch(int& p_nVal);
    bool setBLCSwitch(int& p_nVal);
    bool getBLCStrength(int& p_nVal);
    bool setBLCStrength(int& p_nVal);
    bool getDefogSwitch(int& p_nVal);
    bool setDefogSwitch(int& p_nVal);
    bool getDefogStrength(int& p_nVal);
    bool setDefogStrength(int& p_nVal);
    bool get2DSwitch(int& p_nVal);
    bool set2DSwitch(int& p_nVal);
    bool get2DMode(int& p_nVal);
    bool set2DMode(int& p_nVal);
    bool get2DAutoMaxStrength(int& p_nVal);
    bool set2DAutoMaxStrength(int& p_nVal);
    bool get2DManualMaxStrength(int& p_nVal);
    bool set2DManualMaxStrength(int& p_nVal);
    bool get3DSwitch(int& p_nVal);
    bool set3DSwitch(int& p_nVal);
    bool get3DMode(int& p_nVal);
    bool set3DMode(int& p_nVal);
    bool get3DAutoMaxStrength(int& p_nVal);
    bool set3DAutoMaxStrength(int& p_nVal);
    bool get3DManualMaxStrength(int& p_nVal);
    bool set3DManualMaxStrength(int& p_nVal);
    bool getMirrorValue(int& p_nVal);
    bool setMirrorMode(int p_nVal);
    bool getBeaway(int& p_nVal);
    bool setBeaway(int& p_nVal);
    bool setWhiteMode(int p_nVal);
    bool setLightType(int p_nVal);
    bool setIRSwitch(int p_nVal);
    bool setWhiteSwitch(int p_nVal);
    bool getIRSwitch(int& p_nVal);
    bool getWhiteSwitch(int& p_nVal);
    bool getWhiteMode(int& p_nVal);
    bool getLightType(int& p_nVal);
    bool getIrisValue(int& p_nVal);
    bool setIrisValue(int p_nVal);
    bool getHeatStatus(bool& p_bStatus);
    bool getTempValue(int& p_nVal);
    bool setIrLedInfo(void* p_pInfo);
    bool setDNState(int p_nVal);
    bool getDNState(int& p_nVal);
    bool getAFStatistic(unsigned& p_nVal);
    bool getWDR(int& p_nVal);
    bool setExposureStrategy(int& p_nVal);
    bool getCmdExecStatus(int p_nCmd, int& p_nStatus);
    bool getCameraVerInf(std::string& p_strVersion);

    // Pending pass-key request, shared by every controller of the process.
    static std::atomic<int> m_nChanneldDosomething;
    static std::atomic<int> m_nPassKeycmd;

  private:
    friend struct SensorControllerTestAccess;
    friend class ApiLock;

    ISensorController(const ISensorController&) = delete;
    ISensorController& operator=(const ISensorController&) = delete;

    // Helpers shared by the concerns of the controller.
    void buildKeyCmdMap();
    std::string schemeFileName(int p_nScheme) const;
    std::string deleteSchemeFilesCommand() const;
    void removeSchemeFiles();
    bool readLensLock();
    bool storedGet(int p_nKey, int& p_nVal);
    bool storedSet(int p_nKey, int p_nVal);
    bool directGet(u32 p_nCmd, void* p_pVal);
    bool directSet(u32 p_nCmd, int p_nVal);
    bool readShutterList(std::vector<int>& p_vecList);
    int applyOne(KeyVal* p_pKeyval, u32 p_nIndex, bool p_bSave, bool& p_bStop);

    // Members in their documented order.
    SysConfig m_stSysConf;
    int m_nCameraID;
    KTMutex m_objMutex;
    GThread* m_pSensorThread;
    int m_nLastScheme;
    int m_nCurScheme;
    int m_nParamMode;
    KeyVal** m_ppUserKeyVal;
    KeyVal* m_pstKeyValTmp;
    KeyVal* m_pFctKeyVal;
    u32 m_nKeyValSum;
    KeyVal* m_pstKeyValLpr;
    keycmd* m_pKeyCmdMap;
    u32 m_nVersion;
    const VideoStreamModule* m_pVideoStreamModule;
    MachineInfo m_objMachineInfo;
    SensorState m_stState;
    int m_nKeyCmdSum;
    int m_nLastSchedule;
    bool m_bLprDevice;
    std::atomic<bool> m_bShowWDRFalg;
    bool m_bSchemeByTime;
    bool m_bSchemeByDayNight;
    bool m_bisLimitedIrPower;
    bool m_bHasLens;
    std::atomic<bool> m_bForceShutter;
    bool m_bThermal;
    std::atomic<bool> m_bShowLDCFlag;
    SensorZoomFocusParam m_objZoomFocusParam;

    // Own locks: the table lock is taken by every locked public operation after
    // m_objMutex; the sensor thread only ever try-locks it, so a pass never
    // blocks on a host call. The owner id lets a pass run on a thread that
    // already holds it (init inside resetParameters).
    std::mutex m_objTableMutex;
    std::atomic<std::thread::id> m_idTableOwner;
    // Guards m_objZoomFocusParam, which host threads and the sensor thread share.
    mutable std::mutex m_objZoomFocusMutex;
    // The KeyVal block that holds every scheme row and the factory row.
    KeyVal* m_pSchemeBlock;
};

// Beaway item shown or not; one flag for the process.
extern SENSOR_API std::atomic<bool> g_bShoWBeawayFalg;
SENSOR_API void setshowBeawayFalg(bool p_bShow);
SENSOR_API bool getshowBeawayFalg();
