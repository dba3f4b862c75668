// The reference counts: ref_count and the manager that hands them out.
#include "RefCount.h"

int ref_count::lock() {
    m_mutex.lock();
    return 0;
}

void ref_count::unLock() {
    m_mutex.unlock();
}

// A count that has reached 0 is not revived: the 0 returned tells the caller that no reference was
// taken.
int ref_count::inc_reference() const {
    if (m_nCount <= 0) {
        return 0;
    }
    return ++m_nCount;
}

int ref_count::dec_reference() {
    if (m_nCount > 0) {
        --m_nCount;
    }
    return m_nCount;
}

RefCountManager* RefCountManager::getInstance() {
    static RefCountManager manager;
    return &manager;
}

// Makes a new count on each call; the caller hands it back through returnbackRefCount, which
// deletes it.
ref_count* RefCountManager::retrieveRefCount(void* object, const char* /*typeName*/) {
    return new ref_count(object);
}

void RefCountManager::returnbackRefCount(ref_count* count, const char* /*typeName*/) {
    delete count;
}
