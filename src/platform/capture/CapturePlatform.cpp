// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/CapturePlatform.h"

#include <atomic>

#include "platform/capture/GstCapturePlatform.h"

namespace {

std::atomic<CapturePlatform*>& Replacement() {
    static std::atomic<CapturePlatform*> replacement{nullptr};
    return replacement;
}

}  // namespace

CapturePlatform& CurrentCapturePlatform() {
    // Loaded once, so the pointer tested is the one returned even if another thread swaps it in
    // between.
    if (CapturePlatform* platform = Replacement().load()) {
        return *platform;
    }
    return DefaultGstCapturePlatform();
}

CapturePlatform* SetCapturePlatform(CapturePlatform* platform) {
    // One atomic step, so concurrent callers each get back exactly the platform they displaced.
    return Replacement().exchange(platform);
}
