#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "imaging/Dib.h"

namespace {

namespace fs = std::filesystem;

std::vector<BYTE> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::uint32_t Le32(const std::vector<BYTE>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Le16(const std::vector<BYTE>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Every test runs in a fresh directory of its own, which is also the working directory, so
// that snapshot templates name files inside it.
class BmpFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-bmp-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_previous = fs::current_path();
        fs::current_path(m_dir);
    }
    void TearDown() override {
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    fs::path m_dir;
    fs::path m_previous;
};

// Decodes the file with Pillow and compares every pixel with the image.
void ExpectDecodesTo(const fs::path& file, const CDib& image) {
    const fs::path script = fs::path(VELMORA_IMAGING_TEST_DIR) / "decode_bmp.py";
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    ASSERT_EQ(pclose(pipe), 0) << output;

    std::istringstream in(output);
    int width = 0, height = 0;
    std::string hex;
    in >> width >> height >> hex;
    ASSERT_EQ(width, image.GetWidth());
    ASSERT_EQ(height, image.GetHeight());
    ASSERT_EQ(hex.size(), static_cast<std::size_t>(width) * height * 6);
    std::size_t at = 0;
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j, at += 6) {
            const Pixel p = PixelAt(image, j, i);
            const auto channel = [&](int k) {
                return std::stoi(hex.substr(at + 2 * k, 2), nullptr, 16);
            };
            ASSERT_EQ(channel(0), p[2]) << "red at " << j << "," << i;
            ASSERT_EQ(channel(1), p[1]) << "green at " << j << "," << i;
            ASSERT_EQ(channel(2), p[0]) << "blue at " << j << "," << i;
        }
    }
}

TEST_F(BmpFiles, WritesHeadersAndBottomRowFirst) {
    CDib image = RandomImage(320, 240, 11);
    ASSERT_EQ(image.SaveBmp("out.bmp"), 0);
    const auto file = ReadFile("out.bmp");
    ASSERT_EQ(file.size(), 54u + 240 * 960);
    EXPECT_EQ(file[0], 0x42);
    EXPECT_EQ(file[1], 0x4D);
    EXPECT_EQ(Le32(file, 2), 54u + 240 * 960);
    EXPECT_EQ(Le16(file, 6), 0);
    EXPECT_EQ(Le16(file, 8), 0);
    EXPECT_EQ(Le32(file, 10), 54u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(Le32(file, 18), 320u);
    EXPECT_EQ(Le32(file, 22), 240u);
    EXPECT_EQ(Le16(file, 26), 1);
    EXPECT_EQ(Le16(file, 28), 24);
    EXPECT_EQ(Le32(file, 30), 0u);
    EXPECT_EQ(Le32(file, 34), 230400u);
    for (std::size_t at : {38u, 42u, 46u, 50u}) {
        EXPECT_EQ(Le32(file, at), 0u) << "offset " << at;
    }
    EXPECT_TRUE(std::equal(file.begin() + 54, file.begin() + 1014, image.GetRow(239)));
    EXPECT_TRUE(std::equal(file.begin() + 54, file.end(), image.GetBits()));
    ExpectDecodesTo("out.bmp", image);
}

TEST_F(BmpFiles, OddSizedImageKeepsCornersAndFillerBytes) {
    const CDib image = CorneredImage();
    ASSERT_EQ(image.SaveBmp("odd.bmp"), 0);
    const auto file = ReadFile("odd.bmp");
    ASSERT_EQ(file.size(), 54u + 3 * 16);
    EXPECT_TRUE(std::equal(file.begin() + 54, file.end(), image.GetBits())) << "filler included";
    ExpectDecodesTo("odd.bmp", image);
}

TEST_F(BmpFiles, HeaderFieldsAreWrittenAsHeld) {
    CDib image = CorneredImage();
    image.GetBitmapInfo()->bmiHeader.biXPelsPerMeter = -2;
    image.GetBitmapInfo()->bmiHeader.biClrImportant = 0x01020304;
    image.GetBitmapInfo()->bmiColors[0] = {9, 9, 9, 9};
    ASSERT_EQ(image.SaveBmp("held.bmp"), 0);
    const auto file = ReadFile("held.bmp");
    EXPECT_EQ(Le32(file, 38), 0xFFFFFFFEu);
    EXPECT_EQ(Le32(file, 50), 0x01020304u);
    EXPECT_EQ(file.size(), 54u + 48) << "the colour entry is not written";
}

TEST_F(BmpFiles, ReplacesExistingFile) {
    WriteFile("snap.bmp", std::string(100000, 'x'));
    ASSERT_EQ(CorneredImage().SaveBmp("snap.bmp"), 0);
    EXPECT_EQ(fs::file_size("snap.bmp"), 54u + 48);
}

TEST_F(BmpFiles, ImageWithoutStoreTouchesNoFile) {
    WriteFile("keep.bmp", "old");
    const CDib empty;
    EXPECT_EQ(empty.SaveBmp("keep.bmp"), -1);
    EXPECT_EQ(empty.SaveBmp("new.bmp"), -1);
    EXPECT_EQ(ReadFile("keep.bmp"), (std::vector<BYTE>{'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists("new.bmp"));
}

TEST_F(BmpFiles, UnopenableNameFails) {
    EXPECT_EQ(CorneredImage().SaveBmp("missing-dir/out.bmp"), -1);
    EXPECT_EQ(CorneredImage().SaveBmp(""), -1);
    EXPECT_TRUE(Files().empty());
}

// A full device fails either a write (the 320 x 240 store goes past stdio's buffer) or the
// flush at close (the small image fits the buffer). Neither may report success, and a device
// is never removed.
TEST_F(BmpFiles, FullDeviceFailsOnWriteAndOnClose) {
    struct stat st {};
    if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) {
        GTEST_SKIP() << "no /dev/full";
    }
    EXPECT_EQ(RandomImage(320, 240, 4).SaveBmp("/dev/full"), -1) << "write failure";
    EXPECT_EQ(CorneredImage().SaveBmp("/dev/full"), -1) << "close failure";
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A file-size limit makes the store's write fail part-way (root is bound by it too). The short
// file must not stay behind looking like a snapshot.
TEST_F(BmpFiles, FailedWriteRemovesIncompleteFile) {
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 10000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    WriteFile("snap.bmp", "previous snapshot");
    const int fresh = RandomImage(320, 240, 5).SaveBmp("fresh.bmp");
    const int replaced = RandomImage(320, 240, 5).SaveBmp("snap.bmp");
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(fresh, -1);
    EXPECT_EQ(replaced, -1);
    EXPECT_TRUE(Files().empty()) << "short files removed";
}

TEST_F(BmpFiles, SnapshotTemplatesNameTheFile) {
    const struct {
        const char* nameTemplate;
        int counter;
        const char* name;
    } cases[] = {
        {"snap%03d.bmp", 7, "snap007.bmp"}, {"100%%_%d.bmp", 5, "100%_5.bmp"},
        {"out.bmp", 0, "out.bmp"},          {"out.bmp", 12345, "out.bmp"},
        {"%%%%%x%%.bmp", 255, "%%ff%.bmp"}, {"%-+ 05i_.bmp", 3, "+3   _.bmp"},
        {"%.4u.bmp", 42, "0042.bmp"},       {"%#o.bmp", 8, "010.bmp"},
        {"%X.bmp", 48879, "BEEF.bmp"},      {"%d.bmp", -1, "-1.bmp"},
        {"影絵%d.bmp", 2, "影絵2.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        CDib image = CorneredImage();
        ASSERT_EQ(SaveDibFormat(&image, c.nameTemplate, c.counter), 0);
        EXPECT_EQ(Files(), std::vector<std::string>{c.name});
        EXPECT_EQ(fs::file_size(c.name), 54u + 48);
        fs::remove(c.name);
    }
}

TEST_F(BmpFiles, TemplatesOutsideTheGrammarAreRejected) {
    const char* rejected[] = {
        "%s.bmp",  "%d_%d.bmp", "%n",       "%ld.bmp", "%hd.bmp", "%lld.bmp", "%zd.bmp",
        "%jd.bmp", "%*d.bmp",   "%.*d.bmp", "%f.bmp",  "%c.bmp",  "%p.bmp",   "%e",
        "%",       "snap%",     "%5",       "%-",      "%.d.bmp", "%.",       "%1$d.bmp",
        "%'d.bmp", "%I64d",     "%5.3.2d",  "%d%",     "%%%",     "%%%s",     "%C",
    };
    for (const char* nameTemplate : rejected) {
        CDib image = CorneredImage();
        EXPECT_EQ(SaveDibFormat(&image, nameTemplate, 1), -1) << nameTemplate;
    }
    EXPECT_TRUE(Files().empty());
}

TEST_F(BmpFiles, NameHasRoomFor255Characters) {
    CDib image = CorneredImage();
    const std::string longest = std::string(251, 'a') + ".bmp";
    EXPECT_EQ(SaveDibFormat(&image, longest.c_str(), 0), 0);
    EXPECT_EQ(SaveDibFormat(&image, ("b" + longest).c_str(), 0), -1);
    EXPECT_EQ(SaveDibFormat(&image, "%0251d.bmp", 0), 0) << "255 characters after formatting";
    EXPECT_EQ(SaveDibFormat(&image, "%0252d.bmp", 0), -1);
    EXPECT_EQ(SaveDibFormat(&image, "%.252d.bmp", 0), -1);
    EXPECT_EQ(SaveDibFormat(&image, "%2147483648d", 0), -1) << "width beyond int";
    EXPECT_EQ(SaveDibFormat(&image, "%.99999999999d", 0), -1);
    EXPECT_EQ(Files().size(), 2u);
}

TEST_F(BmpFiles, SnapshotOfImageWithoutStoreFails) {
    CDib empty;
    EXPECT_EQ(SaveDibFormat(&empty, "snap%d.bmp", 0), -1);
    EXPECT_TRUE(Files().empty());
}

}  // namespace
