// GObjectPtr<T>: owns one reference to a GObject (or any type with a ref/unref
// pair given by RefTraits). No logic code calls g_object_unref by hand.
#pragma once

#include <glib-object.h>

#include <utility>

namespace brevina {

enum class Adopt { alreadyOwned, addReference };

template <typename T>
class GObjectPtr {
public:
    GObjectPtr() noexcept = default;
    // Takes over a reference that the caller owns (a "transfer full" result).
    explicit GObjectPtr(T* object, Adopt adopt = Adopt::alreadyOwned) noexcept : m_object(object) {
        if (m_object && adopt == Adopt::addReference) g_object_ref(m_object);
    }
    GObjectPtr(const GObjectPtr& other) noexcept : m_object(other.m_object) {
        if (m_object) g_object_ref(m_object);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectPtr() {
        if (m_object) g_object_unref(m_object);
    }

    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }
    // Gives up ownership, for APIs that take a full reference.
    T* release() noexcept { return std::exchange(m_object, nullptr); }

private:
    T* m_object = nullptr;
};

template <typename T>
GObjectPtr<T> adoptGObject(T* object) {
    return GObjectPtr<T>(object, Adopt::alreadyOwned);
}

template <typename T>
GObjectPtr<T> retainGObject(T* object) {
    return GObjectPtr<T>(object, Adopt::addReference);
}

}  // namespace brevina
