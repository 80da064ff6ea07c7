// SPDX-License-Identifier: GPL-2.0-or-later
// Allocation behaviour of the imaging core, seen through a replaced global operator new that
// counts allocations and can be told to fail: the steady state of the frame pipeline must not
// allocate, and running out of memory must leave every image usable.
#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "AllocationCounter.h"
#include "ImageFixtures.h"
#include "imaging/Composite.h"
#include "imaging/Dib.h"
#include "imaging/Resample.h"
#include "imaging/ResampleReference.h"

namespace {

constexpr RGBTRIPLE TINT{0xe8, 0x62, 0x7c};

// One tick of the frame pipeline in its steady state, for every source size the program meets.
TEST(SteadyState, ResizeAndKernelsDoNotAllocate) {
    const struct {
        int width, height;
    } sizes[] = {{640, 480}, {720, 480},  {352, 288},   {176, 144}, {160, 120},
                 {320, 240}, {1280, 720}, {1920, 1080}, {2000, 3}};
    CDib scaled;
    CDib background = RandomImage(320, 240, 1);
    CDib output;
    for (const auto& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
        const CDib frame = RandomImage(s.width, s.height, 2);
        ResizeBilinear(frame, scaled, 320, 240);  // may allocate: first of this size
        CompositeTint(scaled, background, output, 200.0, TINT);
        const AllocationCount count;
        ResizeBilinear(frame, scaled, 320, 240);
        CompositeTint(scaled, background, output, 200.0, TINT);
        CompositeBlend(scaled, background, output, 200.0);
        EXPECT_EQ(count.Made(), 0);
    }
}

TEST(SteadyState, SameSizeOperationsKeepTheirStores) {
    CDib image = RandomImage(320, 240, 3);
    const CDib other = RandomImage(320, 240, 4);
    CDib zeroSized = FilledImage(3, 2, 0);
    zeroSized.Create(0, 0);
    const AllocationCount count;
    image.Create(320, 240);
    image = other;
    // Assigned to itself through a reference, as aliased code would do it.
    const CDib& alias = image;
    image = alias;
    image.SetBitmapInfo(*other.GetBitmapInfo());
    zeroSized.Create(0, 0);
    EXPECT_EQ(count.Made(), 0);
}

// If memory runs out at the n-th allocation of an operation, the image keeps the header,
// store, row table and pixels it had, and can be cleared, re-made and destroyed afterwards.
TEST(OutOfMemory, ImageKeepsItsStateAndStaysUsable) {
    const CDib big = RandomImage(64, 48, 5);
    const struct {
        const char* name;
        void (*operation)(CDib& image, const CDib& big);
    } operations[] = {
        {"Create", [](CDib& image, const CDib&) { image.Create(64, 48); }},
        {"SetBitmapInfo",
         [](CDib& image, const CDib& b) { image.SetBitmapInfo(*b.GetBitmapInfo()); }},
        {"assignment", [](CDib& image, const CDib& b) { image = b; }},
        {"AdoptFormat", [](CDib& image, const CDib& b) { image.AdoptFormat(b); }},
        {"ResizeBilinear", [](CDib& image, const CDib& b) { ResizeBilinear(b, image, 30, 20); }},
        {"CompositeBlend", [](CDib& image, const CDib& b) { CompositeBlend(b, b, image, 0.0); }},
    };
    for (const auto& op : operations) {
        // Fail the first, then the second (row table, or the store after a copy) allocation.
        for (long allowed : {0L, 1L, 2L}) {
            SCOPED_TRACE(::testing::Message() << op.name << ", failing after " << allowed);
            CDib image = CorneredImage();
            const auto header = HeaderBytes(image);
            const auto pixels = StoreBytes(image);
            const BYTE* store = image.GetBits();
            const BYTE* top = image.GetRow(0);
            bool threw = false;
            try {
                const FailingAllocations failing(allowed);
                op.operation(image, big);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            if (!threw) {
                continue;  // the operation needed fewer allocations than allowed
            }
            EXPECT_EQ(HeaderBytes(image), header);
            EXPECT_EQ(image.GetBits(), store);
            EXPECT_EQ(image.GetRow(0), top);
            EXPECT_EQ(StoreBytes(image), pixels);
            image.Clear();
            EXPECT_EQ(image.Create(7, 3), 0);
            EXPECT_TRUE(image.HoldsPixels());
        }
    }
}

// A thread's first scaling keeps its plans in memory of its own; without that memory it
// still scales, planning as if nothing were kept, and a later scaling keeps them.
TEST(OutOfMemory, ScalingWithoutMemoryForItsPlansStillScales) {
    const CDib source = RandomImage(352, 288, 7);
    CDib literal;
    literal.Create(320, 240);
    ResizeBilinearReference(source, literal, 320, 240);
    CDib scaled;
    scaled.Create(320, 240);
    std::thread([&] {
        {
            const FailingAllocations failing(0);
            ResizeBilinear(source, scaled, 320, 240);
        }
        EXPECT_EQ(StoreBytes(scaled), StoreBytes(literal));
        FillPattern(scaled, 3);
        const AllocationCount count;
        ResizeBilinear(source, scaled, 320, 240);
        EXPECT_GT(count.Made(), 0);  // the plans' memory, now made
        EXPECT_EQ(StoreBytes(scaled), StoreBytes(literal));
    }).join();
}

TEST(OutOfMemory, ConstructionFailsCleanly) {
    const CDib source = RandomImage(9, 7, 6);
    for (long allowed : {0L, 1L}) {
        const FailingAllocations failing(allowed);
        EXPECT_THROW(CDib copy(source), std::bad_alloc);
        EXPECT_THROW(CDib fromHeader(source.GetBitmapInfo()), std::bad_alloc);
    }
    // LeakSanitizer checks at exit that no partial store was left behind.
}

}  // namespace
