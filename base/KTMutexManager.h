// Scoped guard over a KTMutex.
#pragma once

#include "HostServices.h"

class KTMutexManager {
  public:
    KTMutexManager(KTMutex* mutex, const char* file, int line);
    ~KTMutexManager();

  private:
    KTMutexManager(const KTMutexManager&) = delete;
    KTMutexManager& operator=(const KTMutexManager&) = delete;
    KTMutex* m_pMutex;
};

// The guard variable's name is fixed, so one scope can hold only one; the mutex stays locked until
// that scope ends.
#define KT_MUTEX_GUARD(mutex) KTMutexManager ktMutexGuard_(&(mutex), __FILE__, __LINE__)
