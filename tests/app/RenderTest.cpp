// SPDX-License-Identifier: GPL-2.0-or-later
// The offline render against the frame pipeline's own functions: every frame of a generated
// clip, in order, composited exactly as ProcessFrame composites it, for each kind of
// background and each mode; the same files on every run; and its exit status on bad input.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "FramePipeline.h"
#include "OutputTestSupport.h"
#include "Render.h"
#include "imaging/Resample.h"

namespace {

class Render : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // An odd-sized clip, stored without loss, whose ball moves from frame to frame.
        ASSERT_TRUE(
            GstLaunch("videotestsrc pattern=ball num-buffers=7 ! "
                      "video/x-raw,format=BGR,width=161,height=121,framerate=25/1 ! "
                      "matroskamux ! filesink location=" +
                      (folder / "clip.mkv").string()));
        clip = DecodeFrames(folder / "clip.mkv");
        ASSERT_EQ(clip.size(), 7u);
    }

    CommandLine Line(const std::string& background, Mode mode, int threshold,
                     const std::string& snapshots) const {
        CommandLine line;
        line.render = true;
        line.sources = {(folder / "clip.mkv").string()};
        line.background = background;
        line.mode = mode;
        line.threshold = threshold;
        line.snapshots = (folder / snapshots).string();
        return line;
    }

    std::vector<CDib> clip;
};

std::vector<unsigned char> Bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Render, EveryFrameEqualsThePipelinesCompositeForEachBackgroundAndMode) {
    // The clip's first frame as a BMP: a picture flipped on reading would differ from it.
    const CDib& bmpPicture = clip[0];
    ASSERT_EQ(bmpPicture.SaveBmp((folder / "bg.bmp").string().c_str()), 0);
    ASSERT_TRUE(
        GstLaunch("videotestsrc pattern=smpte num-buffers=1 ! "
                  "video/x-raw,width=83,height=59 ! pngenc ! filesink location=" +
                  (folder / "bg.png").string()));
    const std::vector<CDib> pngPicture = DecodeFrames(folder / "bg.png");
    ASSERT_EQ(pngPicture.size(), 1u);

    struct Case {
        std::string background;
        const CDib* picture;  // what the background is made from
        Mode mode;
        int threshold;
    };
    const Case cases[] = {
        {(folder / "bg.bmp").string(), &bmpPicture, Mode::BlueTint, 150},
        {(folder / "bg.png").string(), &pngPicture[0], Mode::GreenTint, 900},
        {"first", &clip[0], Mode::Translucent, 300},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.background);
        std::string snapshots = "c";
        snapshots += std::to_string(index++);
        snapshots += "_%03d.bmp";
        ASSERT_EQ(RunRender(Line(c.background, c.mode, c.threshold, snapshots), "velmora"), 0);

        CDib background;
        ResizeBilinear(*c.picture, background, 320, 240);
        CDib scaled;
        CDib output;
        output.Create(320, 240);
        int differing = 0;
        Picture previous;
        for (std::size_t n = 0; n < clip.size(); ++n) {
            ProcessFrame(clip[n], scaled, background, output, c.mode, c.threshold);
            const Picture expected = FromDib(output);
            const Picture written = ReadBmpFile(folder / Numbered(snapshots, int(n)));
            ASSERT_EQ(written.width, 320) << "frame " << n;
            EXPECT_TRUE(written.pixels == expected.pixels) << "frame " << n;
            differing += n > 0 && !(expected.pixels == previous.pixels) ? 1 : 0;
            previous = expected;
        }
        EXPECT_GT(differing, 0) << "the fixture must move";
        EXPECT_FALSE(std::filesystem::exists(folder / Numbered(snapshots, int(clip.size()))));
    }
}

// The frames of path decoded and converted whole to BGR by videoconvert (as many threads as
// the machine has), read back from the raw file it writes: top-down rows, each filled to 4
// bytes.
std::vector<CDib> ConvertedWhole(const std::filesystem::path& path, int width, int height,
                                 const std::filesystem::path& raw) {
    EXPECT_TRUE(GstLaunch("filesrc location=" + path.string() +
                          " ! decodebin ! videoconvert n-threads=0 ! video/x-raw,format=BGR ! "
                          "filesink location=" +
                          raw.string()));
    const std::vector<unsigned char> bytes = Bytes(raw);
    const std::size_t rowBytes = (3 * std::size_t(width) + 3) / 4 * 4;
    const std::size_t frameBytes = rowBytes * std::size_t(height);
    std::vector<CDib> frames;
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        CDib frame;
        frame.Create(width, height);
        for (int i = 0; i < height; ++i) {
            std::copy_n(&bytes[at + std::size_t(i) * rowBytes], 3 * width, frame.GetRow(i));
        }
        frames.push_back(frame);
    }
    return frames;
}

// A clip decoded in another format than BGR (raw YUV or RGB, JPEG, H.264) is kept in it and
// only the pixels the scaling reads are converted: every frame still equals the composite of
// that frame converted whole by videoconvert, for its first frame as the background too. The
// H.264 clip's sides are no multiples of the decoder's 16-pixel blocks; that case is skipped
// where libav's decoder is left out (the sanitizer build's plugin set).
TEST_F(Render, ClipsInOtherFormatsEqualTheCompositeOfAWholeConversion) {
    const struct {
        const char* name;
        const char* encoding;  // between the raw frames and the file
        int width;
        int height;
        bool needsLibav = false;
    } cases[] = {
        // Packed 4:2:2 even-wide and JPEG a multiple of 16 wide: at other widths the chroma of
        // the last pixels is left undefined by the test source or the decoder.
        {"yuy2.mkv", "video/x-raw,format=YUY2,width=642,height=481,framerate=25/1 ! matroskamux",
         642, 481},
        {"i420.mkv", "video/x-raw,format=I420,width=641,height=481,framerate=25/1 ! matroskamux",
         641, 481},
        {"mjpeg.mkv",
         "video/x-raw,format=I420,width=640,height=481,framerate=25/1 ! jpegenc ! "
         "matroskamux",
         640, 481},
        {"rgb.mkv", "video/x-raw,format=RGB,width=641,height=481,framerate=25/1 ! matroskamux", 641,
         481},
        // A 10-bit clip (4:2:2 packed in 32-bit words, which the AVI muxer takes raw), converted
        // straight to BGR on the way.
        {"v210.avi", "video/x-raw,format=v210,width=641,height=481,framerate=25/1 ! avimux", 641,
         481},
        {"h264.mp4",
         "video/x-raw,format=I420,width=642,height=482,framerate=25/1 ! x264enc ! mp4mux", 642, 482,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = folder / c.name;
        ASSERT_TRUE(GstLaunch("videotestsrc pattern=ball num-buffers=3 ! " +
                              std::string(c.encoding) + " ! filesink location=" + path.string()));
        if (c.needsLibav &&
            !GstLaunch("filesrc location=" + path.string() + " ! decodebin ! fakesink")) {
            continue;
        }
        const std::vector<CDib> frames =
            ConvertedWhole(path, c.width, c.height, folder / "frames.bgr");
        ASSERT_EQ(frames.size(), 3u);
        CommandLine line = Line("first", Mode::Translucent, 300, "o%d.bmp");
        line.sources = {path.string()};
        ASSERT_EQ(RunRender(line, "velmora"), 0);
        CDib background, scaled, output;
        ResizeBilinear(frames[0], background, 320, 240);
        output.Create(320, 240);
        for (std::size_t n = 0; n < frames.size(); ++n) {
            ProcessFrame(frames[n], scaled, background, output, Mode::Translucent, 300);
            EXPECT_TRUE(ReadBmpFile(folder / Numbered("o%d.bmp", int(n))).pixels ==
                        FromDib(output).pixels)
                << "frame " << n;
        }
    }
}

TEST_F(Render, GivesTheSameBytesOnEveryRun) {
    ASSERT_EQ(RunRender(Line("first", Mode::BlueTint, 200, "a%d.bmp"), "velmora"), 0);
    ASSERT_EQ(RunRender(Line("first", Mode::BlueTint, 200, "b%d.bmp"), "velmora"), 0);
    for (int n = 0; n < int(clip.size()); ++n) {
        const auto a = Bytes(folder / Numbered("a%d.bmp", n));
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a, Bytes(folder / Numbered("b%d.bmp", n))) << n;
    }
}

// A turned render shows what the audience sees: each frame the plain render's frame turned.
TEST_F(Render, MirrorAndFlipTurnEveryFrameOfTheRender) {
    ASSERT_EQ(RunRender(Line("first", Mode::GreenTint, 200, "p%d.bmp"), "velmora"), 0);
    for (const PictureTurn turn : {PictureTurn{true, false}, PictureTurn{false, true}}) {
        SCOPED_TRACE(turn.mirror ? "mirror" : "flip");
        CommandLine line = Line("first", Mode::GreenTint, 200, "t%d.bmp");
        line.mirror = turn.mirror;
        line.flip = turn.flip;
        ASSERT_EQ(RunRender(line, "velmora"), 0);
        for (int n = 0; n < int(clip.size()); ++n) {
            const Picture plain = ReadBmpFile(folder / Numbered("p%d.bmp", n));
            const Picture turned = ReadBmpFile(folder / Numbered("t%d.bmp", n));
            ASSERT_EQ(turned.width, 320) << n;
            for (int y = 0; y < 240; ++y) {
                for (int x = 0; x < 320; ++x) {
                    ASSERT_EQ(turned.at(x, y),
                              plain.at(turn.mirror ? 319 - x : x, turn.flip ? 239 - y : y))
                        << "frame " << n << " at " << x << "," << y;
                }
            }
        }
    }
}

// At another working size (322x241: padded rows, an enlargement of the 161x121 clip) every
// snapshot is the pipeline's composite at that size, the recording's frames are of that size,
// and the steady chain's mask is made at it too.
TEST_F(Render, WorksAtTheSizeAsked) {
    constexpr PictureSize SIZE = {322, 241};
    CommandLine line = Line("first", Mode::BlueTint, 200, "s%d.bmp");
    line.size = SIZE;
    line.outputs = {{OutputRequest::Kind::Record, (folder / "r.mkv").string()}};
    ASSERT_EQ(RunRender(line, "velmora"), 0);
    CDib background;
    ResizeBilinear(clip[0], background, SIZE.width, SIZE.height);
    CDib scaled;
    CDib output;
    output.Create(SIZE.width, SIZE.height);
    for (std::size_t n = 0; n < clip.size(); ++n) {
        ProcessFrame(clip[n], scaled, background, output, Mode::BlueTint, 200, {}, SIZE);
        const Picture written = ReadBmpFile(folder / Numbered("s%d.bmp", int(n)));
        ASSERT_EQ(written.width, SIZE.width) << n;
        ASSERT_EQ(written.height, SIZE.height) << n;
        EXPECT_TRUE(written.pixels == FromDib(output).pixels) << "frame " << n;
    }
    const std::vector<CDib> recorded = DecodeFrames(folder / "r.mkv");
    ASSERT_EQ(recorded.size(), clip.size());
    EXPECT_EQ(recorded[0].GetWidth(), SIZE.width);
    EXPECT_EQ(recorded[0].GetHeight(), SIZE.height);

    CommandLine steady = Line("first", Mode::Mask, 200, "m%d.bmp");
    steady.size = SIZE;
    steady.steady = STEADY_SET;
    ASSERT_EQ(RunRender(steady, "velmora"), 0);
    const Picture mask = ReadBmpFile(folder / Numbered("m%d.bmp", int(clip.size()) - 1));
    ASSERT_EQ(mask.width, SIZE.width);
    ASSERT_EQ(mask.height, SIZE.height);
    const auto white = std::count(mask.pixels.begin(), mask.pixels.end(), RGBTRIPLE{255, 255, 255});
    const auto black = std::count(mask.pixels.begin(), mask.pixels.end(), RGBTRIPLE{0, 0, 0});
    EXPECT_GT(white, 0) << "the moving ball shows";
    EXPECT_GT(black, white) << "the still scene does not";
    EXPECT_EQ(white + black, std::ptrdiff_t(mask.pixels.size()));
}

TEST_F(Render, FailsWithStatusOneOnABadClipOrBackgroundAndTwoOnABadOutput) {
    std::ofstream(folder / "notes.txt") << "not a picture\n";
    struct Case {
        std::string clip;
        std::string background;
        std::string record;
        int status;
    };
    const std::string good = (folder / "clip.mkv").string();
    const std::string text = (folder / "notes.txt").string();
    const Case cases[] = {
        {(folder / "missing.mkv").string(), "first", "", 1},
        {text, "first", "", 1},
        {good, (folder / "missing.png").string(), "", 1},
        {good, text, "", 1},
        {good, "first", (folder / "out.xyz").string(), 2},
        {good, "first", (folder / "no" / "out.webm").string(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip + " " + c.background + " " + c.record);
        CommandLine line = Line(c.background, Mode::BlueTint, 200, "f%d.bmp");
        line.sources = {c.clip};
        if (!c.record.empty()) {
            line.outputs.push_back({OutputRequest::Kind::Record, c.record});
        }
        EXPECT_EQ(RunRender(line, "velmora"), c.status);
        EXPECT_FALSE(std::filesystem::exists(folder / "f0.bmp"));
        EXPECT_FALSE(std::filesystem::exists(c.record + ".part"));
    }
}

// A snapshot that cannot be written (a folder stands in its place) ends the render at its
// frame: status 1, a line that names its number, the snapshots before it written and none
// after it.
TEST_F(Render, StopsAtTheFirstSnapshotThatCannotBeWritten) {
    std::filesystem::create_directory(folder / "s3.bmp");
    ::testing::internal::CaptureStderr();
    const int status = RunRender(Line("first", Mode::BlueTint, 200, "s%d.bmp"), "velmora");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("cannot write snapshot 3 "), std::string::npos) << said;
    EXPECT_NE(said.find("rendered 3 frames"), std::string::npos) << said;
    for (int n = 0; n < int(clip.size()); ++n) {
        if (n != 3) {
            EXPECT_EQ(std::filesystem::exists(folder / Numbered("s%d.bmp", n)), n < 3) << n;
        }
    }
}

// A template that no save could use is found before the clip is read and before any output
// opens: status 2, one line that says what is wrong, and nothing written.
TEST_F(Render, RefusesABadSnapshotTemplateBeforeAnyOutputOpens) {
    std::filesystem::create_directory(folder / "taken.bmp");
    const std::string longName(252, 'n');
    const struct {
        std::string snapshots;  // inside the test's folder
        const char* says;
    } cases[] = {
        {"n%n.bmp", "one number conversion"},
        {"s%s.bmp", "one number conversion"},
        {"w%*d.bmp", "one number conversion"},
        {"%1000000d.bmp", "wider than a name can be"},
        {"%d_%d.bmp", "more than one number conversion"},
        {longName + "%d.bmp", "longer than 255 bytes"},
        {"missing/f%d.bmp", "missing does not exist"},
        {"taken.bmp", "taken.bmp is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snapshots);
        CommandLine line = Line("first", Mode::BlueTint, 200, c.snapshots);
        const std::string record = (folder / "out.webm").string();
        line.outputs.push_back({OutputRequest::Kind::Record, record});
        ::testing::internal::CaptureStderr();
        const int status = RunRender(line, "velmora");
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 2);
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_FALSE(std::filesystem::exists(record));
        EXPECT_FALSE(std::filesystem::exists(record + ".part"));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              2)
        << "the clip and the folder in the way, nothing else";
}

// Whatever stands in the place of the clip or the background is named for what it is, and a
// picture cut short or damaged is refused rather than used with grey below the cut: status 1
// and one line that names the file.
TEST_F(Render, NamesWhatStandsInThePlaceOfTheClipOrBackground) {
    const auto make = [&](const std::string& encoder, const std::string& name) {
        return GstLaunch(
            "videotestsrc pattern=smpte num-buffers=1 ! "
            "video/x-raw,width=83,height=59 ! " +
            encoder + " ! filesink location=" + (folder / name).string());
    };
    ASSERT_TRUE(make("pngenc", "whole.png"));
    ASSERT_TRUE(make("jpegenc", "whole.jpg"));
    ASSERT_EQ(clip[0].SaveBmp((folder / "whole.bmp").string().c_str()), 0);
    ASSERT_TRUE(GstLaunch("audiotestsrc num-buffers=5 ! wavenc ! filesink location=" +
                          (folder / "tone.wav").string()));
    // The first half of each picture, and a PNG with one byte of its pixel data changed.
    for (const char* name : {"whole.png", "whole.jpg", "whole.bmp"}) {
        const std::vector<unsigned char> bytes = Bytes(folder / name);
        std::ofstream(folder / ("cut" + std::string(name).substr(5)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size() / 2));
    }
    std::vector<unsigned char> png = Bytes(folder / "whole.png");
    png[png.size() - 20] ^= 0x5A;
    std::ofstream(folder / "damaged.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    std::filesystem::create_directory(folder / "sub");

    const std::string good = (folder / "clip.mkv").string();
    const auto in = [&](const char* name) { return (folder / name).string(); };
    const struct {
        std::string clip;
        std::string background;
        std::string says;
    } cases[] = {
        {in("sub"), "first", in("sub") + " is a folder"},
        {"/dev/null", "first", "/dev/null is not a regular file"},
        {in("tone.wav"), "first", in("tone.wav") + " holds no video"},
        {good, in("sub"), in("sub") + " is a folder"},
        {good, "/dev/zero", "/dev/zero is not a regular file"},
        {good, in("tone.wav"), in("tone.wav") + " holds no video"},
        {good, in("cut.png"), in("cut.png") + " does not decode completely: it is cut short"},
        {good, in("cut.jpg"), in("cut.jpg") + " does not decode completely: it is cut short"},
        {good, in("cut.bmp"), in("cut.bmp") + " does not decode completely: it is cut short"},
        {good, in("damaged.png"), in("damaged.png") + " does not decode completely: it is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip + " " + c.background);
        CommandLine line = Line(c.background, Mode::BlueTint, 200, "f%d.bmp");
        line.sources = {c.clip};
        ::testing::internal::CaptureStderr();
        const int status = RunRender(line, "velmora");
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_NE(said.find(c.says + "\n"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_FALSE(std::filesystem::exists(folder / "f0.bmp"));
    }
    // The whole pictures are still taken.
    for (const char* name : {"whole.png", "whole.jpg", "whole.bmp"}) {
        EXPECT_EQ(RunRender(Line(in(name), Mode::BlueTint, 200, "w%d.bmp"), "velmora"), 0) << name;
    }
}

}  // namespace
