// SPDX-License-Identifier: GPL-2.0-or-later
// Shows that keep their settings: the profile file read through the command line's parser, the
// command line winning over it, the names and folder of profiles, the live settings written
// back by the capture dialog, and the empty scene kept between runs.
#include "Profile.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "CommandLine.h"
#include "ShowWnd.h"
#include "resource.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Every test has its profile folder in its scratch folder, through XDG_CONFIG_HOME.
class Profiles : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        m_config.emplace("XDG_CONFIG_HOME", (folder / "config").c_str());
        profiles = folder / "config" / "velmora" / "profiles";
        fs::create_directories(profiles);
    }
    void TearDown() override {
        m_config.reset();
        AppTest::TearDown();
    }

    void WriteProfile(const std::string& name, const std::string& text) {
        std::ofstream(profiles / (name + ".conf"), std::ios::binary) << text;
    }

    int Parse(const std::vector<const char*>& args, CommandLine& line, std::string& error) {
        std::vector<const char*> argv = {"velmora"};
        argv.insert(argv.end(), args.begin(), args.end());
        return ParseCommandLineWithProfile(static_cast<int>(argv.size()), argv.data(), line,
                                           profile, error);
    }

    fs::path profiles;
    CProfile profile;

private:
    std::optional<ScopedEnv> m_config;
};

// Good lines set their options; a bad one is refused with the file's name and the line's
// number, whatever is wrong with it (the syntax, the option, its value, or an option a profile
// cannot hold).
TEST_F(Profiles, LinesReadAsOptionsOrTheErrorNamesTheirLine) {
    WriteProfile("good",
                 "# the school hall\n\n  threshold = 250\r\nmode=green\n  mirror  \n"
                 "record = a.webm\nshow-scaling = pixels\nflip\nsize = 1280x960\n");
    CommandLine line;
    std::string error;
    ASSERT_EQ(Parse({"--profile", "good"}, line, error), 0) << error;
    EXPECT_EQ(line.threshold, 250);
    EXPECT_EQ(line.mode, Mode::GreenTint);
    EXPECT_TRUE(line.mirror);
    EXPECT_TRUE(line.flip);
    EXPECT_TRUE(line.pixelScaling);
    EXPECT_EQ(line.size, (PictureSize{1280, 960}));
    ASSERT_EQ(line.outputs.size(), 1u);
    EXPECT_EQ(line.outputs[0].target, "a.webm");
    EXPECT_EQ(profile.FileName(), (profiles / "good.conf").string());

    const struct {
        const char* text;
        int line;
    } bad[] = {
        {"threshold = 250\nthreshold = many\n", 2},
        {"# ok\nthreshold\n", 2},
        {"--threshold = 5\n", 1},
        {"mode = red\n", 1},
        {"mode =\n", 1},
        {"threshold 250\n", 1},
        {"\n\nbogus = 1\n", 3},
        {"mirror = yes\n", 1},
        {"Mirror\n", 1},
        {"mirror\nprofile = other\n", 2},
        {"show-scaling = blurry\n", 1},
        {"mirror\nsize = 320x15\n", 2},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        WriteProfile("bad", b.text);
        CommandLine kept;
        kept.threshold = 1;
        EXPECT_EQ(Parse({"--profile=bad"}, kept, error), -1);
        const std::string where =
            (profiles / "bad.conf").string() + ":" + std::to_string(b.line) + ":";
        EXPECT_EQ(error.rfind(where, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(kept.threshold, 1) << "a failed parse leaves the result alone";
    }
}

// The command line wins: a value it gives replaces the file's, a list it gives replaces the
// file's whole list; what it leaves out comes from the file.
TEST_F(Profiles, CommandLineWinsOverTheFile) {
    WriteProfile("hall",
                 "threshold = 250\nmode = green\nrecord = a.webm\nrecord = b.webm\n"
                 "output = fakesink\nshow=Stage\n");
    const struct {
        std::vector<const char*> args;
        int threshold;
        Mode mode;
        std::vector<std::string> outputs;
        std::string screen;
    } cases[] = {
        {{"--profile", "hall"}, 250, Mode::GreenTint, {"a.webm", "b.webm", "fakesink"}, "Stage"},
        {{"--threshold", "300", "--profile", "hall", "--record=c.mkv", "--show"},
         300,
         Mode::GreenTint,
         {"fakesink", "c.mkv"},
         ""},
        {{"--profile", "hall", "--mode=translucent", "--threshold=0", "--output", "x"},
         0,
         Mode::Translucent,
         {"a.webm", "b.webm", "x"},
         "Stage"},
    };
    for (const auto& c : cases) {
        CommandLine line;
        std::string error;
        ASSERT_EQ(Parse(c.args, line, error), 0) << error;
        EXPECT_EQ(line.threshold, c.threshold);
        EXPECT_EQ(line.mode, c.mode);
        std::vector<std::string> targets;
        for (const OutputRequest& output : line.outputs) {
            targets.push_back(output.target);
        }
        EXPECT_EQ(targets, c.outputs);
        EXPECT_EQ(line.showScreen, c.screen);
    }
    // The rules between options are the command line's: --mode and --threshold need --render
    // or --profile, --keep-background needs --profile.
    CommandLine line;
    std::string error;
    EXPECT_EQ(Parse({"--threshold", "5"}, line, error), -1);
    EXPECT_EQ(Parse({"--keep-background"}, line, error), -1);
    EXPECT_EQ(Parse({"--profile", "new", "--keep-background", "--mode", "blue"}, line, error), 0)
        << "a show without a file yet starts from the command line: " << error;
    EXPECT_TRUE(line.keepBackground);
    WriteProfile("render", "snapshots = s%d.bmp\n");
    EXPECT_EQ(Parse({"--profile", "render"}, line, error), -1);
    EXPECT_EQ(error.rfind((profiles / "render.conf").string(), 0), 0u) << error;
}

TEST_F(Profiles, NamesArePlainFileNamesAndTheFolderFollowsXdg) {
    const std::string longest(PROFILE_NAME_MAX_BYTES, 'x');
    const std::string tooLong(PROFILE_NAME_MAX_BYTES + 1, 'x');
    const struct {
        std::string name;
        bool ok;
    } cases[] = {
        {"Bühne 2", true}, {"\xff\xfe latin-1", true}, {"a.b", true}, {longest, true},  {"", false},
        {"a/b", false},    {".hidden", false},         {"..", false}, {tooLong, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine line;
        std::string error;
        const std::string argument = "--profile=" + c.name;
        EXPECT_EQ(Parse({argument.c_str()}, line, error), c.ok ? 0 : -1) << error;
    }

    std::string found;
    std::string error;
    {
        const ScopedEnv home("HOME", "/home/actor");
        const ScopedEnv empty("XDG_CONFIG_HOME", "");
        ASSERT_EQ(ProfileFolder(found, error), 0);
        EXPECT_EQ(found, "/home/actor/.config/velmora/profiles");
        const ScopedEnv set("XDG_CONFIG_HOME", "/etc/xdg-here");
        ASSERT_EQ(ProfileFolder(found, error), 0);
        EXPECT_EQ(found, "/etc/xdg-here/velmora/profiles");
        const ScopedEnv unset("XDG_CONFIG_HOME", nullptr);
        const ScopedEnv noHome("HOME", nullptr);
        EXPECT_EQ(ProfileFolder(found, error), -1);
    }
}

// Names of regular NAME.conf files with valid names, sorted by bytes; nothing else.
TEST_F(Profiles, ListShowsTheProfileNamesSorted) {
    for (const char* file : {"b.conf", "Z.conf", "a.conf", "notes.txt", ".x.conf", "a.conf~"}) {
        std::ofstream(profiles / file) << "mirror\n";
    }
    fs::create_directory(profiles / "folder.conf");
    fs::create_directories(folder / "elsewhere");
    EXPECT_EQ(ListProfiles(profiles.string()), (std::vector<std::string>{"Z", "a", "b"}));
    EXPECT_TRUE(ListProfiles((folder / "none").string()).empty());
}

// Changes of threshold, mode and mirror land in the file at once, through a replacement; the
// file's other lines stay as they were, and a dialog that changes nothing writes nothing.
TEST_F(Profiles, DialogWritesItsLiveSettingsBackAsTheyChange) {
    AddCamera(Picture(320, 240, RGBTRIPLE{10, 20, 30}));
    const fs::path file = profiles / "hall.conf";
    WriteProfile("hall", "# hall\nthreshold = 250\nrecord = a.webm\nmirror\n");
    CommandLine line;
    std::string error;
    ASSERT_EQ(Parse({"--profile", "hall"}, line, error), 0) << error;
    const std::string before = ReadText(file);
    auto start = [&] {
        CaptureStart s;
        s.threshold = line.threshold;
        s.turn.mirror = line.mirror;
        s.profile = std::make_unique<CProfile>(profile);
        return s;
    };

    CCaptureDlg::SetStart(start());
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        EXPECT_EQ(dlg.m_threshold, 250);
        EXPECT_TRUE(dlg.m_pipeline.Turn().mirror);
        dlg.Tick();
        EXPECT_EQ(ReadText(file), before) << "nothing changed, nothing written";

        UiTestSetText(dlg.Item(IDC_THRESHOLD), "300");
        EXPECT_EQ(ReadText(file), "# hall\nthreshold = 300\nrecord = a.webm\nmirror\n");
        dlg.Click(IDC_MODE_TRANSLUCENT);
        EXPECT_EQ(ReadText(file),
                  "# hall\nthreshold = 300\nrecord = a.webm\nmirror\nmode = translucent\n");
        dlg.SendMessage(WM_COMMAND, CShowWnd::ID_TOGGLE_MIRROR);
        EXPECT_FALSE(dlg.m_pipeline.Turn().mirror);
        EXPECT_EQ(ReadText(file), "# hall\nthreshold = 300\nrecord = a.webm\nmode = translucent\n");
        dlg.SendMessage(WM_COMMAND, CShowWnd::ID_TOGGLE_MIRROR);
        EXPECT_EQ(ReadText(file),
                  "# hall\nthreshold = 300\nrecord = a.webm\nmode = translucent\nmirror\n");
        UiTestKey(&dlg, UiKey::Escape);
    });
    for (const fs::directory_entry& entry : fs::directory_iterator(profiles)) {
        EXPECT_EQ(entry.path().filename(), "hall.conf") << "no temporary file left";
    }

    // The next start reads what was written.
    CommandLine again;
    ASSERT_EQ(Parse({"--profile", "hall"}, again, error), 0) << error;
    EXPECT_EQ(again.threshold, 300);
    EXPECT_EQ(again.mode, Mode::Translucent);
    EXPECT_TRUE(again.mirror);

    // A new show is made only at its first change.
    ASSERT_EQ(Parse({"--profile", "fresh"}, line, error), 0) << error;
    CCaptureDlg::SetStart(start());
    TestCaptureDlg quiet;
    RunModal(quiet, [&] {
        quiet.Tick();
        UiTestKey(&quiet, UiKey::Escape);
    });
    EXPECT_FALSE(fs::exists(profiles / "fresh.conf"));
}

// A profile that cannot be written is said once for each change, never at every tick, and the
// show goes on.
TEST_F(Profiles, AFailedWriteBackIsReportedOncePerChange) {
    AddCamera(Picture(320, 240, RGBTRIPLE{10, 20, 30}));
    std::string error;
    ASSERT_EQ(profile.Read((profiles / "hall.conf").string(), error), 0) << error;
    fs::create_directory(profiles / "hall.conf");  // a folder in the file's place
    CaptureStart start;
    start.profile = std::make_unique<CProfile>(profile);
    CCaptureDlg::SetStart(std::move(start));
    TestCaptureDlg dlg;
    ::testing::internal::CaptureStderr();
    RunModal(dlg, [&] {
        UiTestSetText(dlg.Item(IDC_THRESHOLD), "300");
        for (int i = 0; i < 5; ++i) {
            dlg.Tick();
        }
        dlg.Click(IDC_MODE_GREEN);
        dlg.Tick();
        EXPECT_EQ(dlg.m_threshold, 300);
        UiTestKey(&dlg, UiKey::Escape);
    });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_NE(said.find("hall.conf"), std::string::npos) << said;
}

// The empty scene grabbed in one run is the background of the next, as the camera saw it even
// when the runs are turned differently; a kept file that does not read is left out with one
// line on standard error.
TEST_F(Profiles, KeptBackgroundComesBackAtTheNextStart) {
    Picture scene(320, 240, RGBTRIPLE{10, 20, 30});
    scene.at(0, 0) = {1, 2, 3};
    scene.at(319, 239) = {200, 100, 50};
    const int camera = AddCamera(scene);
    std::string error;
    ASSERT_EQ(profile.Read((profiles / "hall.conf").string(), error), 0) << error;
    auto start = [&](bool mirror) {
        CaptureStart s;
        s.turn.mirror = mirror;
        s.keepBackground = true;
        s.profile = std::make_unique<CProfile>(profile);
        return s;
    };

    CCaptureDlg::SetStart(start(true));
    TestCaptureDlg first;
    Picture grabbed;
    RunModal(first, [&] {
        first.Click(IDC_STOP);
        first.Click(IDC_GET_BACKGROUND);
        grabbed = FromDib(first.m_pipeline.Background());
        UiTestKey(&first, UiKey::Escape);
    });
    const fs::path kept = profiles / "hall.background.bmp";
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_TRUE(ReadBmpFile(kept).pixels == scene.pixels) << "kept as the camera sees it";

    SetFrame(camera, Picture(320, 240, RGBTRIPLE{90, 90, 90}));  // someone on stage
    for (const bool mirror : {true, false}) {
        SCOPED_TRACE(mirror ? "mirrored again" : "not mirrored");
        CCaptureDlg::SetStart(start(mirror));
        TestCaptureDlg next;
        RunModal(next, [&] {
            EXPECT_TRUE(FromDib(next.m_pipeline.UnturnedBackground()).pixels == scene.pixels);
            if (mirror) {
                EXPECT_TRUE(FromDib(next.m_pipeline.Background()).pixels == grabbed.pixels);
            }
            UiTestKey(&next, UiKey::Escape);
        });
    }

    const std::string whole = ReadText(kept);
    for (const std::string& broken : {whole.substr(0, whole.size() - 7), std::string("BM")}) {
        std::ofstream(kept, std::ios::binary) << broken;
        CCaptureDlg::SetStart(start(false));
        TestCaptureDlg next;
        ::testing::internal::CaptureStderr();
        RunModal(next, [&] {
            const Picture background = FromDib(next.m_pipeline.Background());
            EXPECT_TRUE(background.pixels == Picture(320, 240, RGBTRIPLE{}).pixels)
                << "no kept background: black, as without the option";
            UiTestKey(&next, UiKey::Escape);
        });
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(kept.string()), std::string::npos) << said;
    }
}

// A kept background is the working size's: one grabbed at 48x32 comes back at 48x32, and a
// start at another size leaves it out with one line on standard error.
TEST_F(Profiles, KeptBackgroundComesBackOnlyAtItsOwnSize) {
    Picture scene(96, 64, RGBTRIPLE{10, 20, 30});
    scene.at(0, 0) = {1, 2, 3};
    AddCamera(scene);
    std::string error;
    ASSERT_EQ(profile.Read((profiles / "hall.conf").string(), error), 0) << error;
    auto start = [&](PictureSize size) {
        CaptureStart s;
        s.size = size;
        s.keepBackground = true;
        s.profile = std::make_unique<CProfile>(profile);
        return s;
    };
    CCaptureDlg::SetStart(start({48, 32}));
    TestCaptureDlg first;
    Picture grabbed;
    RunModal(first, [&] {
        first.Click(IDC_STOP);
        first.Click(IDC_GET_BACKGROUND);
        grabbed = FromDib(first.m_pipeline.Background());
        UiTestKey(&first, UiKey::Escape);
    });
    ASSERT_EQ(grabbed.width, 48);
    const fs::path kept = profiles / "hall.background.bmp";
    EXPECT_TRUE(ReadBmpFile(kept).pixels == grabbed.pixels);

    const struct {
        PictureSize size;
        bool read;
    } cases[] = {{{48, 32}, true}, {{320, 240}, false}, {{48, 33}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        CCaptureDlg::SetStart(start(c.size));
        TestCaptureDlg next;
        ::testing::internal::CaptureStderr();
        RunModal(next, [&] {
            const Picture background = FromDib(next.m_pipeline.Background());
            EXPECT_TRUE(background.pixels ==
                        (c.read ? grabbed : Picture(c.size.width, c.size.height, {})).pixels);
            UiTestKey(&next, UiKey::Escape);
        });
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.read ? 0 : 1) << said;
    }
}

}  // namespace
