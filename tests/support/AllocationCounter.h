// SPDX-License-Identifier: GPL-2.0-or-later
// Counting allocations and making them fail, through a replacement of the global operator new
// and delete, for tests that check what the program allocates and how it copes without memory.
//
// A replaced operator new is the whole binary's, so AllocationCounter.cpp is never part of a
// library that other binaries link: a test binary that counts compiles it in by linking
// velmora_allocation_counter, and is a binary of its own.
#pragma once

// Allocations made so far (on every thread) while counting was on.
long CountedAllocations();
// Counting is on from the start; a test turns it off around work that is not what it measures.
void SetAllocationCounting(bool on);
// Lets `allowed` more allocations succeed and fails every later one with std::bad_alloc; -1
// lets every allocation succeed again.
void FailAllocationsAfter(long allowed);

// Counts the allocations made while it lives.
class AllocationCount {
public:
    AllocationCount() : m_start(CountedAllocations()) {}
    long Made() const { return CountedAllocations() - m_start; }

private:
    long m_start;
};

// Lets `allowed` allocations succeed, then fails every later one while it lives.
class FailingAllocations {
public:
    explicit FailingAllocations(long allowed) { FailAllocationsAfter(allowed); }
    ~FailingAllocations() { FailAllocationsAfter(-1); }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};
