// SPDX-License-Identifier: GPL-2.0-or-later
// 100,000 random and damaged datagrams through the decoder and the dispatcher, straight into a
// capture dialog's remote: nothing crashes (the sanitizer build checks the memory), the
// dialog's controls change only when a datagram was taken as valid, no file appears, and the
// remote still works afterwards.
#include <filesystem>
#include <random>

#include "RemoteTestSupport.h"
#include "platform/remote/OscPacket.h"
#include "resource.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The sanitizer build runs the same count: it stays within a few seconds there too.
constexpr int DATAGRAMS = 100'000;

// Returns 18 well-formed datagrams: the 16 messages encoded one by one, then two bundles. The last
// message carries three arguments, an int, a float and a string.
std::vector<Bytes> Seeds() {
    const OscArgument i = OscArgument::Int(2);
    const OscArgument f = OscArgument::Float(0.5);
    const std::vector<OscMessage> messages = {
        {"/velmora/threshold", {OscArgument::Int(1234)}},
        {"/velmora/threshold/fader", {f}},
        {"/velmora/threshold/step", {OscArgument::Int(-50)}},
        {"/velmora/mode", {i}},
        {"/velmora/mode", {OscArgument::String("green")}},
        {"/velmora/run", {}},
        {"/velmora/stop", {OscArgument::Float(1.0)}},
        {"/velmora/toggle", {}},
        {"/velmora/background", {}},
        {"/velmora/countdown", {}},
        {"/velmora/state", {}},
        {"/velmora/mirror", {OscArgument::Int(1)}},
        {"/velmora/show/fullscreen", {OscArgument::Int(0)}},
        {"/velmora/steady/clean-mask", {OscArgument::Int(1)}},
        {"/velmora/quit", {}},
        {"/velmora/threshold", {i, f, OscArgument::String("extra")}},
    };
    std::vector<Bytes> seeds;
    for (const OscMessage& m : messages) {
        seeds.push_back(EncodeOscMessage(m));
    }
    // The bundles pick messages by position, so a reordered list changes them: here threshold
    // 1234, mode 2 and step -50 travel together, in that order. The second bundle holds the fader
    // message alone.
    seeds.push_back(EncodeOscBundle({messages[0], messages[3], messages[2]}));
    seeds.push_back(EncodeOscBundle({messages[1]}));
    return seeds;
}

// Turns the seeds into an endless run of damaged datagrams. Each Next() copies one seed and
// applies one of six kinds of damage, so damage never builds up from call to call.
class Mutator {
public:
    explicit Mutator(std::vector<Bytes> seeds) : m_seeds(std::move(seeds)) {}

    Bytes Next() {
        Bytes out = m_seeds[Pick(m_seeds.size())];
        switch (Pick(6)) {
            // The seed is thrown away here: 0 to 79 random bytes take its place.
            case 0: {  // garbage, at times of a plausible size or with a plausible start
                out.assign(Pick(80), 0);
                for (std::uint8_t& b : out) {
                    b = static_cast<std::uint8_t>(m_random());
                }
                if (!out.empty() && Pick(2) == 0) {
                    out[0] = Pick(2) ? '/' : '#';
                }
                // Half the time the length is rounded down to a multiple of four, the alignment
                // OSC demands: 79 bytes become 76.
                if (Pick(2) == 0) {
                    out.resize(out.size() / 4 * 4);
                }
                break;
            }
            case 1:  // a few bytes changed
                // One to four writes; the same position can come up twice, so fewer bytes may
                // differ. The emptiness test guards the index.
                for (std::size_t n = 1 + Pick(4); n > 0 && !out.empty(); --n) {
                    out[Pick(out.size())] = static_cast<std::uint8_t>(m_random());
                }
                break;
            case 2:  // cut short
                // The new length runs from zero to the full size, so an empty datagram and an
                // undamaged one are both possible.
                out.resize(Pick(out.size() + 1));
                break;
            case 3: {  // a type tag replaced
                // sizeof counts the written zero and the closing one, so 2 of the 20 choices put a
                // zero byte among the tags.
                static constexpr char TAGS[] = "ifsbhdtTFNIcmS[]x,\0";
                for (std::size_t at = 0; at < out.size(); ++at) {
                    if (out[at] == ',' && at + 1 < out.size()) {
                        // Hits one of the three bytes after the first comma. The minimum keeps the
                        // index inside the buffer: with the comma second to last, only the last
                        // byte can be chosen.
                        out[at + 1 + Pick(std::min<std::size_t>(3, out.size() - at - 1))] =
                            static_cast<std::uint8_t>(TAGS[Pick(sizeof TAGS)]);
                        break;
                    }
                }
                break;
            }
            case 4: {  // wrapped in a bundle whose size field lies now and then
                // A 16-byte bundle header: the string with its closing zero, then the time tag 1,
                // which means "immediately" in OSC. A seed that is a bundle itself ends up nested.
                Bytes bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
                std::uint32_t size = static_cast<std::uint32_t>(out.size());
                if (Pick(2) == 0) {
                    size = static_cast<std::uint32_t>(m_random()) % 128;
                }
                // The size goes in big-endian, as OSC has it: 44 becomes 0, 0, 0, 44.
                bundle.insert(bundle.end(), {std::uint8_t(size >> 24), std::uint8_t(size >> 16),
                                             std::uint8_t(size >> 8), std::uint8_t(size)});
                bundle.insert(bundle.end(), out.begin(), out.end());
                out = std::move(bundle);
                break;
            }
            default:  // two seeds spliced
            {
                // This refers to the seed list and not to out, so the insert below is sound even
                // when the same seed is drawn twice.
                const Bytes& other = m_seeds[Pick(m_seeds.size())];
                out.resize(Pick(out.size() + 1));
                out.insert(out.end(),
                           other.begin() + static_cast<std::ptrdiff_t>(Pick(other.size())),
                           other.end());
                break;
            }
        }
        return out;
    }

private:
    // Gives 0 to n - 1; zero is caught because a remainder by zero is undefined.
    std::size_t Pick(std::size_t n) { return n == 0 ? 0 : m_random() % n; }

    std::vector<Bytes> m_seeds;
    // The fixed seed repeats the same datagrams in each run, so a datagram number from a failure
    // message can be reached again.
    std::mt19937 m_random{20270102};
};

class RemoteFuzz : public RemoteTest {};

TEST_F(RemoteFuzz, DamagedDatagramsChangeNothingAndValidOnesStillWork) {
    AddCamera(Picture(5, 3, RGBTRIPLE{10, 200, 30}));
    MakeRemote();
    remote->SetLog(nullptr);
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        Mutator mutator(Seeds());
        const OscEndpoint from{OSC_LOOPBACK, surfacePort};
        OscReceived received;
        received.from = from;
        int applied = 0;
        for (int n = 0; n < DATAGRAMS; ++n) {
            const Bytes datagram = mutator.Next();
            // The same object serves each round, so the messages of the previous datagram must go
            // first.
            received.messages.clear();
            received.kind =
                DecodeOscPacket(datagram.data(), datagram.size(), received.messages) == 0
                    ? OscReceived::Kind::Messages
                    : OscReceived::Kind::Malformed;
            // Controls and counter are both read right before the call, so a difference afterwards
            // comes from this datagram alone.
            const Controls before = ReadControls(dlg);
            const std::uint64_t appliedBefore = remote->GetCounters().applied;
            remote->Receive(received);
            if (remote->GetCounters().applied == appliedBefore) {
                ASSERT_EQ(ReadControls(dlg), before) << "datagram " << n << " was not taken";
            } else {
                // Counts datagrams, however far one of them moves the remote's own counter.
                ++applied;
            }
            // Pending events run 20 times in all, after the comparison, so whatever they change
            // cannot be blamed on a datagram.
            if (n % 5000 == 0) {
                UiTestProcessEvents(0);
            }
        }
        const CRemoteControl::Counters& counters = remote->GetCounters();
        std::uint64_t dropped = 0;
        for (std::uint64_t d : counters.dropped) {
            dropped += d;
        }
        RecordProperty("applied", applied);
        // Must come before the Send() and Sync() below, whose datagrams reach the same remote.
        // Malformed ones were handed over too, hence the full count.
        EXPECT_EQ(counters.datagrams, std::uint64_t(DATAGRAMS));
        EXPECT_GT(applied, DATAGRAMS / 20) << "the mutations should leave some valid";
        EXPECT_GT(counters.Dropped(CRemoteControl::Drop::Malformed), std::uint64_t(DATAGRAMS / 4));
        EXPECT_GT(dropped, 0u);

        // The remote still works, and nothing but the program's own files appeared.
        dlg.Click(IDC_RUN);
        Send(Msg("/velmora/threshold").i(4242));
        // The state request leaves after the threshold message, so once its reply is here the box
        // can be read.
        Sync();
        EXPECT_EQ(ReadControls(dlg).box, "4242");
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            EXPECT_TRUE(entry.path().filename().string().starts_with("snap")) << entry.path();
        }
        UiTestKey(&dlg, UiKey::Escape);
    });
}

}  // namespace
