// SPDX-License-Identifier: GPL-2.0-or-later
// Owning handles for GStreamer and GLib objects. Each handle owns exactly one reference and
// says at its construction how it got it:
//   Adopt(p)  takes over a reference the caller was given (a floating reference, as element
//             factories hand out, is sunk into that one owned reference);
//   Ref(p)    adds a reference of its own to an object someone else keeps owning.
// Handles move but never copy, so a reference always has one owner.
#pragma once

// Our type names come before GLib's headers, which make TRUE and FALSE macros.
#include "platform/WinTypes.h"

#include <gst/gst.h>

#include <utility>

// Unreferences a GstObject or plain GObject, and sinks floating references on adoption.
struct GObjectTraits {
    static void Unref(gpointer p) { g_object_unref(p); }
    static void AddRef(gpointer p) { g_object_ref(p); }
    static void Sink(gpointer p) {
        if (g_object_is_floating(p)) {
            g_object_ref_sink(p);
        }
    }
};

// Unreferences a mini object (caps, sample, buffer, message, query, event).
struct GstMiniObjectTraits {
    static void Unref(gpointer p) { gst_mini_object_unref(GST_MINI_OBJECT_CAST(p)); }
    static void AddRef(gpointer p) { gst_mini_object_ref(GST_MINI_OBJECT_CAST(p)); }
    static void Sink(gpointer) {}
};

template <typename T, typename Traits>
class GRefPtr {
public:
    GRefPtr() = default;
    ~GRefPtr() { reset(); }
    GRefPtr(const GRefPtr&) = delete;
    GRefPtr& operator=(const GRefPtr&) = delete;
    GRefPtr(GRefPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    GRefPtr& operator=(GRefPtr&& other) noexcept {
        if (this != &other) {
            reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }

    static GRefPtr Adopt(T* p) {
        GRefPtr r;
        if (p) {
            Traits::Sink(p);
        }
        r.m_p = p;
        return r;
    }
    static GRefPtr Ref(T* p) {
        GRefPtr r;
        if (p) {
            Traits::AddRef(p);
        }
        r.m_p = p;
        return r;
    }

    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Hands the reference over to a callee that takes ownership.
    T* release() { return std::exchange(m_p, nullptr); }
    void reset() {
        if (T* p = std::exchange(m_p, nullptr)) {
            Traits::Unref(p);
        }
    }

private:
    T* m_p = nullptr;
};

template <typename T>
using GstObjectPtr = GRefPtr<T, GObjectTraits>;
template <typename T>
using GstMiniPtr = GRefPtr<T, GstMiniObjectTraits>;

using GstElementPtr = GstObjectPtr<GstElement>;
using GstBusPtr = GstObjectPtr<GstBus>;
using GstPadPtr = GstObjectPtr<GstPad>;
using GstDevicePtr = GstObjectPtr<GstDevice>;
using GstDeviceMonitorPtr = GstObjectPtr<GstDeviceMonitor>;
using GstCapsPtr = GstMiniPtr<GstCaps>;
using GstSamplePtr = GstMiniPtr<GstSample>;
using GstMessagePtr = GstMiniPtr<GstMessage>;

// Owns memory that GLib allocated (g_free).
class GCharPtr {
public:
    explicit GCharPtr(gchar* p = nullptr) : m_p(p) {}
    ~GCharPtr() { g_free(m_p); }
    GCharPtr(const GCharPtr&) = delete;
    GCharPtr& operator=(const GCharPtr&) = delete;
    const gchar* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    gchar* m_p;
};

// Owns a GError.
class GErrorPtr {
public:
    GErrorPtr() = default;
    ~GErrorPtr() { g_clear_error(&m_p); }
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    GError** out() { return &m_p; }
    GError* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    GError* m_p = nullptr;
};
