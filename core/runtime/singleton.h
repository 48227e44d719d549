#pragma once

#include "core/runtime/singletonexception.h"

#include <typeinfo>

// Base of a class T that may exist at most once per process:
//     class UsbPortMap : public Singleton<UsbPortMap> { ... };
// Constructing a second T throws; instance() hands out the live one or throws.
//
// Threading: no lock. Instances are created and destroyed on the main thread
// during start-up and shut-down; other threads only call instance() while the
// instance lives.
template <class T>
class Singleton
{
public:
    Singleton()
    {
        if (ptr_)
            throw doubleInstanceException();
        ptr_ = this;
    }

    virtual ~Singleton()
    {
        if (ptr_ == this)
            ptr_ = nullptr;
    }

    static T *instance()
    {
        if (!ptr_)
            throw missingInstanceException();
        // The cast happens here rather than in the constructor: while the base
        // part is being built the object is not yet a T.
        return static_cast<T *>(ptr_);
    }

    Singleton(Singleton const &) = delete;
    Singleton &operator=(Singleton const &) = delete;

private:
    // The messages name T by its mangled type name ("10UsbPortMap"); each is
    // built once and every throw throws a copy.
    static SingletonException const &doubleInstanceException()
    {
        static const SingletonException e("Double instanciation of " +
                                          std::string(typeid(T).name()) + " singleton");
        return e;
    }

    static SingletonException const &missingInstanceException()
    {
        static const SingletonException e("Try to access to a not initialized " +
                                          std::string(typeid(T).name()) + " singleton");
        return e;
    }

    // The live instance; its base part, so that no cast to T is made before T
    // exists.
    static inline Singleton *ptr_ = nullptr;
};
