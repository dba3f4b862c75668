// A controller initialised on a copy of the demo device.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ControllerAccess.h"
#include "DevicePath.h"
#include "TestSupport.h"
#include "VideoSim.h"

namespace testsupport {

// Runs the controller's own init on device files under the temporary root and lets tests compare
// its tables with the stored files. SetUp copies the demo device, then a test calls start before
// it uses ctrl, row or factory, which all dereference m_ctrl. start keeps its arguments so that
// restart can build another controller on the same files. Tables and file contents both become
// KeyVal vectors, which the free functions search, alter and compare.
const char* const kDemoDetail = "(sensorType=imx327)(lensId=3)(max_scheme=4)";

inline std::string schemeFile(int camera, int scheme) {
    return schemeFilePath(false, camera, scheme);
}

// Bytes of a table as stored in a scheme file.
inline std::string recordsText(const std::vector<KeyVal>& records) {
    // The explicit length matters: records contain zero bytes, which would end a plain C string.
    return std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(KeyVal));
}

inline std::vector<KeyVal> recordsOf(const std::string& bytes) {
    // The division rounds down, so a tail shorter than one record is left out.
    std::vector<KeyVal> out(bytes.size() / sizeof(KeyVal));
    if (!out.empty()) {
        memcpy(out.data(), bytes.data(), out.size() * sizeof(KeyVal));
    }
    return out;
}

inline std::string versionText(u32 version) {
    // These are the four bytes of the number as it lies in memory, not its digits.
    return std::string(reinterpret_cast<const char*>(&version), 4);
}

class InitTest : public SensorTest {
  protected:
    using Access = SensorControllerTestAccess;

    void SetUp() override {
        SensorTest::SetUp();
        root()->copyDemoDevice();
    }
    void TearDown() override {
        // Stays null in a test that never called start. uinit runs before the base TearDown, which
        // deletes the device root.
        if (m_ctrl) {
            m_ctrl->uinit();
            m_ctrl.reset();
        }
        SensorTest::TearDown();
    }

    static ModuleConfigure config(const std::string& detail = kDemoDetail) {
        ModuleConfigure objConfig;
        objConfig.setModuleId(1);
        objConfig.setParameters("sensor=imx327");
        objConfig.setDetail(detail);
        return objConfig;
    }

    // Constructs and initialises the controller of `camera`; the sensor thread is
    // stopped again unless `keepThread`, so that tests drive the passes themselves.
    ISensorController& start(const std::string& detail = kDemoDetail, int camera = 1, bool keepThread = false,
                             bool withVideo = true) {
        // On a restart detail refers to m_strDetail itself; std::string handles this
        // self-assignment.
        m_strDetail = detail;
        m_nCamera = camera;
        m_bKeepThread = keepThread;
        m_bWithVideo = withVideo;
        m_ctrl.reset(new ISensorController());
        m_ctrl->setChannelID(camera);
        if (withVideo) {
            m_ctrl->setVideoStreamModule(&m_video);
        }
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // this function returns a reference.
        EXPECT_TRUE(m_ctrl->init(config(detail)));
        if (!keepThread) {
            Access::thread(*m_ctrl)->stop();
        }
        return *m_ctrl;
    }

    // A fresh controller with the same settings, as after a reboot.
    void restart() { start(m_strDetail, m_nCamera, m_bKeepThread, m_bWithVideo); }

    ISensorController& ctrl() { return *m_ctrl; }

    std::vector<KeyVal> row(u32 scheme) {
        const KeyVal* p = Access::row(*m_ctrl, scheme);
        // Returns a copy, so a row taken before a change can be compared with the row after it.
        return std::vector<KeyVal>(p, p + Access::keyValSum(*m_ctrl));
    }
    std::vector<KeyVal> factory() { return row(Access::sysConf(*m_ctrl).nSchemeSum); }

    std::vector<KeyVal> fileRecords(const std::string& devicePath) {
        return recordsOf(root()->readFile(devicePath));
    }

    // Sets the debug switch file: level, assertions off.
    void setDebugLevel(int level) { root()->writeFile(kDebugSwitchFile, std::to_string(level) + "\n0\n"); }

    // Declared before m_ctrl and therefore destroyed after it, as the controller is given its
    // address.
    SimVideoStreamModule m_video;
    std::unique_ptr<ISensorController> m_ctrl;
    std::string m_strDetail;
    int m_nCamera = 1;
    bool m_bKeepThread = false;
    bool m_bWithVideo = true;
};

// Value of the first record with `key`, or `missing`.
inline u32 valueOf(const std::vector<KeyVal>& records, u32 key, u32 missing = 0xFFFFFFFFu) {
    for (const KeyVal& kv : records) {
        if (kv.key == key) {
            return kv.value;
        }
    }
    return missing;
}

// Takes the records by value, so the caller's list is unchanged. Only the first match is set;
// without one the copy comes back as it was.
inline std::vector<KeyVal> withValue(std::vector<KeyVal> records, u32 key, u32 value) {
    for (KeyVal& kv : records) {
        if (kv.key == key) {
            kv.value = value;
            break;
        }
    }
    return records;
}

inline bool sameKeys(const std::vector<KeyVal>& a, const std::vector<KeyVal>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Order counts: the same keys in another sequence do not match.
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key) {
            return false;
        }
    }
    return true;
}

inline bool sameRecords(const std::vector<KeyVal>& a, const std::vector<KeyVal>& b) {
    // The empty test keeps null data pointers away from memcmp.
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(KeyVal)) == 0);
}

}  // namespace testsupport
