// The scoped guard of the host's mutex.
#include "KTMutexManager.h"

KTMutexManager::KTMutexManager(KTMutex* mutex, const char* file, int line) : m_pMutex(mutex) {
    m_pMutex->Lock(file, line);
}

KTMutexManager::~KTMutexManager() {
    m_pMutex->Unlock(__FILE__, __LINE__);
}
