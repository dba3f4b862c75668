// Internal helpers of the controller's sources.
#pragma once

#include <mutex>
#include <thread>

#include "ISensorController.h"
#include "KTMutexManager.h"

// Guard of the locked public operations: m_objMutex through KTMutexManager,
// then the controller's own table lock.
class ApiLock {
  public:
    ApiLock(ISensorController* ctrl, const char* file, int line)
        : m_guard(&ctrl->m_objMutex, file, line), m_pCtrl(ctrl) {
        m_pCtrl->m_objTableMutex.lock();
        m_pCtrl->m_idTableOwner.store(std::this_thread::get_id());
    }
    ~ApiLock() {
        m_pCtrl->m_idTableOwner.store(std::thread::id());
        m_pCtrl->m_objTableMutex.unlock();
    }

  private:
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;
    KTMutexManager m_guard;
    ISensorController* m_pCtrl;
};

#define SNS_API_LOCK() ApiLock snsApiLock_(this, __FILE__, __LINE__)

// The machine information file, read through devicePath().
constexpr const char* kMachineInfoFile = "/mnt/mtd/code/factory_setting/machineinfo.ini";

// The word a handler's value points at, 0 without one.
inline u32 valueAt(const void* p_pVal) {
    return p_pVal != nullptr ? *static_cast<const u32*>(p_pVal) : 0;
}

// Position of the first record of the row holding p_nKey, or -1.
inline int findKeyInRow(const KeyVal* p_pRow, u32 p_nCount, u32 p_nKey) {
    for (u32 i = 0; i < p_nCount; ++i) {
        if (p_pRow[i].key == p_nKey) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
