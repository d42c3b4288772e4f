#pragma once

#include <memory>

#include <glib-object.h>

namespace velm::shell::gtk {

// Owns one reference of a GObject.
struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};

template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes an extra reference.
template<typename T>
GObjectPtr<T> retain(T* object)
{
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// Adopts a reference the caller already owns (a "transfer full" result).
template<typename T>
GObjectPtr<T> adopt(T* object)
{
    return GObjectPtr<T>(object);
}

} // namespace velm::shell::gtk
