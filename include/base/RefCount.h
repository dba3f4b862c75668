// Host service: shared reference counts for the callable's SafePointer.
#pragma once

#include <mutex>

class ref_count {
  public:
    explicit ref_count(void* object) : m_pObject(object), m_nCount(1) {}
    int lock();
    void unLock();
    void* getPointer() const { return m_pObject; }
    int inc_reference() const;  // non-zero on success
    int dec_reference();        // the count that remains

  private:
    void* m_pObject;
    mutable int m_nCount;
    std::mutex m_mutex;
};

class RefCountManager {
  public:
    static RefCountManager* getInstance();
    ref_count* retrieveRefCount(void* object, const char* typeName);
    void returnbackRefCount(ref_count* count, const char* typeName);
};
