// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/VideoCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedCaptureFixture.h"

using ::testing::ElementsAreArray;
using ::testing::IsSupersetOf;

namespace {

// Tests CVideoCapture against the scripted platform, mostly by reading the platform's record of
// calls. Tests of opening queue answers, call Open and compare boxes, names and record entries;
// those of destruction put the object in an inner block, so that the record is complete when it is
// checked. Handles turns a record into make and release positions, on which the ordering rules are
// checked. The grab tests share one opened device and compare pixels with generated patterns.
// Static settings of CVideoCapture outlive an object, so tests that change them set them back.
std::vector<BYTE> Pattern(std::size_t sizeBytes, BYTE seed) {
    std::vector<BYTE> bytes(sizeBytes);
    for (std::size_t i = 0; i < sizeBytes; ++i) {
        bytes[i] = static_cast<BYTE>(seed + i * 7);
    }
    return bytes;
}

// Keeps the record's order, so callers can compare the result with an expected sequence. The
// prefix must stand at the start of an entry; a match further in does not count.
std::vector<std::string> Matching(const std::vector<std::string>& record,
                                  const std::string& prefix) {
    std::vector<std::string> out;
    std::copy_if(record.begin(), record.end(), std::back_inserter(out),
                 [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    return out;
}

// Every moniker handed over is released exactly once.
void ExpectMonikersReleasedOnce(const std::vector<std::string>& record) {
    // The names follow prefixes of 11 and 15 characters, the space included. "NextDevice end"
    // hands over no moniker and is left out.
    std::vector<std::string> fetched, released;
    for (const std::string& e : record) {
        if (e.rfind("NextDevice ", 0) == 0 && e != "NextDevice end") {
            fetched.push_back(e.substr(11));
        } else if (e.rfind("ReleaseMoniker ", 0) == 0) {
            released.push_back(e.substr(15));
        }
    }
    // Comparing the lists as sequences also requires the monikers to be released in the order they
    // were fetched, and catches a second release as an extra entry.
    EXPECT_EQ(fetched, released);
}

struct ScriptedDevice {
    std::string name;
    bool bindFails = false;
};

// One run of Open: the devices offered, the queued answers and what must follow. expectedResult is
// the number of devices opened, or -1 when the platform has none. The defaults of the last three
// fields are those of an attended start without a failure.
struct OpenCase {
    const char* title;
    std::vector<ScriptedDevice> devices;
    std::vector<int> answers;
    int maxDevices;
    int expectedResult;
    std::vector<ShownBox> expectedBoxes;
    std::vector<std::string> expectedNames;  // records 0 ... result - 1
    bool expectedFailed = false;             // no device, or none bound after a bind failure
    bool yes = false;                        // an unattended start (--yes)
    std::string expectedStderr = {};         // what it says instead of boxes
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.title;
}

class OpenTest : public ScriptedCaptureFixture, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, AsksForDevicesAndOpensTheAcceptedOnes) {
    const OpenCase& c = GetParam();
    for (const ScriptedDevice& d : c.devices) {
        const int i = platform.AddDevice(d.name, 64, 48);
        platform.GetDevice(i).bindFails = d.bindFails;
    }
    answers.assign(c.answers.begin(), c.answers.end());
    // The setting is static, so it must be in place before Open and is set back right after it,
    // ahead of the checks, so that later tests are asked again.
    CVideoCapture::SetAcceptFirstDevice(c.yes);
    {
        // The block ends the capture object's life before the release checks below read the
        // record.
        CVideoCapture capture;
        ::testing::internal::CaptureStderr();
        const int opened = capture.Open(c.maxDevices, 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expectedStderr);
        CVideoCapture::SetAcceptFirstDevice(false);
        EXPECT_EQ(opened, c.expectedResult);
        EXPECT_EQ(capture.OpenFailed(), c.expectedFailed);
        EXPECT_EQ(boxes, c.expectedBoxes);
        // Answers left over mean too few questions were asked; too many are failed by the
        // fixture's responder.
        EXPECT_TRUE(answers.empty()) << "questions not asked";
        // With no device Open gives -1, but the count must then be 0.
        EXPECT_EQ(capture.GetDeviceCount(), std::max(c.expectedResult, 0));
        for (std::size_t i = 0; i < c.expectedNames.size(); ++i) {
            EXPECT_STREQ(capture.GetDevice(static_cast<int>(i)).friendlyName,
                         c.expectedNames[i].c_str());
        }
        // The graph is made and run even when the user accepts nothing: a result of 0 still
        // expects one "Run", and only -1 expects neither entry.
        const bool graphMade = !Matching(platform.Record(), "CreateGraph").empty();
        EXPECT_EQ(graphMade, c.expectedResult >= 0);
        EXPECT_EQ(Matching(platform.Record(), "Run").size(), c.expectedResult >= 0 ? 1U : 0U);
    }
    ExpectMonikersReleasedOnce(platform.Record());
    EXPECT_EQ(platform.StartCount(), 0);
    EXPECT_EQ(platform.LiveObjectCount(), 0);
    // Exactly the bound devices' sources are released, each once.
    std::vector<std::string> sources;
    // A device whose bind failed has no source to release: with A failing and B accepted, the one
    // entry expected is "ReleaseSource B". The order must be that of acceptance.
    for (const std::string& name : c.expectedNames) {
        sources.push_back("ReleaseSource " + name);
    }
    EXPECT_EQ(Matching(platform.Record(), "ReleaseSource"), sources);
}

// A result of 0 has two meanings, which expectedFailed separates: OneDeviceNo gives 0 without
// failure, while BindFailureThenNo gives 0 with it, as A was accepted but did not bind. A failed
// device takes no place either: in YesGoesOnPastDevicesThatFail A and B fail, and C and D still
// fill both places.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenTest,
    ::testing::Values(
        OpenCase{"OneDeviceYes", {{"cam"}}, {IDYES}, 1, 1, {Question("cam")}, {"cam"}},
        OpenCase{"OneDeviceNo", {{"cam"}}, {IDNO}, 1, 0, {Question("cam")}, {}},
        OpenCase{"NoThenYes",
                 {{"A"}, {"B"}},
                 {IDNO, IDYES},
                 1,
                 1,
                 {Question("A"), Question("B")},
                 {"B"}},
        OpenCase{"YesEndsTheQuestions", {{"A"}, {"B"}}, {IDYES}, 1, 1, {Question("A")}, {"A"}},
        OpenCase{"NoDevice", {}, {}, 1, -1, {NO_DEVICE_BOX}, {}, true},
        OpenCase{"BindFailureOffersTheNext",
                 {{"A", true}, {"B"}},
                 {IDYES, IDYES},
                 1,
                 1,
                 {Question("A"), BIND_FAILED_BOX, Question("B")},
                 {"B"}},
        OpenCase{"BindFailureOfTheLast",
                 {{"A", true}},
                 {IDYES},
                 1,
                 0,
                 {Question("A"), BIND_FAILED_BOX},
                 {},
                 true},
        OpenCase{"BindFailureThenNo",
                 {{"A", true}, {"B"}},
                 {IDYES, IDNO},
                 1,
                 0,
                 {Question("A"), BIND_FAILED_BOX, Question("B")},
                 {},
                 true},
        OpenCase{"SeveralDevicesInAcceptedOrder",
                 {{"A"}, {"B"}, {"C"}},
                 {IDYES, IDNO, IDYES},
                 2,
                 2,
                 {Question("A"), Question("B"), Question("C")},
                 {"A", "C"}},
        OpenCase{"NoRoomAsksNothing", {{"A"}}, {}, 0, 0, {}, {}},
        // An unattended start asks nothing: each device is taken until one binds, and a
        // failed bind is said on standard error, not in a box that waits to be closed.
        OpenCase{"YesTakesTheFirst", {{"A"}, {"B"}}, {}, 1, 1, {}, {"A"}, false, true},
        OpenCase{"YesGoesOnPastDevicesThatFail",
                 {{"A", true}, {"B", true}, {"C"}, {"D"}},
                 {},
                 2,
                 2,
                 {},
                 {"C", "D"},
                 false,
                 true,
                 "velmora: A: バインド失敗\nvelmora: B: バインド失敗\n"},
        OpenCase{"YesWhenNoDeviceBinds",
                 {{"A", true}},
                 {},
                 1,
                 0,
                 {},
                 {},
                 true,
                 true,
                 "velmora: A: バインド失敗\n"},
        OpenCase{"YesStillShowsTheNoDeviceBox", {}, {}, 1, -1, {NO_DEVICE_BOX}, {}, true, true}),
    [](const auto& info) { return std::string(info.param.title); });

using VideoCaptureTest = ScriptedCaptureFixture;

// What a record says about the handles: the entry that made each one, and the entry that
// released it, by a key naming the handle.
struct HandleEvents {
    // Both are lists, so that a handle made or released twice shows as two positions instead of
    // overwriting the first.
    std::vector<std::size_t> made, released;  // record positions
};

// The key is the text of the release entry expected for a handle, so both ends meet in one map
// element: "BindDevice A" and "ReleaseSource A" both go under "ReleaseSource A". A release with
// nothing made before it leaves an empty made list, which the caller's count rejects.
std::map<std::string, HandleEvents> Handles(const std::vector<std::string>& record) {
    // Pairs the start of each making entry with the start of its release. The last two have no
    // trailing space because nothing is appended to their key: the whole entry is the key.
    static const struct {
        const char* made;
        const char* released;
    } kinds[] = {{"NextDevice ", "ReleaseMoniker "},
                 {"BindDevice ", "ReleaseSource "},
                 {"CreateFrameBuffer ", "ReleaseFrameBuffer "},
                 {"CreatePreview ", "ReleasePreview "},
                 {"ConnectStream ", "ReleaseStream "},
                 {"ListDevices", "ReleaseDeviceList"},
                 {"CreateGraph", "ReleaseGraph"}};
    auto endsWith = [](const std::string& e, const std::string& tail) {
        // The length is compared first, since the subtraction would wrap round for an entry
        // shorter than the tail.
        return e.size() >= tail.size() && e.compare(e.size() - tail.size(), tail.size(), tail) == 0;
    };
    std::map<std::string, HandleEvents> handles;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const std::string& e = record[i];
        for (const auto& kind : kinds) {
            const std::string made = kind.made, released = kind.released;
            if (e.rfind(made, 0) == 0) {
                if (e == "NextDevice end" || e == "ListDevices none" || endsWith(e, " failed")) {
                    break;  // nothing was handed over
                }
                // A stream is released under its device's name: "ConnectStream <name> <n>..."
                std::string key = e.substr(made.size());
                if (made == "ConnectStream ") {
                    // "ConnectStream cam 0 preview 0" becomes "cam", giving the key "ReleaseStream
                    // cam". The cut is at the first space, so the devices of tests using this
                    // function need names without spaces.
                    key = key.substr(0, key.find(' '));
                }
                handles[released + key].made.push_back(i);
                break;
            }
            if (e.rfind(released, 0) == 0) {
                handles[e].released.push_back(i);
                break;
            }
        }
    }
    return handles;
}

// The platform's rules, whatever the order of the calls in between: every handle made is
// released exactly once and after it was made; a frame buffer's buffering is off before it is
// released; the graph stops before any device's handle goes; the platform ends last.
void ExpectPlatformRulesKept(const std::vector<std::string>& record) {
    // front() and back() below need at least one entry, so an empty record ends the check here.
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.front(), "Start");
    EXPECT_EQ(record.back(), "End");
    EXPECT_EQ(std::count(record.begin(), record.end(), "End"), 1);
    // An entry that is absent gets the position record.size(), past every real one. A missing
    // "Stop" therefore fails the comparison with a release instead of passing unnoticed.
    const auto position = [&](const std::string& entry) {
        return static_cast<std::size_t>(std::find(record.begin(), record.end(), entry) -
                                        record.begin());
    };
    const std::size_t stop = position("Stop");
    for (const auto& [key, events] : Handles(record)) {
        SCOPED_TRACE(key);
        ASSERT_EQ(events.made.size(), 1U) << "made once";
        ASSERT_EQ(events.released.size(), 1U) << "released once";
        EXPECT_LT(events.made[0], events.released[0]);
        // Monikers, the device list and the graph itself are exempt from the rule that the graph
        // stops first; sources, frame buffers, previews and streams are held to it.
        const bool deviceHandle = key.rfind("ReleaseMoniker", 0) != 0 &&
                                  key != "ReleaseDeviceList" && key != "ReleaseGraph";
        if (deviceHandle) {
            EXPECT_LT(stop, events.released[0]) << "released while the graph runs";
        }
        if (key.rfind("ReleaseFrameBuffer ", 0) == 0) {
            // The number follows the 19 characters of the prefix. The two comparisons below need
            // both entries: a missing "on" fails the first and a missing "off" the second, as each
            // would lie at the record's end.
            const std::string n = key.substr(19);
            const std::size_t off = position("SetBuffering " + n + " off");
            EXPECT_LT(position("SetBuffering " + n + " on"), off);
            EXPECT_LT(off, events.released[0]) << "buffering off before release";
        }
    }
}

// A case of the whole life of a capture object. It has no expected result, since the record alone
// is judged by the platform rules.
struct LifeCase {
    const char* title;
    std::vector<ScriptedDevice> devices;
    std::vector<int> answers;
    int maxDevices;
    int withRenderer;
    bool previewFails;
};

void PrintTo(const LifeCase& c, std::ostream* os) {
    *os << c.title;
}

class LifeTest : public ScriptedCaptureFixture, public ::testing::WithParamInterface<LifeCase> {};

TEST_P(LifeTest, OpenAndDestructionKeepThePlatformRules) {
    const LifeCase& c = GetParam();
    for (const ScriptedDevice& d : c.devices) {
        const int i = platform.AddDevice(d.name, 64, 48);
        platform.GetDevice(i).bindFails = d.bindFails;
    }
    platform.SetPreviewFails(c.previewFails);
    answers.assign(c.answers.begin(), c.answers.end());
    {
        CVideoCapture capture;
        // The result is not looked at, as the rules must hold whether or not a device was opened.
        // The object ends with this block, before the record is checked.
        capture.Open(c.maxDevices, c.withRenderer);
    }
    ExpectPlatformRulesKept(platform.Record());
    EXPECT_EQ(platform.LiveObjectCount(), 0);
}

// TwoWithPreviews mixes the outcomes: A binds, B is accepted but fails, C is refused and D binds.
// The two opened devices are thus not neighbours in the platform's list, and each handle must
// still be paired with its own release.
INSTANTIATE_TEST_SUITE_P(
    Cases, LifeTest,
    ::testing::Values(LifeCase{"OneOfTwoAccepted", {{"cam"}, {"other"}}, {IDYES}, 1, 0, false},
                      LifeCase{"TwoWithPreviews",
                               {{"A"}, {"B", true}, {"C"}, {"D"}},
                               {IDYES, IDYES, IDNO, IDYES},
                               2,
                               1,
                               false},
                      LifeCase{"PreviewUnavailable", {{"cam"}}, {IDYES}, 1, 1, true},
                      LifeCase{"NoneAccepted", {{"cam"}}, {IDNO}, 1, 0, false}),
    [](const auto& info) { return std::string(info.param.title); });

// withRenderer asks for a preview only when it is exactly 1; the case with 2 expects the same
// steps as the one with 0.
struct RendererCase {
    const char* title;
    int withRenderer;
    bool previewFails;
    std::vector<std::string> expectedSteps;  // between CreateGraph and Run
};

void PrintTo(const RendererCase& c, std::ostream* os) {
    *os << c.title;
}

class RendererTest : public ScriptedCaptureFixture,
                     public ::testing::WithParamInterface<RendererCase> {};

TEST_P(RendererTest, BuildsTheDeviceGraphInOrder) {
    const RendererCase& c = GetParam();
    platform.AddDevice("cam", 64, 48);
    platform.SetPreviewFails(c.previewFails);
    answers = {IDYES};
    CVideoCapture capture;
    ASSERT_EQ(capture.Open(1, c.withRenderer), 1);
    // The two ends are searched separately and asserted found, so that from + 1 is a valid start.
    // The steps between them are compared in full, so an additional call fails too.
    const auto& record = platform.Record();
    const auto from = std::find(record.begin(), record.end(), "CreateGraph");
    const auto to = std::find(record.begin(), record.end(), "Run");
    ASSERT_NE(from, record.end());
    ASSERT_NE(to, record.end());
    EXPECT_THAT(std::vector<std::string>(from + 1, to), ElementsAreArray(c.expectedSteps));
    // A preview that could not be made leaves a null pRenderer, while Open still counts the device
    // as opened.
    EXPECT_EQ(capture.GetDevice(0).pRenderer != nullptr, c.withRenderer == 1 && !c.previewFails);
}

// The buffer's format is set before the stream is connected and the connected format is read after
// it. A preview is made in between, because the "ConnectStream" entry names it; when that fails,
// the stream is connected without one and the later steps stay the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, RendererTest,
    ::testing::Values(
        RendererCase{"WithoutPreview",
                     0,
                     false,
                     {"CreateFrameBuffer 0", "SetFrameBufferFormat 0 24 0", "ConnectStream cam 0",
                      "SetBuffering 0 on", "ReadConnectedFormat 0"}},
        RendererCase{"OnlyOneMeansPreview",
                     2,
                     false,
                     {"CreateFrameBuffer 0", "SetFrameBufferFormat 0 24 0", "ConnectStream cam 0",
                      "SetBuffering 0 on", "ReadConnectedFormat 0"}},
        RendererCase{
            "WithPreview",
            1,
            false,
            {"CreateFrameBuffer 0", "SetFrameBufferFormat 0 24 0", "CreatePreview 0",
             "ConnectStream cam 0 preview 0", "SetBuffering 0 on", "ReadConnectedFormat 0"}},
        RendererCase{"PreviewUnavailable",
                     1,
                     true,
                     {"CreateFrameBuffer 0", "SetFrameBufferFormat 0 24 0", "CreatePreview failed",
                      "ConnectStream cam 0", "SetBuffering 0 on", "ReadConnectedFormat 0"}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(VideoCaptureTest, DestructionAfterNoDeviceOrNoneAcceptedReleasesNoDevice) {
    for (const bool withDevice : {false, true}) {
        SCOPED_TRACE(withDevice ? "none accepted" : "no device");
        // Each round has a platform of its own, so the camera and the record of one cannot reach
        // the other.
        ScriptedCapturePlatform local;
        SetCapturePlatform(&local);
        if (withDevice) {
            local.AddDevice("cam", 64, 48);
            answers = {IDNO};
        }
        {
            CVideoCapture capture;
            EXPECT_EQ(capture.Open(1, 0), withDevice ? 0 : -1);
            // Clearing while the object still lives leaves just the destructor's entries to
            // compare.
            local.ClearRecord();
        }
        // Refusing the camera still leaves a graph to stop and release, whereas without a device
        // no graph was made and the destructor only ends the platform.
        const std::vector<std::string> expected =
            withDevice ? std::vector<std::string>{"Stop", "ReleaseGraph", "End"}
                       : std::vector<std::string>{"End"};
        EXPECT_EQ(local.Record(), expected);
        EXPECT_EQ(local.LiveObjectCount(), 0);
        // The local platform goes at the end of this round, so the fixture's is put back first;
        // otherwise the installed pointer would dangle.
        SetCapturePlatform(&platform);
    }
}

// An empty optional stands for a name the device cannot give; it is offered as an empty string and
// the device can still be opened.
struct NameCase {
    const char* title;
    std::optional<std::string> name;
    std::string offered;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.title;
}

class FriendlyNameTest : public ScriptedCaptureFixture,
                         public ::testing::WithParamInterface<NameCase> {};

TEST_P(FriendlyNameTest, OffersAndKeepsTheNameCutToFit) {
    const NameCase& c = GetParam();
    ScriptedCapturePlatform::Device d;
    d.name = c.name;
    d.format = ScriptedCapturePlatform::MakeFormat(8, 8);
    platform.AddDevice(d);
    answers = {IDYES};
    CVideoCapture capture;
    ASSERT_EQ(capture.Open(1, 0), 1);
    // The question and the stored name must both show the cut text, so the user is asked about the
    // name that is kept.
    EXPECT_EQ(boxes, std::vector<ShownBox>{Question(c.offered)});
    EXPECT_EQ(std::string(capture.GetDevice(0).friendlyName), c.offered);
}

const std::string A = "\xE3\x81\x82";      // あ, three bytes
const std::string G = "\xF0\x9F\x98\x80";  // 😀, four bytes

// The limit is 255 bytes. With 252 + 3 bytes the character ends exactly there and stays, while 253
// + 4 would cross it, so 253 bytes remain. In the last case the 258 bytes are cut at 255 and then
// backed off three, to 252 = 250 + 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, FriendlyNameTest,
    ::testing::Values(
        NameCase{"Unreadable", std::nullopt, ""},
        NameCase{"Japanese", "カメラ " + A, "カメラ " + A},
        NameCase{"Exactly255Bytes", std::string(255, 'x'), std::string(255, 'x')},
        NameCase{"CutAt255", std::string(300, 'x'), std::string(255, 'x')},
        // 254 + 3 bytes: the character would straddle the limit and goes whole.
        NameCase{"NeverSplitsACharacter", std::string(254, 'x') + A, std::string(254, 'x')},
        NameCase{"CharacterEndingAtTheLimit", std::string(252, 'x') + A + "yz",
                 std::string(252, 'x') + A},
        // A four-byte character across the limit, with one, two or three of its
        // bytes inside it: it goes whole, however far the cut backs off.
        NameCase{"FourByteCharacterOneByteIn", std::string(254, 'x') + G, std::string(254, 'x')},
        NameCase{"FourByteCharacterTwoBytesIn", std::string(253, 'x') + G, std::string(253, 'x')},
        NameCase{"FourByteCharacterThreeBytesIn", std::string(252, 'x') + G + "y",
                 std::string(252, 'x')},
        NameCase{"FourByteCharacterEndingAtTheLimit", std::string(251, 'x') + G + G,
                 std::string(251, 'x') + G},
        // Not UTF-8: a run of trailing bytes is cut at most three bytes early.
        NameCase{"TrailingBytesOnlyBackOffThree", std::string(250, 'x') + std::string(8, '\x80'),
                 std::string(250, 'x') + std::string(2, '\x80')}),
    [](const auto& info) { return std::string(info.param.title); });

// One device delivering frames of width x height, opened.
class GrabTest : public ScriptedCaptureFixture {
protected:
    // An assertion failing in here leaves this helper only, not the test that called it.
    void OpenDevice(int width, int height) {
        platform.AddDevice("cam", width, height);
        answers = {IDYES};
        ASSERT_EQ(capture.Open(1, 0), 1);
    }
    std::vector<BYTE> SetFrame(BYTE seed) {
        // The size comes from the connected format, so a device must be opened first. For 5x3 it
        // gives 48 bytes, a frame that fits exactly.
        std::vector<BYTE> frame = Pattern(static_cast<std::size_t>(capture.GetSizeImage(0)), seed);
        platform.SetFrame(0, frame);
        return frame;
    }
    static std::vector<BYTE> Bytes(const CDib& image) {
        return {image.GetBits(), image.GetBits() + image.GetSizeImage()};
    }

    // A member of the derived fixture, so it is made after the scripted platform is installed and
    // destroyed before the base puts the previous one back.
    CVideoCapture capture;
};

TEST_F(GrabTest, EmptyImageTakesTheDeviceFormatAndTheFrame) {
    OpenDevice(5, 3);
    EXPECT_EQ(capture.GetWidth(0), 5);
    EXPECT_EQ(capture.GetHeight(0), 3);
    // A row of 5 pixels takes 15 bytes, padded to 16 for DIB alignment; three rows make 48.
    EXPECT_EQ(capture.GetSizeImage(0), 48);
    const std::vector<BYTE> frame = SetFrame(1);
    CDib image;
    ASSERT_EQ(capture.GrabFrame(0, image), 0);
    const BITMAPINFO& bmi = *image.GetBitmapInfo();
    EXPECT_EQ(bmi.bmiHeader.biWidth, 5);
    EXPECT_EQ(bmi.bmiHeader.biHeight, 3);
    EXPECT_EQ(bmi.bmiHeader.biSizeImage, 48U);
    EXPECT_EQ(bmi.bmiHeader.biBitCount, 24);
    EXPECT_EQ(bmi.bmiHeader.biCompression, BI_RGB);
    const RGBQUAD zero{};
    EXPECT_EQ(std::memcmp(&bmi.bmiColors[0], &zero, sizeof zero), 0);
    EXPECT_EQ(Bytes(image), frame);
}

TEST_F(GrabTest, SecondGrabCopiesIntoTheSameStore) {
    OpenDevice(5, 3);
    SetFrame(1);
    CDib image;
    ASSERT_EQ(capture.GrabFrame(0, image), 0);
    const BYTE* store = image.GetBits();
    // Another seed changes the bytes, so a grab that copied nothing would be noticed although the
    // pointer stays equal.
    const std::vector<BYTE> second = SetFrame(100);
    ASSERT_EQ(capture.GrabFrame(0, image), 0);
    EXPECT_EQ(image.GetBits(), store);
    EXPECT_EQ(Bytes(image), second);
}

// An image that does not match the device's format of 640x480, in its dimensions or in the size
// field alone.
struct RemakeCase {
    const char* title;
    int imageWidth, imageHeight;
    DWORD imageSizeImage;  // 0: as Create makes it
};

void PrintTo(const RemakeCase& c, std::ostream* os) {
    *os << c.title;
}

class RemakeTest : public GrabTest, public ::testing::WithParamInterface<RemakeCase> {};

TEST_P(RemakeTest, ImageOfAnotherFormatIsRemadeInTheDeviceFormat) {
    const RemakeCase& c = GetParam();
    OpenDevice(640, 480);
    CDib image;
    ASSERT_EQ(image.Create(c.imageWidth, c.imageHeight), 0);
    // Only the size field is changed: 921600 + 4 = 921604 bytes at the same 640x480. A check of
    // width and height alone would take this image as matching.
    if (c.imageSizeImage) {
        BITMAPINFO bmi = *image.GetBitmapInfo();
        bmi.bmiHeader.biSizeImage = c.imageSizeImage;
        ASSERT_EQ(image.SetBitmapInfo(bmi), 0);
    }
    const std::vector<BYTE> frame = SetFrame(3);
    ASSERT_EQ(capture.GrabFrame(0, image), 0);
    EXPECT_EQ(image.GetWidth(), 640);
    EXPECT_EQ(image.GetHeight(), 480);
    EXPECT_EQ(image.GetSizeImage(), 640 * 3 * 480);
    EXPECT_EQ(Bytes(image), frame);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemakeTest,
                         ::testing::Values(RemakeCase{"SmallerImage", 320, 240, 0},
                                           RemakeCase{"SameSizeOtherSizeImage", 640, 480,
                                                      640 * 3 * 480 + 4}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(GrabTest, GrabBeforeTheFirstFrameFailsWithTheFormatTaken) {
    OpenDevice(5, 3);
    CDib image;
    // The failure concerns the pixels only: the image has already been remade in the device's
    // format and has a store, so callers must go by the result and not by the image's size.
    EXPECT_EQ(capture.GrabFrame(0, image), -1);
    EXPECT_EQ(image.GetWidth(), 5);
    EXPECT_EQ(image.GetHeight(), 3);
    EXPECT_EQ(image.GetSizeImage(), 48);
    EXPECT_NE(image.GetBits(), nullptr);
}

TEST_F(GrabTest, RefusedCopyLeavesThePixels) {
    OpenDevice(5, 3);
    const std::vector<BYTE> first = SetFrame(1);
    CDib image;
    ASSERT_EQ(capture.GrabFrame(0, image), 0);
    // A frame bigger than the connected format does not fit and is refused.
    platform.SetFrame(0, Pattern(49, 9));
    EXPECT_EQ(capture.GrabFrame(0, image), -1);
    EXPECT_EQ(Bytes(image), first);
}

TEST_F(GrabTest, DeviceWithoutReadableFormatKeepsAZeroFormatAndNeverCopies) {
    ScriptedCapturePlatform::Device d;
    d.name = "cam";
    // The device does have a frame, so the failed grab below comes from the missing format and not
    // from a missing picture.
    d.frame = Pattern(48, 1);
    platform.AddDevice(d);
    answers = {IDYES};
    ASSERT_EQ(capture.Open(1, 0), 1);
    const BITMAPINFO zero{};
    EXPECT_EQ(std::memcmp(&capture.GetDevice(0).frameFormat, &zero, sizeof zero), 0);
    CDib image;
    ASSERT_EQ(image.Create(5, 3), 0);
    EXPECT_EQ(capture.GrabFrame(0, image), -1);
    // The image came in with 48 bytes and leaves with 0: it takes the device's zero format even
    // though the grab fails.
    EXPECT_EQ(image.GetSizeImage(), 0);
}

TEST_F(GrabTest, ReformatImageGivesTheFormatWithoutPixels) {
    OpenDevice(5, 3);
    SetFrame(1);
    CDib image;
    ASSERT_EQ(image.Create(2, 2), 0);
    EXPECT_EQ(capture.ReformatImage(0, image), 0);
    EXPECT_EQ(image.GetWidth(), 5);
    EXPECT_EQ(image.GetSizeImage(), 48);
    // A frame was ready, so the absence of this entry shows that the format alone was taken.
    EXPECT_THAT(Matching(platform.Record(), "CopyNewestFrame"), ::testing::IsEmpty());
}

}  // namespace

namespace {

// The camera settings of a test, taken back at its end (they hold for every object).
class CameraSettingsTest : public ScriptedCaptureFixture {
protected:
    // Default settings are put back even when an assertion ends the test early.
    ~CameraSettingsTest() override { CVideoCapture::SetCameraSettings({}); }
};

// --mains reaches every bound device once, before the graph runs; without it nothing does.
TEST_F(CameraSettingsTest, MainsFrequencyIsSetOnEveryOpenedDeviceBeforeTheGraphRuns) {
    platform.AddDevice("cam a", 64, 48);
    platform.AddDevice("cam b", 32, 24);
    for (const int hz : {0, 50, 60}) {
        SCOPED_TRACE(hz);
        CVideoCapture::SetCameraSettings({false, hz});
        // Drops what the previous round's object left in the record when it was destroyed, so each
        // round sees its own calls.
        platform.ClearRecord();
        answers = {IDYES, IDYES};
        CVideoCapture capture;
        ASSERT_EQ(capture.Open(2, 0), 2);
        const std::vector<std::string>& record = platform.Record();
        const std::vector<std::string> expected =
            hz == 0 ? std::vector<std::string>{}
                    : std::vector<std::string>{"SetPowerLineFrequency cam a " + std::to_string(hz),
                                               "SetPowerLineFrequency cam b " + std::to_string(hz)};
        EXPECT_EQ(Matching(record, "SetPowerLineFrequency"), expected);
        // With 0 the expected list is empty and back() would be invalid. Otherwise its last entry
        // is that of cam b, and since the entries were matched in order, cam a's precedes "Run" as
        // well.
        if (hz != 0) {
            EXPECT_LT(std::find(record.begin(), record.end(), expected.back()),
                      std::find(record.begin(), record.end(), "Run"));
        }
    }
}

// A locked device is restored, once, before its source goes; a device never locked is not
// touched at the end.
TEST_F(CameraSettingsTest, LockedDevicesAreRestoredOnceBeforeTheirSourceIsReleased) {
    platform.AddDevice("cam a", 64, 48);
    platform.AddDevice("cam b", 32, 24);
    answers = {IDYES, IDYES};
    {
        CVideoCapture capture;
        ASSERT_EQ(capture.Open(2, 0), 2);
        platform.ClearRecord();
        EXPECT_EQ(capture.LockCameraSettings(1), 0);
        // A second lock is passed on to the platform again, yet it must not lead to a second
        // restore at the end.
        EXPECT_EQ(capture.LockCameraSettings(1), 0);
        // Restoring a device that was never locked succeeds without reaching the platform, which
        // is why the record below holds the two locks alone.
        EXPECT_EQ(capture.RestoreCameraSettings(0), 0);
        EXPECT_EQ(platform.Record(), (std::vector<std::string>{"LockCameraSettings cam b",
                                                               "LockCameraSettings cam b"}));
        // Clearing here leaves the destructor's calls, so the restore found below was made by it.
        platform.ClearRecord();
    }
    const std::vector<std::string>& record = platform.Record();
    EXPECT_EQ(Matching(record, "RestoreCameraSettings"),
              std::vector<std::string>{"RestoreCameraSettings cam b"});
    // Both searches must succeed for this to mean anything: the restore was matched just above,
    // and a missing release would be found at the end, after it.
    EXPECT_LT(std::find(record.begin(), record.end(), "RestoreCameraSettings cam b"),
              std::find(record.begin(), record.end(), "ReleaseSource cam b"));
}

}  // namespace
