// Reference-counted callable: function<int> and the SafePointer that shares it.
#pragma once

#include <exception>
#include <string>
#include <typeinfo>

#include "SensorTypes.h"

// The library's one exception type.
class SENSOR_API KTRuntimeError : public std::exception {
  public:
    // A null text becomes an empty message, because building a std::string from a null pointer is
    // undefined.
    explicit KTRuntimeError(const char* const& text) : m_strMsg(text ? text : "") {}
    explicit KTRuntimeError(const std::string& text) : m_strMsg(text) {}
    ~KTRuntimeError() noexcept override {}
    // The pointer is valid only while this exception object lives, since the object owns the text.
    const char* what() const noexcept override { return m_strMsg.c_str(); }

  private:
    std::string m_strMsg;
};

// Prints "SafePointer Report:<type> <text>" and throws it as a KTRuntimeError.
[[noreturn]] SENSOR_API void reportSafePointerError(const char* text);

// Declared by name only, as SafePointer merely stores a pointer to it here; the bodies that call
// it follow RefCount.h further down.
class ref_count;
class ISensorController;

// Hides the concrete callable behind one type. SafePointer deletes the callable through this base,
// so the destructor must stay virtual.
template <class R>
class function_obj_base {
  public:
    virtual ~function_obj_base() {}
    virtual R operator()() = 0;
};

template <class R, class F>
class function_obj : public function_obj_base<R> {
  public:
    explicit function_obj(F f) : m_f(f) {}
    R operator()() override { return m_f(); }

  private:
    F m_f;
};

// Makes a callable from an object and one of its parameterless methods. The object is held as a
// plain pointer and not owned, so it must outlive every function built from this.
template <class R, class T>
class bind_funcobj0 {
  public:
    typedef R (T::*Method)();
    bind_funcobj0(Method m, T* obj) : m_method(m), m_obj(obj) {}
    R operator()() { return (m_obj->*m_method)(); }

  private:
    Method m_method;
    T* m_obj;
};

class BaseSafePointer {};

// Shares one heap object; the count lives in the host's RefCountManager.
template <class T>
class SafePointer : public BaseSafePointer {
  public:
    explicit SafePointer(T* p);
    SafePointer(const SafePointer& other);
    // As the pointer cannot be assigned, a function can be copied but not assigned either.
    SafePointer& operator=(const SafePointer&) = delete;
    virtual ~SafePointer();

    void inc_reference() const;
    void dec_reference();
    T* get() const { return m_pObj; }

  private:
    T* m_pObj;
    ref_count* m_pCount;
};

template <class R>
class function {
  public:
    explicit function(R (*f)()) : m_ptr(new function_obj<R, R (*)()>(f)) {}
    template <class T>
    explicit function(const bind_funcobj0<R, T>& b) : m_ptr(new function_obj<R, bind_funcobj0<R, T>>(b)) {}
    function(const function& other) = default;
    virtual ~function() {}
    // Copies of a function share one callable, so state kept inside it is common to all of them.
    R operator()() const { return (*m_ptr.get())(); }

  private:
    SafePointer<function_obj_base<R>> m_ptr;
};

#include "RefCount.h"

template <class T>
SafePointer<T>::SafePointer(T* p) : m_pObj(p), m_pCount(nullptr) {
    if (p == nullptr) {
        reportSafePointerError("Construct from NULL original pointer");
    }
    m_pCount = RefCountManager::getInstance()->retrieveRefCount(p, typeid(T).name());
}

template <class T>
SafePointer<T>::SafePointer(const SafePointer& other) : m_pObj(nullptr), m_pCount(nullptr) {
    if (other.m_pObj == nullptr) {
        reportSafePointerError("Construct from NULL <T>pointer");
    }
    // Counted before the members are filled: if this throws, the destructor of the new pointer
    // does not run, so no reference is given back that was never taken.
    other.inc_reference();
    m_pObj = other.m_pObj;
    m_pCount = other.m_pCount;
}

template <class T>
SafePointer<T>::~SafePointer() {
    try {
        dec_reference();
    } catch (...) {
        std::terminate();
    }
}

template <class T>
void SafePointer<T>::inc_reference() const {
    if (m_pCount == nullptr) {
        reportSafePointerError("Already destructed 1");
    }
    if (m_pCount->lock() != 0) {
        reportSafePointerError("Already destructed 2");
    }
    // The count record must still belong to this object. From here on the record is locked, so
    // each way out has to unlock it first.
    if (m_pCount->getPointer() != static_cast<const void*>(m_pObj)) {
        m_pCount->unLock();
        throw KTRuntimeError(std::string("not valid pointer in inc_reference "));
    }
    // A result of 0 means the object is already gone, so the copy is refused.
    if (m_pCount->inc_reference() == 0) {
        m_pCount->unLock();
        reportSafePointerError("Already destructed 3");
    }
    m_pCount->unLock();
}

template <class T>
void SafePointer<T>::dec_reference() {
    // The pointer is null once the last reference was dropped here, which makes a second call
    // harmless.
    if (m_pObj == nullptr) {
        return;
    }
    ref_count* count = m_pCount;
    count->lock();
    if (count->getPointer() != static_cast<const void*>(m_pObj)) {
        count->unLock();
        throw KTRuntimeError(std::string("not valid pointer in dec_reference"));
    }
    // With two holders counted, the first release gives 1 and only unlocks; the second gives 0 and
    // deletes the object.
    if (count->dec_reference() == 0) {
        delete m_pObj;
        m_pObj = nullptr;
        // The record is unlocked before it goes back to the manager and is not touched afterwards.
        count->unLock();
        RefCountManager::getInstance()->returnbackRefCount(count, typeid(T).name());
        m_pCount = nullptr;
        return;
    }
    count->unLock();
}
