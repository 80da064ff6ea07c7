// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/DibFlip.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "ImageFixtures.h"
#include "imaging/BmpRead.h"
#include "imaging/Dib.h"

namespace {

// Every pixel lands where the turn sends it, whole (no channel swapped), and the filler bytes
// after each row stay as they were: on the cornered 5x3 picture and on rows longer than the
// flip's chunk of 256 bytes.
TEST(DibTurn, MovesEveryPixelWholeAndKeepsTheFiller) {
    const CDib pictures[] = {CorneredImage(), RandomImage(101, 4, 5)};
    const struct {
        bool mirror, flip;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const CDib& original : pictures) {
        const int width = original.GetWidth();
        const int height = original.GetHeight();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(width) + (c.mirror ? " mirror" : "") +
                         (c.flip ? " flip" : ""));
            CDib turned = original;
            TurnDib(turned, c.mirror, c.flip);
            for (int i = 0; i < height; ++i) {
                for (int j = 0; j < width; ++j) {
                    ASSERT_EQ(PixelAt(turned, j, i), PixelAt(original, c.mirror ? width - 1 - j : j,
                                                             c.flip ? height - 1 - i : i))
                        << "pixel " << j << "," << i;
                }
                const int stride = static_cast<int>(DibStrideBytes(width));
                for (int k = 3 * width; k < stride; ++k) {
                    EXPECT_EQ(turned.GetRow(i)[k], original.GetRow(i)[k]) << "filler of row " << i;
                }
            }
            EXPECT_EQ(HeaderBytes(turned), HeaderBytes(original));
        }
    }
    const CDib original = CorneredImage();
    CDib corners = original;
    MirrorDib(corners);
    EXPECT_EQ(PixelAt(corners, 0, 0), TOP_RIGHT);
    FlipDib(corners);
    EXPECT_EQ(PixelAt(corners, 0, 0), BOTTOM_RIGHT);
    EXPECT_EQ(PixelAt(corners, 4, 2), TOP_LEFT);
}

// One row and one column are their own mirror and flip; an empty image is left alone.
TEST(DibTurn, DegenerateSizesStayAsTheyAre) {
    CDib column = RandomImage(1, 4, 7);
    const std::vector<BYTE> columnBytes = StoreBytes(column);
    MirrorDib(column);
    EXPECT_EQ(StoreBytes(column), columnBytes);
    CDib row = RandomImage(6, 1, 8);
    const std::vector<BYTE> rowBytes = StoreBytes(row);
    FlipDib(row);
    EXPECT_EQ(StoreBytes(row), rowBytes);
    CDib empty;
    TurnDib(empty, true, true);
    EXPECT_FALSE(empty.HoldsPixels());
}

class BmpReadBack : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = std::filesystem::temp_directory_path() /
                   ("velmora-bmpread-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    std::string File(const char* name) const { return (m_folder / name).string(); }

private:
    std::filesystem::path m_folder;
};

// What SaveBmp writes reads back byte for byte; another size, a cut or lengthened file, another
// format and no file are refused and leave the image as it was.
TEST_F(BmpReadBack, ReadsOnlyTheProgramsOwnPictureOfTheAskedSize) {
    const CDib picture = CorneredImage();
    const std::string good = File("good.bmp");
    ASSERT_EQ(picture.SaveBmp(good.c_str()), 0);
    CDib read;
    ASSERT_EQ(ReadBmp24(good.c_str(), 5, 3, read), 0);
    EXPECT_EQ(StoreBytes(read), StoreBytes(picture));
    EXPECT_EQ(HeaderBytes(read), HeaderBytes(picture));

    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const struct {
        const char* name;
        std::string content;
    } broken[] = {
        {"short.bmp", bytes.substr(0, bytes.size() - 1)},
        {"long.bmp", bytes + "x"},
        {"headers.bmp", bytes.substr(0, 54)},
        {"bits.bmp", std::string(bytes).replace(28, 1, 1, '\x20')},  // 32 bits a pixel
        {"signature.bmp", "XY" + bytes.substr(2)},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        std::ofstream(File(b.name), std::ios::binary) << b.content;
        CDib untouched = RandomImage(2, 2, 3);
        const std::vector<BYTE> before = StoreBytes(untouched);
        EXPECT_EQ(ReadBmp24(File(b.name).c_str(), 5, 3, untouched), -1);
        EXPECT_EQ(StoreBytes(untouched), before);
    }
    EXPECT_EQ(ReadBmp24(good.c_str(), 3, 5, read), -1) << "another size";
    EXPECT_EQ(ReadBmp24(File("none.bmp").c_str(), 5, 3, read), -1);
}

}  // namespace
