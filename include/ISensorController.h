// The image-sensor parameter controller: one object per camera channel.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "BeawayFlag.h"
#include "Function.h"
#include "HostServices.h"
#include "SchemeFiles.h"
#include "SensorDebug.h"
#include "SensorFile.h"
#include "SensorKeyVal.h"
#include "SensorKeys.h"
#include "SensorTypes.h"
#include "ia_interface.h"
#include "sensor.h"

class ISensorController;
struct ControllerSide;
struct SnsSite;

// A handler of the key-command table: command, option, value pointer; 0 on success.
typedef int (ISensorController::*SensorHandler)(u32, u32, void*);

// One record of the key-command table.
struct keycmd {
    u32 key;
    u32 ia_cmd;
    SensorHandler func;
    char key_name[32];
    char func_name[64];
};

// Records the key-command table has room for (170): as many as a scheme row
// holds, one number for both.
#define SENSOR_KEYCMD_CAPACITY SENSOR_FCT_CAPACITY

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
    static constexpr u32 kApplyingMask = bInitializing | bResetting | bRestoringLast | bSwitchingScheme;
    // The sensor thread makes no switch.
    static constexpr u32 kBusyMask = bResetting | bRestoringLast | bSwitchingScheme;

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
    // Creates the sensor thread (not started) and reads the machine's device type.
    ISensorController();
    // Runs uinit when the host has not, then stops and deletes the sensor thread.
    ~ISensorController();

    // Lifecycle
    // The 1-based channel, before init; device type 13 always gives 2, and channel 2 of the
    // two-sensor thermal types is the thermal sensor.
    void setChannelID(int p_nChannelID);
    // The host's video stream module, before init; kept, never deleted, called from the sensor thread too.
    void setVideoStreamModule(const VideoStreamModule* p_pVideoStreamModule);
    // Module id of the configuration given to init.
    int getSensorType();
    // 1 while initialised, else 0.
    int getSensorStatus();
    // Configuration, style, scheme files, first scheme, one thread pass here (about 1 s), thread
    // start. Always true; failed steps are reported.
    bool init(const ModuleConfigure& p_objModuleConfigure);
    // Stops the sensor thread (waits for its pass) and frees the tables; nothing when not initialised.
    void uinit();
    // Factory values into force, scheme files deleted and rewritten, uinit and init under the lock.
    // False when the scheme files could not be deleted or written anew.
    bool resetParameters();

    // Key-command table and dispatch
    // Copies the key's record of the key-command table into p_stKeyCmd; its slot, or -1.
    int findFromKeyCmdMap(const keycmd* p_pKeyCmdMap, unsigned p_nKey, keycmd& p_stKeyCmd);
    // ia_ioctrl_v2 on this channel; lens commands 1536..1616 are skipped (0) while zoom/focus is locked.
    int doIaCmd(u32 p_nCmd, u32 p_nDir, void* p_pVal);
    // One-shot actions: held back (0) while a whole scheme is applied, else doIaCmd.
    int doIaCmd_User(u32 p_nCmd, u32 p_nDir, void* p_pVal);
    // Shutter adjust: held back while busy, except the first command after uinit.
    int doIaCmdShutter(u32 p_nCmd, u32 p_nDir, void* p_pVal);
    // Key 8104: leaves a field-of-view request for channel 1's sensor thread. Always 0.
    int doIoCrtl(u32 p_nCmd, u32 p_nDir, void* p_pVal);
    // Test keys 190..193: the video module gets command and value. Always 0.
    int test_debugParam(u32 p_nCmd, u32 p_nDir, void* p_pVal);
    // notifySensorCommand of the video module (channel 1 on device type 13); 0 without a module.
    int notifyToVideo(int p_nKey, int p_nVal);
    // Does nothing.
    void printDebugMsg();

    // Day/night, mirror and Beaway
    // Day/night thresholds and sensitivity, sent as one dn_thr_st with the scheme's other two values.
    int doDNThr(u32 p_nCmd, u32 p_nDir, void* p_pVal);
    // Day/night switching times, sent as one dn_time_st with the scheme's other three values.
    int doDNTime(u32 p_nCmd, u32 p_nDir, void* p_pVal);
    // Mirror, with 1 and 2 swapped while Beaway is on: the video module first, then the layer.
    int doMirror(u32 p_nCmd, u32 p_nDir, void* p_pVal);
    // Beaway and the mirror value it implies; stores 0 and sends nothing while the Beaway flag is off.
    int doBeaway(u32 p_nCmd, u32 p_nDir, void* p_pVal);
    // Whether this channel offers WDR (init sets it from the video module).
    void setShowWDRFalg(bool p_bShow);
    // The WDR flag of this channel; true.
    bool getShowWDRFalg(bool& p_bShow);
    // Sets the process-wide Beaway flag (setshowBeawayFalg).
    void setShowBeawayFalg(bool p_bShow);
    // The process-wide Beaway flag; true.
    bool getShowBeawayFalg(bool& p_bShow);

    // Image features
    // WDR mode between video notifications 2370/0 and 2370/1; the video module's answer counts.
    // Stores 0 and sends nothing while WDR is hidden.
    int doHwdr(u32 p_nCmd, u32 p_nDir, void* p_pVal);
    // Capture offset: the layer, then the video module, whose answer counts.
    int doImageAdjust(u32 p_nCmd, u32 p_nDir, void* p_pVal);
    // Anti-shake: the video module, then the layer, whose answer counts.
    int doDIS(u32 p_nCmd, u32 p_nDir, void* p_pVal);
    // Panorama and mixed-stream keys: the video module only. Always 0.
    int doIaCmd_PanoTuning(u32 p_nCmd, u32 p_nDir, void* p_pVal);

    // Scheme tables and cache
    // Value of a key in row p_nScheme (the factory row included); its position, or -1. No lock.
    int getKeyValFromCache(u32 p_nScheme, u32 p_nKey, u32& p_nVal);
    // Writes a key's value in a user row (the factory row too with p_bForce); its position, -1
    // without the key, -2 for the factory row without p_bForce. No lock.
    int setKeyValToCache(u32 p_nScheme, u32 p_nKey, u32 p_nVal, bool p_bForce);
    // The record equals the scheme in force (the previous one during a switch).
    bool isKeyValSame(const KeyVal& p_stKeyVal);

    // Parameters
    // Applies a list through the key handlers, storing with p_bSave; 0, the negated key that
    // stopped it, or -1. No lock: the library's own callers hold it or are the sensor thread.
    int setParameters(KeyVal* p_pKeyval, u32 p_nKeyValNum, bool p_bSave);
    // Applies one value and with p_bSave stores it in the scheme in force; 0, -key or -1. Locked.
    int setParameter(int p_nKey, int p_nVal, bool p_bSave);
    // The stored value, else the layer's (-1 for the infrared keys); false when the layer fails. Locked.
    bool getParameter(int p_nKey, int& p_nVal);

    // Parameters as text
    // Applies a pair text "(key,value)..."; as the list form. Locked.
    int setParameters(const std::string& p_Parameters, bool p_bSave);
    // Pair text of the keys of an id text "(id,...)"; false when it is malformed. Locks per key.
    bool getParameters(const std::string& p_strIds, std::string& out_Parameters);
    // Appends the scheme in force as pair text (corrected values, or its file). True. Locked.
    bool getAllParameters(std::string& out_Parameters);
    // Splits an id text "(a,b,...)" into its items; false when it is malformed.
    bool parseSensorParameter(const std::string& p_strIds, std::vector<std::string>& p_vecIds);
    // Command 2816 with the three items of an id text; mode 2 replaces the text by the answer.
    int SensorCheck(std::string& p_strParam);

    // Schemes
    // Puts scheme p_nScheme (the last: factory values) into force; waits while busy. Locked.
    bool setParamScheme(int p_nScheme);
    // The scheme in force, -1 before init. Locked.
    bool getParamScheme(int& p_nScheme);
    // 1: the sensor thread selects schemes, 0: only the host does; waits while busy. Locked.
    bool setParamMode(int p_nMode);
    // The automatic selection setting. Locked.
    bool getParamMode(int& p_nMode);
    // Puts a scheme into force: the values that differ, or every value with p_bForce. No lock.
    int switch_to(int p_nScheme, bool p_bForce = false);
    // Applies a whole scheme with the day/night mode held at 0, without storing. No lock.
    int LPR_switch_to(int p_nScheme);
    // The first scheme whose daily window holds the time (nSchedule 1), else scheme 0.
    int judgeCurScheme(int& nScheme, int& nSchedule);

    // Restore and flush
    // Writes the scheme in force to its file; 0, 505/506/507 for an invalid window, -1. Locked.
    int flush();
    // Applies the stored value of a key again without storing; -1 without the key. Locked.
    int restore(int p_nKey);
    // restore of the focus mode (with a lens) and the exposure mode (not thermal).
    bool restoreAeMode();
    // Brings the scheme in force back to its file; true when all went through. Locked.
    bool resetToLastParameters();

    // Ranges
    // Default and allowed values of a shutter, iris or focus-limit command, space separated;
    // false when the layer lists no range for it.
    bool getSensorParamRange(int p_nCmd, int& nDefault, std::string& strParamRange);

    // Sensor thread body: one pass
    // One pass: a pending request, then the scheme the mode calls for. Run by init and the thread.
    int sensorThread();

    // UI documents
    // The settings-page XML trimmed to what the layer supports; waits up to 1.5 s for a busy
    // video module, then locks.
    std::string getUIStyleFile();
    // The common document of the UI file table; empty. Locked.
    std::string getUICommonFile(int p_nKey);
    // The language document of the UI file table; empty. Locked.
    std::string getUILanguageFile(int p_nKey);

    // Lens and exposure stepping
    // Manual focus mode and one step far; true without a lens.
    bool focusFar();
    // Manual focus mode and one step near; true without a lens.
    bool focusNear();
    // Exposure mode 3 and one iris step open; false when either fails.
    bool irisUp();
    // Exposure mode 3 and one iris step closed; false when either fails.
    bool irisDown();
    // One zoom step in.
    bool zoomIn();
    // One zoom step out.
    bool zoomOut();
    // Zoom motor position; true without a lens.
    bool setZoomValue(int p_nVal);
    // Zoom motor position and magnification in thousandths (untouched beyond 16x).
    bool getZoomValue(int& p_nPosition, int& p_nRatio);
    // Pan/tilt/zoom run state (command 1632); true without a lens.
    bool setPTZRunState(int p_nState);
    // Focus motor position; true without a lens.
    bool setFocusValue(int p_nVal);
    // Focus motor position; 0 without a lens.
    bool getFocusValue(int& p_nVal);
    // Focus mode (command 1536).
    bool setFocusMode(int p_nMode);
    // Focus mode (command 1536).
    bool getFocusMode(int& p_nMode);
    // Index of the current maximum shutter in the allowed list; false when it is not there.
    bool getShutterValue(int& p_nIndex);
    // Stores the allowed shutter at p_nIndex; false outside the list.
    bool setShutterValue(int p_nIndex);
    // One step up the allowed shutter list, staying at its end.
    bool shutterUp();
    // One step down the allowed shutter list, staying at its start.
    bool shutterDown();
    // Copies the zoom/focus lock settings out; 0.
    int getSensorZoomFocusParam(SensorZoomFocusParam& p_objParam);
    // Copies the zoom/focus lock settings in; 0.
    int setSensorZoomFocusParam(SensorZoomFocusParam& p_objParam);
    // Sets the zoom from the field-of-view file; always 1. Run by the sensor thread for key 8104.
    int sync_fov();

    // Feature accessors
    // Stored day/night mode; always true.
    bool getDNMode(int& p_nVal);
    // Stores the day/night mode.
    bool setDNMode(int p_nVal);
    // Stored WDR switch.
    bool getWDRSwitch(int& p_nVal);
    // Stores the WDR switch.
    bool setWDRSwitch(int& p_nVal);
    // Stored WDR strength.
    bool getWDRStrength(int& p_nVal);
    // Stores the WDR strength.
    bool setWDRStrength(int& p_nVal);
    // Stored highlight compensation switch.
    bool getHLCSwitch(int& p_nVal);
    // Stores the highlight compensation switch.
    bool setHLCSwitch(int& p_nVal);
    // Stored highlight compensation strength.
    bool getHLCStrength(int& p_nVal);
    // Stores the highlight compensation strength.
    bool setHLCStrength(int& p_nVal);
    // Stored backlight compensation switch.
    bool getBLCSwitch(int& p_nVal);
    // Stores the backlight compensation switch.
    bool setBLCSwitch(int& p_nVal);
    // Stored backlight compensation strength.
    bool getBLCStrength(int& p_nVal);
    // Stores the backlight compensation strength.
    bool setBLCStrength(int& p_nVal);
    // Stored defog switch.
    bool getDefogSwitch(int& p_nVal);
    // Stores the defog switch.
    bool setDefogSwitch(int& p_nVal);
    // Stored defog strength.
    bool getDefogStrength(int& p_nVal);
    // Stores the defog strength.
    bool setDefogStrength(int& p_nVal);
    // Stored 2D noise reduction switch.
    bool get2DSwitch(int& p_nVal);
    // Stores the 2D noise reduction switch.
    bool set2DSwitch(int& p_nVal);
    // Stored 2D noise reduction mode.
    bool get2DMode(int& p_nVal);
    // Stores the 2D noise reduction mode.
    bool set2DMode(int& p_nVal);
    // Stored 2D noise reduction automatic strength.
    bool get2DAutoMaxStrength(int& p_nVal);
    // Stores the 2D noise reduction automatic strength.
    bool set2DAutoMaxStrength(int& p_nVal);
    // Stored 2D noise reduction manual strength.
    bool get2DManualMaxStrength(int& p_nVal);
    // Stores the 2D noise reduction manual strength.
    bool set2DManualMaxStrength(int& p_nVal);
    // Stored 3D noise reduction switch.
    bool get3DSwitch(int& p_nVal);
    // Stores the 3D noise reduction switch.
    bool set3DSwitch(int& p_nVal);
    // Stored 3D noise reduction mode.
    bool get3DMode(int& p_nVal);
    // Stores the 3D noise reduction mode.
    bool set3DMode(int& p_nVal);
    // Stored 3D noise reduction automatic strength.
    bool get3DAutoMaxStrength(int& p_nVal);
    // Stores the 3D noise reduction automatic strength.
    bool set3DAutoMaxStrength(int& p_nVal);
    // Stored 3D noise reduction manual strength.
    bool get3DManualMaxStrength(int& p_nVal);
    // Stores the 3D noise reduction manual strength.
    bool set3DManualMaxStrength(int& p_nVal);
    // Stored mirror value.
    bool getMirrorValue(int& p_nVal);
    // Stores the mirror value and flushes the scheme.
    bool setMirrorMode(int p_nVal);
    // Stored Beaway value.
    bool getBeaway(int& p_nVal);
    // Stores the Beaway value.
    bool setBeaway(int& p_nVal);
    // Stores the white-light mode.
    bool setWhiteMode(int p_nVal);
    // Stores the light type; false outside 0..3.
    bool setLightType(int p_nVal);
    // Stores the infrared switch; switching it on first switches the white light off.
    bool setIRSwitch(int p_nVal);
    // Stores the white-light switch; switching it on first switches the infrared off.
    bool setWhiteSwitch(int p_nVal);
    // Infrared switch, read from the layer.
    bool getIRSwitch(int& p_nVal);
    // White-light switch, read from the layer.
    bool getWhiteSwitch(int& p_nVal);
    // White-light mode, read from the layer.
    bool getWhiteMode(int& p_nVal);
    // Light type, read from the layer.
    bool getLightType(int& p_nVal);
    // Iris position, read from the layer.
    bool getIrisValue(int& p_nVal);
    // Exposure mode 3, then the iris position (256..25600; above it 1048576). Not stored.
    bool setIrisValue(int p_nVal);
    // Heating status of a thermal device, read from the layer.
    bool getHeatStatus(bool& p_bStatus);
    // Temperature of a thermal device, read from the layer.
    bool getTempValue(int& p_nVal);
    // Passes the host's infrared LED record to the layer; false for null.
    bool setIrLedInfo(void* p_pInfo);
    // Day/night state, set in the layer.
    bool setDNState(int p_nVal);
    // Day/night state, read from the layer (0 day).
    bool getDNState(int& p_nVal);
    // Autofocus statistic, read from the layer.
    bool getAFStatistic(unsigned& p_nVal);
    // WDR mode as the sensor has it, read from the layer.
    bool getWDR(int& p_nVal);
    // Exposure strategy, set in the layer. Not stored.
    bool setExposureStrategy(int& p_nVal);
    // Execution status of an earlier command, read from the layer.
    bool getCmdExecStatus(int p_nCmd, int& p_nStatus);
    // Camera version text from the layer, at most 50 characters.
    bool getCameraVerInf(std::string& p_strVersion);

    // Pending pass-key request, shared by every controller of the process.
    // Channel of the pending request, -1 when none.
    static std::atomic<int> m_nChanneldDosomething;
    // Command of the pending request, -1 when none.
    static std::atomic<int> m_nPassKeycmd;

  private:
    friend struct SensorControllerTestAccess;
    friend class ApiLock;
    friend struct ParameterSteps;
    friend struct LifecycleSteps;
    friend struct PassSteps;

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
    int applyOne(KeyVal* p_pKeyval, u32 p_nIndex, bool p_bSave, bool& p_bStop, const SnsSite& p_stSite);
    // The daily window of the scheme in force: 0, or 505 (start), 506 (end), 507 (start not before end).
    int paramCheck();
    // What the controller keeps outside the object (ControllerInternal.h).
    ControllerSide& side() const;

    // Members in their documented order; the object is exactly these.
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
    bool m_bShowWDRFalg;
    bool m_bSchemeByTime;
    bool m_bSchemeByDayNight;
    bool m_bisLimitedIrPower;
    bool m_bHasLens;
    bool m_bForceShutter;
    bool m_bThermal;
    bool m_bShowLDCFlag;
    SensorZoomFocusParam m_objZoomFocusParam;
};

// Sets the Beaway flag of every controller of the process.
SENSOR_API void setshowBeawayFalg(bool p_bShow);
// The Beaway flag of the process.
SENSOR_API bool getshowBeawayFalg();
