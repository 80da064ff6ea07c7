// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/Dib.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ImageFixtures.h"

namespace {

// Checks that a CDib keeps its header, its pixel store and its table of row pointers in step while
// it is created, given a new header, copied, assigned and cleared. Header24 takes the store size
// separately from the dimensions, so a test can ask for spare bytes or for rows that do not fit.
// Tests of a kept or replaced store note its address, its bytes or both before the call and
// compare afterwards. The tests share no images, so they can run in any order.
BITMAPINFO Header24(int width, int height, DWORD sizeImage) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = 40;
    bmi.bmiHeader.biWidth = width;
    bmi.bmiHeader.biHeight = height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    bmi.bmiHeader.biSizeImage = sizeImage;
    return bmi;
}

// The row table must address the store bottom-up: entry k = bits + (height - 1 - k) x stride.
void ExpectRowTableInStore(const CDib& image) {
    // The 64-bit stride makes the whole offset product 64-bit. A height of 0 or less runs no
    // iteration, so this check alone does not prove that an image has rows.
    const long long stride = DibStrideBytes(image.GetWidth());
    for (int k = 0; k < image.GetHeight(); ++k) {
        ASSERT_EQ(image.GetRow(k), image.GetBits() + (image.GetHeight() - 1 - k) * stride)
            << "row " << k;
    }
}

// With n = 0 this gives true without reading p.
bool AllZero(const BYTE* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        if (p[k] != 0) {
            return false;
        }
    }
    return true;
}

TEST(DibStride, RowsArePaddedToMultiplesOfFourBytes) {
    // The stride is 3 x width rounded up to a multiple of 4: width 5 gives 15, then 16, and width
    // 321 gives 963, then 964. INT_MAX gives 6442450941, then 6442450944, which needs more than 32
    // bits.
    const struct {
        long long width, stride;
    } cases[] = {{0, 0},     {1, 4},     {2, 8},
                 {3, 12},    {4, 12},    {5, 16},
                 {320, 960}, {321, 964}, {INT_MAX, 6442450944LL}};
    for (const auto& c : cases) {
        EXPECT_EQ(DibStrideBytes(c.width), c.stride) << "width " << c.width;
    }
}

TEST(DibCreate, Makes24BitHeaderWithTopDownRowTable) {
    CDib image;
    ASSERT_EQ(image.Create(320, 240), 0);
    const BITMAPINFOHEADER& h = image.GetBitmapInfo()->bmiHeader;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 320);
    EXPECT_EQ(h.biHeight, 240);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, BI_RGB);
    EXPECT_EQ(h.biSizeImage, 230400u);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biYPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biClrImportant, 0u);
    const RGBQUAD& colour = image.GetBitmapInfo()->bmiColors[0];
    EXPECT_EQ(colour.rgbBlue | colour.rgbGreen | colour.rgbRed | colour.rgbReserved, 0);
    // Row 0 is the top of the picture but lies last in memory. At width 320 a row takes exactly
    // 960 bytes, with no filler.
    EXPECT_EQ(image.GetRow(0), image.GetBits() + 239 * 960);
    EXPECT_EQ(image.GetRow(239), image.GetBits());
    EXPECT_TRUE(AllZero(image.GetBits(), 230400)) << "a new store starts black";
}

TEST(DibCreate, OddWidthRowsCarryFillerBytes) {
    CDib image;
    ASSERT_EQ(image.Create(5, 2), 0);
    // Five pixels take 15 bytes, padded to 16, and two such rows make 32.
    EXPECT_EQ(image.GetSizeImage(), 32);
    EXPECT_EQ(image.GetRow(1), image.GetBits());
    EXPECT_EQ(image.GetRow(0), image.GetBits() + 16);
}

TEST(DibCreate, ImpossibleSizesLeaveNoImage) {
    // 40000 x 40000 needs 120000 x 40000 = 4800000000 bytes, too many for an int. The last two
    // sizes multiply to about 1.4e19, beyond even a signed 64-bit value, and two negative
    // dimensions give a positive product, so the sign of the product cannot reveal them.
    const struct {
        int width, height;
    } cases[] = {{-1, 5},
                 {5, -1},
                 {INT32_MAX, 2},
                 {40000, 40000},
                 {INT32_MAX, INT32_MAX},
                 {INT32_MIN, INT32_MIN}};
    for (const auto& c : cases) {
        // Starting from an image with pixels shows that a failed Create drops the old store and
        // does not keep it.
        CDib image = FilledImage(3, 2, 9);
        EXPECT_EQ(image.Create(c.width, c.height), -1) << c.width << "x" << c.height;
        EXPECT_EQ(image.GetBits(), nullptr);
        EXPECT_EQ(image.GetSizeImage(), 0);
    }
}

TEST(DibEmpty, HasZeroHeaderAndNoStore) {
    CDib image;
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    EXPECT_EQ(image.GetSizeImage(), 0);
    EXPECT_EQ(image.GetBits(), nullptr);
    EXPECT_FALSE(image.HoldsPixels());
    EXPECT_TRUE(AllZero(reinterpret_cast<const BYTE*>(image.GetBitmapInfo()), sizeof(BITMAPINFO)));
    EXPECT_EQ(image.Create(0, 0), -1) << "size 0 equals the empty image's: no store";
    EXPECT_EQ(image.GetBits(), nullptr);
}

TEST(DibConstruct, FromHeaderBlockCopiesBlockAndAllocatesZeroedStore) {
    BITMAPINFO bmi = Header24(4, 3, 36);
    // Values outside the fields that Header24 sets make the memcmp below prove that the whole
    // block is copied, colour entry included.
    bmi.bmiHeader.biXPelsPerMeter = 2835;
    bmi.bmiColors[0] = {1, 2, 3, 4};
    CDib image(&bmi);
    EXPECT_EQ(std::memcmp(image.GetBitmapInfo(), &bmi, sizeof bmi), 0);
    ASSERT_NE(image.GetBits(), nullptr);
    EXPECT_TRUE(AllZero(image.GetBits(), 36));
    ExpectRowTableInStore(image);

    CDib none(nullptr);
    EXPECT_EQ(none.GetBits(), nullptr);
}

TEST(DibSetBitmapInfo, SameSizeKeepsStoreAndPixels) {
    CDib image = CorneredImage();
    const BYTE* store = image.GetBits();
    // Noting the addresses as well as the bytes tells a store left in place from one remade with
    // equal contents.
    const BYTE* top = image.GetRow(0);
    const auto pixels = StoreBytes(image);
    EXPECT_EQ(image.Create(5, 3), 0);
    EXPECT_EQ(image.GetBits(), store);
    EXPECT_EQ(image.GetRow(0), top);
    EXPECT_EQ(StoreBytes(image), pixels);
}

TEST(DibSetBitmapInfo, NewSizeImageReplacesStoreAndRowTable) {
    CDib image = FilledImage(320, 240, 7);
    const BYTE* oldStore = image.GetBits();
    // The dimensions stay the same and only biSizeImage grows, so the size field alone must
    // trigger the new store. The rows still start at the same offsets, and the 64 spare bytes lie
    // after the top row.
    EXPECT_EQ(image.SetBitmapInfo(Header24(320, 240, 230400 + 64)), 0);
    EXPECT_EQ(image.GetSizeImage(), 230464);
    EXPECT_NE(image.GetBits(), oldStore);
    EXPECT_TRUE(AllZero(image.GetBits(), 230464));
    ExpectRowTableInStore(image);
}

TEST(DibSetBitmapInfo, NewDimensionsOfSameSizeRebuildRowTableOverSameStore) {
    // 320 x 240 and 240 x 320 both take 230400 bytes.
    CDib image = FilledImage(320, 240, 7);
    const BYTE* store = image.GetBits();
    EXPECT_EQ(image.Create(240, 320), 0);
    EXPECT_EQ(image.GetBits(), store);
    EXPECT_EQ(image.GetBits()[0], 7) << "pixels stay";
    // The stride falls from 960 to 720 while the size stays the same, so row 0 moves from offset
    // 229440 to 229680. A table kept because the store was kept would point at the wrong bytes.
    EXPECT_EQ(image.GetRow(0), store + 319 * 720);
    ExpectRowTableInStore(image);
}

TEST(DibSetBitmapInfo, NewWidthAloneRebuildsRowTable) {
    // A store larger than the rows need: 4 x 3 and 5 x 3 both fit 48 bytes, with strides 12
    // and 16.
    const BITMAPINFO narrow = Header24(4, 3, 48);
    CDib image(&narrow);
    const BYTE* store = image.GetBits();
    // Row 0 lies two strides up: 2 x 12 = 24 here and 2 x 16 = 32 after the change. Height and
    // store size do not change, so a rebuild that looked only at those would miss it.
    EXPECT_EQ(image.GetRow(0), store + 24);
    EXPECT_EQ(image.SetBitmapInfo(Header24(5, 3, 48)), 0);
    EXPECT_EQ(image.GetBits(), store);
    EXPECT_EQ(image.GetRow(0), store + 32);
    ExpectRowTableInStore(image);
}

// The same Create(0, 0) fails on an image that has no store. Here it succeeds and leaves a
// non-null pointer to no bytes, so HoldsPixels, not GetBits, tells whether there are pixels to
// read.
TEST(DibSetBitmapInfo, ZeroSizeOnImageWithStoreGivesEmptyStore) {
    CDib image = FilledImage(3, 2, 1);
    EXPECT_EQ(image.Create(0, 0), 0) << "the size changed, so a store of 0 bytes is made";
    EXPECT_NE(image.GetBits(), nullptr);
    EXPECT_FALSE(image.HoldsPixels());
}

// Headers the program never makes must not let a row reach outside the store (the resampler
// and kernel tests run such images through every operation that touches rows).
TEST(DibSetBitmapInfo, HeadersWhoseRowsDoNotFitGetNoRowTable) {
    // 4 x 3 pixels of 32 bits would fill 48 bytes exactly, so only the bit count can rule this
    // header out.
    BITMAPINFO bitCount32 = Header24(4, 3, 48);
    bitCount32.bmiHeader.biBitCount = 32;
    // 5 x 3 needs 48 bytes, so 47 is one short. A width of 800000000 needs 2400000000 bytes a row,
    // above INT_MAX, although a height of 0 makes the total 0.
    const struct {
        const char* name;
        BITMAPINFO bmi;
    } cases[] = {
        {"bit count 32", bitCount32},
        {"negative width", Header24(-5, 3, 48)},
        {"negative height", Header24(5, -3, 48)},
        {"store one byte short", Header24(5, 3, 47)},
        {"huge width", Header24(INT32_MAX, 1, 64)},
        {"row longer than INT_MAX bytes", Header24(800000000, 0, 64)},
        {"huge height", Header24(1, INT32_MAX, 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This image has a valid row table and a 48-byte store. Cases of 48 bytes therefore also
        // check that the old table is dropped when the size does not change.
        CDib image = FilledImage(5, 3, 3);
        // Such a header is accepted and stored as given; what the image loses is its row table,
        // not its store.
        EXPECT_EQ(image.SetBitmapInfo(c.bmi), 0);
        EXPECT_EQ(image.GetSizeImage(), static_cast<int>(c.bmi.bmiHeader.biSizeImage));
        EXPECT_NE(image.GetBits(), nullptr);
        EXPECT_FALSE(image.HoldsPixels());

        CDib constructed(&c.bmi);
        EXPECT_FALSE(constructed.HoldsPixels());
        CDib copy(image);
        EXPECT_FALSE(copy.HoldsPixels());

        // A header that fits again (same size, so no new store) brings the row table back.
        EXPECT_EQ(image.SetBitmapInfo(Header24(3, 2, c.bmi.bmiHeader.biSizeImage)), 0);
        EXPECT_TRUE(image.HoldsPixels());
        ExpectRowTableInStore(image);
    }
}

TEST(DibCopy, CopyConstructionDuplicatesPixelsIntoOwnStore) {
    const CDib source = RandomImage(320, 240, 1);
    CDib copy(source);
    EXPECT_EQ(HeaderBytes(copy), HeaderBytes(source));
    EXPECT_NE(copy.GetBits(), source.GetBits());
    EXPECT_EQ(StoreBytes(copy), StoreBytes(source));
    ExpectRowTableInStore(copy);
    const auto before = StoreBytes(source);
    // Flipping all bits changes the byte whatever its random value. Writing through the copy's row
    // table would alter the source if the table still pointed into the source's store.
    copy.GetRow(0)[0] ^= 0xFF;
    EXPECT_EQ(StoreBytes(source), before);
}

TEST(DibAssign, SelfAssignmentChangesNothing) {
    CDib image = CorneredImage();
    const BYTE* store = image.GetBits();
    const auto pixels = StoreBytes(image);
    CDib& alias = image;
    // An assignment that released its own store before reading the other image would lose the
    // pixels here.
    image = alias;
    EXPECT_EQ(image.GetBits(), store);
    EXPECT_EQ(StoreBytes(image), pixels);
}

TEST(DibAssign, SameSizeCopiesPixelsIntoExistingStore) {
    const CDib source = RandomImage(320, 240, 2);
    CDib target = FilledImage(320, 240, 0);
    const BYTE* store = target.GetBits();
    const BYTE* top = target.GetRow(0);
    target = source;
    EXPECT_EQ(target.GetBits(), store);
    EXPECT_EQ(target.GetRow(0), top);
    EXPECT_EQ(StoreBytes(target), StoreBytes(source));
}

TEST(DibAssign, OtherSizeTakesHeaderAndPixels) {
    const CDib source = CorneredImage();
    CDib target = FilledImage(320, 240, 0);
    target = source;
    EXPECT_EQ(HeaderBytes(target), HeaderBytes(source));
    EXPECT_EQ(StoreBytes(target), StoreBytes(source));
    // Reading by column and row goes through the target's row table, so this also fails if the
    // table still has the old 320 x 240 layout.
    EXPECT_EQ(PixelAt(target, 4, 2), BOTTOM_RIGHT);
}

TEST(DibAssign, EmptyOntoEmptyStaysEmpty) {
    CDib a;
    const CDib b;
    a = b;
    EXPECT_EQ(a.GetBits(), nullptr);
}

TEST(DibAdoptFormat, OtherSizeTakesHeaderWithoutPixels) {
    CDib big = RandomImage(640, 480, 3);
    // A resolution that Create does not set shows that the whole header is taken over, not just
    // the dimensions.
    big.GetBitmapInfo()->bmiHeader.biXPelsPerMeter = 1234;
    const auto bigPixels = StoreBytes(big);
    const auto bigHeader = HeaderBytes(big);
    CDib image = FilledImage(320, 240, 5);
    EXPECT_EQ(image.AdoptFormat(big), 0);
    EXPECT_EQ(HeaderBytes(image), bigHeader);
    EXPECT_EQ(image.GetSizeImage(), 480 * 1920);
    EXPECT_TRUE(AllZero(image.GetBits(), 480 * 1920)) << "no pixel is copied";
    ExpectRowTableInStore(image);
    EXPECT_EQ(StoreBytes(big), bigPixels);
    EXPECT_EQ(HeaderBytes(big), bigHeader);
}

TEST(DibAdoptFormat, SameSizeTakesHeaderFieldsAndKeepsPixels) {
    // The other image is black and the adopting one is not, so a copied pixel would show in the
    // comparison below.
    CDib other = FilledImage(5, 3, 0);
    other.GetBitmapInfo()->bmiHeader.biYPelsPerMeter = 99;
    CDib image = CorneredImage();
    const BYTE* store = image.GetBits();
    const auto pixels = StoreBytes(image);
    EXPECT_EQ(image.AdoptFormat(other), 0);
    EXPECT_EQ(image.GetBitmapInfo()->bmiHeader.biYPelsPerMeter, 99);
    EXPECT_EQ(image.GetBits(), store);
    EXPECT_EQ(StoreBytes(image), pixels);
}

TEST(DibClear, LeavesEmptyImage) {
    CDib image = CorneredImage();
    // A non-zero colour entry makes the final check cover the bytes after the header fields too.
    image.GetBitmapInfo()->bmiColors[0].rgbRed = 5;
    image.Clear();
    EXPECT_EQ(image.GetSizeImage(), 0);
    EXPECT_EQ(image.GetBits(), nullptr);
    EXPECT_FALSE(image.HoldsPixels());
    EXPECT_TRUE(AllZero(reinterpret_cast<const BYTE*>(image.GetBitmapInfo()), sizeof(BITMAPINFO)));
    EXPECT_EQ(image.Create(2, 2), 0) << "a cleared image takes a new header";
    ExpectRowTableInStore(image);
}

}  // namespace
