#pragma once
// Owning handles for what GLib and the libraries built on it hand out: a
// reference to an object (GObject and its kin, a GVariant, GBytes, a GUri, a
// boxed WebKit value), an error, a string or a string vector. Each handle owns
// exactly one reference or allocation, frees it once when it goes out of
// scope, and moves but never copies, so code above never pairs a call with
// its unref by hand and an early return cannot leak.
//
// The pointer a C function returns with "transfer full" is taken as it is
// (`Object<T>{p}`, `Variant{p}`); one returned "transfer none" and kept
// longer takes a reference of its own (`ref_object`). A floating reference
// (a GtkFileFilter not yet added, a fresh `g_variant_new`) is sunk first
// (`sink_object`, `sink_variant`). An out-parameter (`GError**`) is
// `handle.out()`, which frees what the handle held before.
//
// Any thread may use a handle; the object it holds keeps its own rules.

#include <glib-object.h>

#include <string>
#include <utility>

namespace tavrelo::helper::glib {

// One pointer, freed by `Free` (a function taking it, such as g_free,
// g_object_unref, g_variant_unref or a library's own *_unref).
template <class T, auto Free>
class Owned {
public:
    Owned() noexcept = default;
    explicit Owned(T* p) noexcept : p_(p) {}
    Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Hands the pointer to a callee that takes it over ("transfer full").
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }

    void reset(T* p = nullptr) noexcept {
        T* old = std::exchange(p_, p);
        if (old != nullptr) Free(old);
    }

    // For a C function's out-parameter: what was held is freed first.
    T** out() noexcept {
        reset();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

// A list whose items are GLib strings, the list and every item freed.
inline void free_string_list(GList* list) noexcept { g_list_free_full(list, g_free); }
inline void free_string_slist(GSList* list) noexcept { g_slist_free_full(list, g_free); }

template <class T>
using Object = Owned<T, &g_object_unref>;
using Variant = Owned<GVariant, &g_variant_unref>;
using Bytes = Owned<GBytes, &g_bytes_unref>;
using Uri = Owned<GUri, &g_uri_unref>;
using Error = Owned<GError, &g_error_free>;
using String = Owned<gchar, &g_free>;
using Memory = Owned<void, &g_free>;  // a block from g_malloc (an encoder's output buffer)
using StringVector = Owned<gchar*, &g_strfreev>;
using StringList = Owned<GList, &free_string_list>;
using StringSList = Owned<GSList, &free_string_slist>;

// A reference of the handle's own to an object the caller does not own.
template <class T>
Object<T> ref_object(T* object) noexcept {
    return Object<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Takes a new object whose only reference may be floating.
template <class T>
Object<T> sink_object(T* object) noexcept {
    return Object<T>(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}

// Takes a value that may be floating (a fresh g_variant_new) or full.
inline Variant sink_variant(GVariant* value) noexcept { return Variant(value ? g_variant_ref_sink(value) : nullptr); }

// The error's message, or `fallback` when there is no error or no message.
inline const char* message_or(const Error& error, const char* fallback = "?") noexcept {
    return error && error->message ? error->message : fallback;
}

// The text of a GLib string the caller owns, freed here; "" for null.
inline std::string take_string(gchar* text) {
    String owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

}  // namespace tavrelo::helper::glib
