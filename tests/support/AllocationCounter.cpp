// SPDX-License-Identifier: GPL-2.0-or-later
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Replaces the binary's global operator new and delete with versions built on malloc,
// aligned_alloc and free. An allocation first passes Admit, which refuses it or counts it, and
// only then asks the C library for memory. The throwing forms report a refusal as std::bad_alloc;
// the nothrow forms catch that and return nullptr. The switch, the count and the allowance are
// atomics shared by all threads.
std::atomic<bool> g_counting{true};
std::atomic<long> g_allocations{0};
std::atomic<long> g_failAfter{-1};  // allocations still allowed before one fails; -1: never fail

// Throws when the allocation is to fail; else counts it.
void Admit() {
    // With 2 allowed, two calls take the allowance to 1 and 0 and the third throws. It then stays
    // at 0, so later ones fail too until it is set again.
    long left = g_failAfter.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) {
            throw std::bad_alloc();
        }
        // A failed exchange reloads left, so the loop tests for 0 again and two threads cannot
        // both take the last allowance.
        if (g_failAfter.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            break;
        }
    }
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

void* Allocate(std::size_t size) {
    Admit();
    // malloc(0) may return null, which would pass for a failure here.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// The same for over-aligned types: a whole number of alignments, as aligned_alloc needs.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    Admit();
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up: 40 bytes at alignment 32 become 64.
    if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

long CountedAllocations() {
    return g_allocations.load(std::memory_order_relaxed);
}

void SetAllocationCounting(bool on) {
    g_counting.store(on, std::memory_order_relaxed);
}

void FailAllocationsAfter(long allowed) {
    g_failAfter.store(allowed, std::memory_order_relaxed);
}

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return AllocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// Memory from aligned_alloc goes back through plain free, so the alignment is not needed.
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
