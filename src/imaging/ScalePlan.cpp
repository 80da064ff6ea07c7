// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/ScalePlan.h"

#include <memory>
#include <new>

// Allocates one plan per thread on demand, trying again at each call after a failure.
ScalePlan* ThreadScalePlan() {
    thread_local std::unique_ptr<ScalePlan> plan;
    if (plan == nullptr) {
        plan.reset(new (std::nothrow) ScalePlan);
    }
    return plan.get();
}
