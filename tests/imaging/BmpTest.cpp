// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "imaging/SnapshotName.h"

namespace {

namespace fs = std::filesystem;

// Checks saving an image as a 24-bit BMP file and building snapshot names from printf-like
// templates. Each test saves through SaveBmp or SaveDibFormat inside the fixture's own directory,
// then judges the result by return value (0 or -1), by raw file bytes, or by what the directory
// holds. Two tests also have an external decoder read the file back, so a wrong layout cannot pass
// just because reader and writer agree. Relative names work only because the fixture changes the
// working directory, a process-wide state that it restores, as the file-size limit and the umask
// are restored where they are changed.
std::vector<BYTE> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The binary mode and the stream buffer iterators deliver the bytes untouched, whitespace
    // included. A file that cannot be opened yields an empty vector, so callers check the size
    // before they index.
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the bytes are on
    // file before the next line runs. Earlier content is truncated.
    std::ofstream(path, std::ios::binary) << text;
}

std::uint32_t Le32(const std::vector<BYTE>& b, std::size_t at) {
    // Bytes promote to int, so only the top one needs the cast: a value of 0x80 or more shifted by
    // 24 would reach int's sign bit.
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
        // mkdtemp replaces the X characters in place, so the string holds the real directory name
        // only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // Must be read before the change of directory, since TearDown returns here.
        m_previous = fs::current_path();
        fs::current_path(m_dir);
    }
    void TearDown() override {
        // Leaves the directory before deleting it, so the process is never left in a working
        // directory that no longer exists.
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }
    // Returns bare names of whatever the directory holds, subfolders and leftover temporary files
    // included, but does not descend. The order is unspecified, so a caller expecting several
    // names has to sort them.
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
    // The command goes through a shell, hence the quotes around both paths. A relative file name
    // resolves because the child inherits the fixture's working directory.
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[65536];
    // Reads until the end of the output before pclose, so that the script cannot block on a full
    // pipe while this side waits for it to exit.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    // The status is zero only if the script exited normally with code 0. Otherwise its output
    // becomes the failure message.
    ASSERT_EQ(pclose(pipe), 0) << output;

    std::istringstream in(output);
    int width = 0, height = 0;
    std::string hex;
    in >> width >> height >> hex;
    ASSERT_EQ(width, image.GetWidth());
    ASSERT_EQ(height, image.GetHeight());
    // Six hex digits per pixel. This has to hold before the loop, whose substr calls rely on the
    // length.
    ASSERT_EQ(hex.size(), static_cast<std::size_t>(width) * height * 6);
    std::size_t at = 0;
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j, at += 6) {
            const Pixel p = PixelAt(image, j, i);
            const auto channel = [&](int k) {
                return std::stoi(hex.substr(at + 2 * k, 2), nullptr, 16);
            };
            // The decoder prints red, green, blue, while the image keeps blue first, so the
            // indexes run in opposite directions.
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
    // 54 bytes are the 14-byte file header plus the 40-byte info header. A row is 320 * 3 = 960
    // bytes, already a multiple of four, which gives 230454 in all.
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
    // Bytes 54 to 1013 are the first row in the file, and they match row 239, the lowest of the
    // image.
    EXPECT_TRUE(std::equal(file.begin() + 54, file.begin() + 1014, image.GetRow(239)));
    // The pixel part equals the store from its first byte on, so rows lie in memory in the same
    // bottom-up order as in the file.
    EXPECT_TRUE(std::equal(file.begin() + 54, file.end(), image.GetBits()));
    ExpectDecodesTo("out.bmp", image);
}

TEST_F(BmpFiles, OddSizedImageKeepsCornersAndFillerBytes) {
    const CDib image = CorneredImage();
    ASSERT_EQ(image.SaveBmp("odd.bmp"), 0);
    const auto file = ReadFile("odd.bmp");
    // Five pixels take 15 bytes, padded to 16, so three rows make 48. The decoder never shows the
    // filler byte, which is why the store is compared directly as well.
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
    // The signed -2 appears as its 32-bit two's complement pattern.
    EXPECT_EQ(Le32(file, 38), 0xFFFFFFFEu);
    EXPECT_EQ(Le32(file, 50), 0x01020304u);
    EXPECT_EQ(file.size(), 54u + 48) << "the colour entry is not written";
}

TEST_F(BmpFiles, ReplacesExistingFile) {
    // Much longer than the 102 bytes of the new snapshot, so a leftover tail of the old content
    // would show in the size.
    WriteFile("snap.bmp", std::string(100000, 'x'));
    ASSERT_EQ(CorneredImage().SaveBmp("snap.bmp"), 0);
    EXPECT_EQ(fs::file_size("snap.bmp"), 54u + 48);
}

TEST_F(BmpFiles, ImageWithoutStoreTouchesNoFile) {
    WriteFile("keep.bmp", "old");
    const CDib empty;
    EXPECT_EQ(empty.SaveBmp("keep.bmp"), -1);
    EXPECT_EQ(empty.SaveBmp("new.bmp"), -1);
    // Comparing the bytes, not just the existence, shows that the file was not truncated before
    // the save gave up.
    EXPECT_EQ(ReadFile("keep.bmp"), (std::vector<BYTE>{'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists("new.bmp"));
}

TEST_F(BmpFiles, UnopenableNameFails) {
    EXPECT_EQ(CorneredImage().SaveBmp("missing-dir/out.bmp"), -1);
    EXPECT_EQ(CorneredImage().SaveBmp(""), -1);
    EXPECT_TRUE(Files().empty());
}

// A device in the name's place is neither written nor replaced by a file.
TEST_F(BmpFiles, DeviceInTheNamesPlaceIsRefused) {
    struct stat st {};
    if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) {
        GTEST_SKIP() << "no /dev/full";
    }
    EXPECT_EQ(RandomImage(320, 240, 4).SaveBmp("/dev/full"), -1);
    EXPECT_EQ(CorneredImage().SaveBmp("/dev/full"), -1);
    // Looks at the name again after both saves: still a character device means that no regular
    // file was moved into its place.
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Sets a file-size limit for its lifetime (root is bound by it too), with SIGXFSZ ignored so
// that a write past it fails instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limitBytes) {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // Ignored before the limit drops, so there is no moment in which an oversized write could
        // kill the process.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_previous;
        // Only the soft limit changes. The hard limit stays as it was, so the destructor can raise
        // the soft one again without privileges.
        limited.rlim_cur = limitBytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Undoes the constructor in reverse: the limit goes first, while the signal is still ignored.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would restore the limit when it is destroyed, while the first object still counts on
    // it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool IsSet() const { return m_set; }

private:
    rlimit m_previous{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_set = false;
};

// A failed save, whether the store's write fails part-way (320 x 240) or the headers do
// (5 x 3 under a 40-byte limit), reports -1, leaves no file for a new name, keeps an earlier
// file of the same name byte for byte, and leaves no temporary file behind.
TEST_F(BmpFiles, FailedSaveKeepsEarlierFileAndLeavesNothingBehind) {
    const std::string previous = "previous snapshot";
    WriteFile("snap.bmp", previous);
    WriteFile("small.bmp", previous);
    int fresh = 0, replaced = 0, small = 0;
    {
        // The limit binds the whole process, so the block holds only the saves. Their results are
        // kept and checked after it has been lifted.
        const FileSizeLimit limit(10000);
        ASSERT_TRUE(limit.IsSet());
        fresh = RandomImage(320, 240, 5).SaveBmp("fresh.bmp");
        replaced = RandomImage(320, 240, 5).SaveBmp("snap.bmp");
    }
    {
        const FileSizeLimit limit(40);
        ASSERT_TRUE(limit.IsSet());
        small = CorneredImage().SaveBmp("small.bmp");
    }
    EXPECT_EQ(fresh, -1);
    EXPECT_EQ(replaced, -1);
    EXPECT_EQ(small, -1);
    const std::vector<BYTE> previousBytes(previous.begin(), previous.end());
    EXPECT_EQ(ReadFile("snap.bmp"), previousBytes);
    EXPECT_EQ(ReadFile("small.bmp"), previousBytes);
    auto names = Files();
    std::sort(names.begin(), names.end());
    // Neither fresh.bmp nor a temporary file may appear beside the two earlier files.
    EXPECT_EQ(names, (std::vector<std::string>{"small.bmp", "snap.bmp"}));
}

// A symbolic link in the name's place, to a file or to nowhere, is replaced by the snapshot:
// the link's target keeps its bytes, a missing target is not created.
TEST_F(BmpFiles, SymbolicLinkIsReplacedNeverWrittenThrough) {
    WriteFile("other.txt", "someone else's file");
    // The target is relative and resolves against the link's own folder, here the test directory.
    fs::create_symlink("other.txt", "snap000.bmp");
    fs::create_symlink("missing.txt", "snap001.bmp");
    CDib image = RandomImage(320, 240, 6);
    ASSERT_EQ(image.SaveBmp("snap000.bmp"), 0);
    ASSERT_EQ(image.SaveBmp("snap001.bmp"), 0);
    const std::string otherText = "someone else's file";
    EXPECT_EQ(ReadFile("other.txt"), std::vector<BYTE>(otherText.begin(), otherText.end()));
    EXPECT_FALSE(fs::exists("missing.txt"));
    for (const char* name : {"snap000.bmp", "snap001.bmp"}) {
        // symlink_status does not follow links. A plain status would report the target and could
        // not tell a surviving link from a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << name;
        EXPECT_EQ(fs::file_size(name), 230454u) << name;
    }
    ExpectDecodesTo("snap000.bmp", image);
}

TEST_F(BmpFiles, FolderInTheNamesPlaceStaysAndNothingIsLeft) {
    fs::create_directory("snap.bmp");
    WriteFile("snap.bmp/inside", "x");
    EXPECT_EQ(CorneredImage().SaveBmp("snap.bmp"), -1);
    EXPECT_TRUE(fs::is_directory("snap.bmp"));
    EXPECT_EQ(Files(), std::vector<std::string>{"snap.bmp"});
    EXPECT_TRUE(fs::exists("snap.bmp/inside"));
}

// The file gets the mode of a plain create under the current umask, for a new name and for
// one that replaces a file of another mode.
TEST_F(BmpFiles, SnapshotModeIsAPlainCreatesUnderTheUmask) {
    WriteFile("old.bmp", "old");
    // Starts at 0600, which none of the masks below produces, so a mode carried over from the
    // replaced file would be noticed.
    fs::permissions("old.bmp", fs::perms::owner_read | fs::perms::owner_write);
    for (const mode_t mask : {022, 027, 0}) {
        SCOPED_TRACE(mask);
        const mode_t previous = ::umask(mask);
        const int saved = CorneredImage().SaveBmp("new.bmp");
        const int replaced = CorneredImage().SaveBmp("old.bmp");
        ::umask(previous);
        ASSERT_EQ(saved, 0);
        ASSERT_EQ(replaced, 0);
        struct stat st {};
        ASSERT_EQ(::stat("new.bmp", &st), 0);
        // 07777 strips the file type and keeps the permission and special bits. Mask 022 gives
        // 0644, 027 gives 0640 and 0 gives 0666.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
        ASSERT_EQ(::stat("old.bmp", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
        // Removed so that the next round creates it anew, while old.bmp stays and is replaced each
        // time.
        fs::remove("new.bmp");
    }
}

// The longest name a folder takes still has room for the temporary file beside it.
TEST_F(BmpFiles, LongestNameIsSavedInSubfolder) {
    fs::create_directory("sub");
    // The last component has 251 + 4 = 255 bytes. The whole path is longer, so SaveBmp must not
    // apply that bound to the path.
    const std::string name = "sub/" + std::string(251, 'n') + ".bmp";
    ASSERT_EQ(CorneredImage().SaveBmp(name.c_str()), 0);
    EXPECT_EQ(fs::file_size(name), 54u + 48);
    EXPECT_EQ(std::distance(fs::directory_iterator("sub"), fs::directory_iterator()), 1);
}

// In the fifth case, two doubled percent signs give two, %x turns 255 into ff, and the last pair
// gives one more. In the sixth, the minus overrides the zero flag and the plus overrides the
// space, leaving +3 padded to five characters.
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
        // Keeps the directory empty between cases, so the listing can be compared with exactly one
        // name.
        fs::remove(c.name);
    }
}

// Accepted is at most one integer conversion without length modifier, star or position. Also
// refused are a dot without digits and an unfinished percent sign, as in %%%, where the first two
// form a literal and the third stands alone.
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
    // 251 zeros plus the four characters of .bmp make 255. One more digit of width, as in the next
    // call, is refused, so the limit applies to the formatted name and not to the template.
    EXPECT_EQ(SaveDibFormat(&image, "%0251d.bmp", 0), 0) << "255 characters after formatting";
    EXPECT_EQ(SaveDibFormat(&image, "%0252d.bmp", 0), -1);
    EXPECT_EQ(SaveDibFormat(&image, "%.252d.bmp", 0), -1);
    EXPECT_EQ(SaveDibFormat(&image, "%2147483648d", 0), -1) << "width beyond int";
    EXPECT_EQ(SaveDibFormat(&image, "%.99999999999d", 0), -1);
    // One file for each of the two accepted names, and none from the refused calls.
    EXPECT_EQ(Files().size(), 2u);
}

// The check made before a run refuses exactly what the save refuses, and knows that a wider
// number later in the run can make the name too long.
TEST_F(BmpFiles, TemplateCheckBeforeARunAgreesWithTheSave) {
    const std::string fits = std::string(250, 'a') + "%d.bmp";  // 255 bytes up to 9
    const std::pair<std::string, int> cases[] = {
        {"snap%03d.bmp", 0}, {"100%%_%d.bmp", 5}, {"%s.bmp", 0},        {"%d_%d.bmp", 0},
        {"%n", 0},           {"%*d.bmp", 0},      {"%1000000d.bmp", 0}, {"%", 0},
        {"%0252d.bmp", 0},   {fits, 9},           {fits, 10},           {"", 0},
    };
    for (const auto& [nameTemplate, counter] : cases) {
        SCOPED_TRACE(nameTemplate + " at " + std::to_string(counter));
        std::string error;
        CDib image = CorneredImage();
        const int saved = SaveDibFormat(&image, nameTemplate.c_str(), counter);
        // The save runs first, so for an accepted template the file already exists, and the check
        // must still accept the name.
        EXPECT_EQ(CheckSnapshotTemplate(nameTemplate.c_str(), counter, error), saved) << error;
        // The message is set exactly when the check fails, and it has to fit on one line.
        EXPECT_EQ(error.empty(), saved == 0) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// A path below a plain file is reported as not being a folder, while a parent that is simply
// absent is reported as not existing. The last case concerns the complete name, not its parent.
TEST_F(BmpFiles, TemplateCheckNamesTheFolderInTheWay) {
    std::ofstream("plain") << "x";
    fs::create_directory("taken.bmp");
    const std::pair<const char*, const char*> cases[] = {
        {"gone/s%d.bmp", "the folder gone does not exist"},
        {"plain/s%d.bmp", "plain is not a folder"},
        {"plain/deeper/s%d.bmp", "plain/deeper is not a folder"},
        {"taken.bmp", "taken.bmp is a folder"},
    };
    for (const auto& [nameTemplate, says] : cases) {
        std::string error;
        EXPECT_EQ(CheckSnapshotTemplate(nameTemplate, 0, error), -1) << nameTemplate;
        EXPECT_EQ(error, says);
    }
}

TEST_F(BmpFiles, SnapshotOfImageWithoutStoreFails) {
    CDib empty;
    // The template itself is valid, so the -1 comes from the image having no store.
    EXPECT_EQ(SaveDibFormat(&empty, "snap%d.bmp", 0), -1);
    EXPECT_TRUE(Files().empty());
}

}  // namespace
