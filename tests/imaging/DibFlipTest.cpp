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

// Every pixel of the cornered 5x3 picture lands where the turn sends it, whole (no channel
// swapped), and the filler bytes after each row stay 0xEE.
TEST(DibTurn, MovesEveryPixelWholeAndKeepsTheFiller) {
    const CDib original = CorneredImage();
    const struct {
        bool mirror, flip;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mirror ? "mirror " : "") + (c.flip ? "flip" : ""));
        CDib turned = original;
        TurnDib(turned, c.mirror, c.flip);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 5; ++j) {
                const int fromJ = c.mirror ? 4 - j : j;
                const int fromI = c.flip ? 2 - i : i;
                EXPECT_EQ(PixelAt(turned, j, i), PixelAt(original, fromJ, fromI))
                    << "pixel " << j << "," << i;
            }
            EXPECT_EQ(turned.GetRow(i)[15], 0xEE) << "filler of row " << i;
        }
        EXPECT_EQ(HeaderBytes(turned), HeaderBytes(original));
    }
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
