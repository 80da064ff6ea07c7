// SPDX-License-Identifier: GPL-2.0-or-later
// Ends GStreamer's idle streaming threads when the test binary has run its tests.
//
// Streaming threads come from GLib's shared thread pool, which keeps idle ones until they time
// out. A thread that ran a decoder of a loaded plugin (jpegdec, souphttpsrc) keeps that
// library's thread-local storage, and LeakSanitizer's scan of such a thread at exit crashes
// (FIXME: a LeakSanitizer fault with dynamically loaded thread-local storage on glibc 2.36;
// remove once the toolchain's sanitizer runtime handles it). The threads are ended first.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class GstThreadCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        // Waits for every task's thread to return to the shared pool, then ends the idle ones.
        gst_task_cleanup_all();
        g_thread_pool_stop_unused_threads();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (g_thread_pool_get_num_unused_threads() > 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A thread that has left the pool still has to return from its function.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

[[maybe_unused]] ::testing::Environment* const g_cleanup =
    ::testing::AddGlobalTestEnvironment(new GstThreadCleanup);

}  // namespace
