// SPDX-License-Identifier: GPL-2.0-or-later
// Times the per-tick imaging work: ResizeBilinear from each capture size to 320 x 240 beside
// the literal per-pixel warp of the same steps (and to the larger working sizes 640 x 480,
// 1280 x 960 and 1920 x 1080 from sources up to 3840 x 2160, at least 20 times as well), and
// both compositing kernels beside a memcpy of the three images' bytes (at 1280 x 960 at most
// one memcpy). After the run it prints the ratios the imaging core promises
// (resize at least 20 times faster than the literal warp for every size; each kernel at most
// 2.5 memcpys; the demo scene at most 0.8 ms a frame; the steady chain at most 0.5 ms a frame
// over today's composite, medians and quartiles of the repetitions) and exits non-zero when one is
// missed, with the kernel table and the kernels each size's scaling takes (VELMORA_CPU chooses a
// lower table).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "SyntheticScene.h"
#include "imaging/Composite.h"
#include "imaging/Dib.h"
#include "imaging/MaskedComposite.h"
#include "imaging/Resample.h"
#include "imaging/ResampleReference.h"
#include "imaging/ScaleRows.h"
#include "imaging/SteadyMask.h"
#include "platform/capture/DemoScene.h"

namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;
constexpr RGBTRIPLE TINT{0xe8, 0x62, 0x7c};
constexpr double THRESHOLD = 200.0;

const struct {
    int width, height;
} SOURCE_SIZES[] = {{640, 480},   {720, 480}, {352, 288}, {1280, 720},
                    {1920, 1080}, {176, 144}, {800, 600}, {1024, 768}};

// A background and a frame that equals it except in about half of the pixels, chosen at
// random, where it is the inverted colour (far above the threshold).
struct Scene {
    explicit Scene(int width = WIDTH, int height = HEIGHT)
        : background(RandomImage(width, height, 1)), frame(background) {
        std::mt19937 generator(2);
        std::bernoulli_distribution foreground(0.5);
        for (int i = 0; i < height; ++i) {
            BYTE* row = frame.GetRow(i);
            for (int n = 0; n < 3 * width; n += 3) {
                if (foreground(generator)) {
                    row[n] = static_cast<BYTE>(~row[n]);
                    row[n + 1] = static_cast<BYTE>(~row[n + 1]);
                    row[n + 2] = static_cast<BYTE>(~row[n + 2]);
                }
            }
        }
        output.Create(width, height);
    }
    CDib background;
    CDib frame;
    CDib output;
};

// The scene of a benchmark: range(0) x range(1).
Scene SceneOf(const benchmark::State& state) {
    return Scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

template <void (*Resize)(const CDib&, CDib&, int, int)>
void BM_Resize(benchmark::State& state) {
    const CDib source =
        RandomImage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 3);
    CDib destination;
    destination.Create(WIDTH, HEIGHT);
    for (auto _ : state) {
        Resize(source, destination, WIDTH, HEIGHT);
        benchmark::DoNotOptimize(destination.GetBits());
        benchmark::ClobberMemory();
    }
}

void ResizeFast(const CDib& s, CDib& d, int w, int h) {
    ResizeBilinear(s, d, w, h);
}
void ResizeLiteral(const CDib& s, CDib& d, int w, int h) {
    ResizeBilinearReference(s, d, w, h);
}

void BM_CompositeTint(benchmark::State& state) {
    Scene scene = SceneOf(state);
    for (auto _ : state) {
        CompositeTint(scene.frame, scene.background, scene.output, THRESHOLD, TINT);
        benchmark::DoNotOptimize(scene.output.GetBits());
        benchmark::ClobberMemory();
    }
}

void BM_CompositeBlend(benchmark::State& state) {
    Scene scene = SceneOf(state);
    for (auto _ : state) {
        CompositeBlend(scene.frame, scene.background, scene.output, THRESHOLD);
        benchmark::DoNotOptimize(scene.output.GetBits());
        benchmark::ClobberMemory();
    }
}

// The bytes a kernel touches: frame and background read, output written, 3 x 230400 bytes.
void BM_MemcpyThreeImages(benchmark::State& state) {
    Scene scene = SceneOf(state);
    std::vector<BYTE> copies(3 * static_cast<std::size_t>(scene.frame.GetSizeImage()));
    const std::size_t size = static_cast<std::size_t>(scene.frame.GetSizeImage());
    for (auto _ : state) {
        std::memcpy(copies.data(), scene.frame.GetBits(), size);
        std::memcpy(copies.data() + size, scene.background.GetBits(), size);
        std::memcpy(copies.data() + 2 * size, scene.output.GetBits(), size);
        benchmark::DoNotOptimize(copies.data());
        benchmark::ClobberMemory();
    }
}

// One demo frame a call, the frame number advancing; range(0) 0 renders with portable noise.
void BM_DemoScene(benchmark::State& state) {
    const DemoScene scene(state.range(0) != 0);
    std::vector<BYTE> pixels(3 * DemoScene::WIDTH * DemoScene::HEIGHT);
    std::uint64_t frame = 0;
    for (auto _ : state) {
        scene.Render(frame++, pixels.data(), 3 * DemoScene::WIDTH);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}

// The synthetic room for the steady chain: a grab of 16 noisy frames of the empty room, then
// FRAMES frames of the figure walking under 5 % more light, noise sigma 4.
struct SteadyRoom {
    static constexpr int FRAMES = 16;
    SteadyRoom() {
        CSyntheticScene scene(WIDTH, HEIGHT, 3);
        background.Create(WIDTH, HEIGHT);
        output.Create(WIDTH, HEIGHT);
        CDib grab;
        steady.BeginGrab(STEADY_SET.grabFrames);
        do {
            scene.Empty(grab, SceneLight(), 4.0f);
        } while (steady.AddGrabFrame(grab, background) == 0);
        CMaskImage truth;
        for (int k = 0; k < FRAMES; ++k) {
            frames[k].Create(WIDTH, HEIGHT);
            scene.WithFigure(frames[k], truth, 40 + 15 * k,
                             SceneLight::Uniform(1.05f, 1.05f, 1.05f), 4.0f, false);
        }
    }
    CSteadyMask steady;
    CDib background;
    CDib output;
    CDib frames[FRAMES];
};

// Today's tick's composite, on the room's frames.
void BM_SteadyRoomPlainComposite(benchmark::State& state) {
    SteadyRoom room;
    int k = 0;
    for (auto _ : state) {
        CompositeTint(room.frames[k], room.background, room.output, THRESHOLD, TINT);
        k = (k + 1) % SteadyRoom::FRAMES;
        benchmark::DoNotOptimize(room.output.GetBits());
        benchmark::ClobberMemory();
    }
}

// The whole --steady chain of one tick (range(0) 1: with cell gains and shadows as well): the
// mask with gain, cleaning and adaptation, then the composite from it.
void BM_SteadyChain(benchmark::State& state) {
    SteadyRoom room;
    SteadyOptions options = STEADY_SET;
    if (state.range(0) != 0) {
        options.gain = GainCompensation::Blocks;
        options.shadows = true;
    }
    int k = 0;
    for (auto _ : state) {
        const CMaskImage& mask =
            room.steady.Update(room.frames[k], room.background, THRESHOLD, options);
        CompositeMasked(room.frames[k], room.background, mask, room.output, CompositePaint::TINT,
                        TINT);
        k = (k + 1) % SteadyRoom::FRAMES;
        benchmark::DoNotOptimize(room.output.GetBits());
        benchmark::ClobberMemory();
    }
}

// Every benchmark runs this many times, each for at least MIN_SECONDS; the composite ratios
// use the fastest run of each (the resize ratios are timed call by call, below). Many short runs,
// interleaved, give both sides of a ratio their fastest stretch of the machine, where a few long
// ones can leave one side without it.
constexpr int REPETITIONS = 10;
constexpr double MIN_SECONDS = 0.15;

void Repeat(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(REPETITIONS)->MinTime(MIN_SECONDS)->Unit(benchmark::kMicrosecond);
}

void RegisterAll() {
    for (const auto& s : SOURCE_SIZES) {
        Repeat(benchmark::RegisterBenchmark("ResizeBilinear", BM_Resize<ResizeFast>)
                   ->Args({s.width, s.height}));
        Repeat(benchmark::RegisterBenchmark("ResizeLiteral", BM_Resize<ResizeLiteral>)
                   ->Args({s.width, s.height}));
    }
    Repeat(benchmark::RegisterBenchmark("CompositeTint", BM_CompositeTint)->Args({WIDTH, HEIGHT}));
    Repeat(
        benchmark::RegisterBenchmark("CompositeBlend", BM_CompositeBlend)->Args({WIDTH, HEIGHT}));
    // The kernels at --size 1280x960, whose three images no cache holds.
    Repeat(benchmark::RegisterBenchmark("CompositeTint", BM_CompositeTint)->Args({1280, 960}));
    Repeat(benchmark::RegisterBenchmark("CompositeBlend", BM_CompositeBlend)->Args({1280, 960}));
    Repeat(
        benchmark::RegisterBenchmark("MemcpyThreeImages", BM_MemcpyThreeImages)->Args({1280, 960}));
    Repeat(benchmark::RegisterBenchmark("DemoScene", BM_DemoScene)->Arg(1)->Arg(0));
    Repeat(benchmark::RegisterBenchmark("MemcpyThreeImages", BM_MemcpyThreeImages)
               ->Args({WIDTH, HEIGHT}));
    Repeat(benchmark::RegisterBenchmark("SteadyRoomPlainComposite", BM_SteadyRoomPlainComposite));
    Repeat(benchmark::RegisterBenchmark("SteadyChain", BM_SteadyChain)->Arg(0)->Arg(1));
}

// The console output, plus each benchmark's real time per iteration (in microseconds) by
// name, the least of its repetitions.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // Named without the time suffixes: "ResizeBilinear/640/480".
                const std::string& args = run.run_name.args;
                const std::string name =
                    run.run_name.function_name + (args.empty() ? "" : "/" + args);
                Keep(m_microseconds, name, run.GetAdjustedRealTime());
                m_all[name].push_back(run.GetAdjustedRealTime());
            }
        }
    }
    const std::map<std::string, double>& Times() const { return m_microseconds; }
    // Every repetition's time by name.
    const std::map<std::string, std::vector<double>>& All() const { return m_all; }

private:
    // The least of the repetitions: other work on the machine only ever adds time.
    static void Keep(std::map<std::string, double>& times, const std::string& name, double t) {
        const auto [at, inserted] = times.emplace(name, t);
        if (!inserted && t < at->second) {
            at->second = t;
        }
    }

    std::map<std::string, double> m_microseconds;
    std::map<std::string, std::vector<double>> m_all;
};

// The value at share q (0 ... 1) of the sorted times, linear between neighbours.
double Quantile(std::vector<double> times, double q) {
    std::sort(times.begin(), times.end());
    const double at = q * static_cast<double>(times.size() - 1);
    const std::size_t below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, times.size() - 1);
    return times[below] + (times[above] - times[below]) * (at - static_cast<double>(below));
}

// The steady chain's cost beside today's composite: medians and quartiles of the repetitions,
// and the median's excess over the composite against its target of 500 us. False when missed.
bool ReportSteadyCost(const std::map<std::string, std::vector<double>>& all) {
    const auto plain = all.find("SteadyRoomPlainComposite");
    if (plain == all.end()) {
        return true;
    }
    bool met = true;
    const auto line = [](const char* label, const std::vector<double>& t) {
        std::printf("%-40s median %7.1f us  quartiles %7.1f ... %7.1f\n", label, Quantile(t, 0.5),
                    Quantile(t, 0.25), Quantile(t, 0.75));
    };
    line("today's composite (tint)", plain->second);
    for (const char* name : {"SteadyChain/0", "SteadyChain/1"}) {
        const auto chain = all.find(name);
        if (chain == all.end()) {
            continue;
        }
        line(name, chain->second);
        // The target holds for the --steady set (SteadyChain/0); the set with cell gains and
        // shadows is shown beside it.
        const double extra = Quantile(chain->second, 0.5) - Quantile(plain->second, 0.5);
        const bool targeted = std::string(name) == "SteadyChain/0";
        const bool fast = !targeted || extra <= 500.0;
        std::printf("%-40s %8.1f  %s%s\n", (std::string(name) + " over the composite, us").c_str(),
                    extra, targeted ? "(target <= 500 us)" : "(no target)", fast ? "" : "  MISSED");
        met &= fast;
    }
    return met;
}

// The resize ratios are timed call by call, both sides alternating over the same stretch of
// the run: one literal warp, then FAST_CALLS_PER_LITERAL fast resizes, PAIRED_ROUNDS times; each
// side's time is its least call. The machine's speed swings by more than half over seconds,
// so that the two benchmarks of a size, timed one after the other, could give ratios a half
// apart for the same code. Each fast result is checked against the literal one.
constexpr int PAIRED_ROUNDS = 40;
constexpr int FAST_CALLS_PER_LITERAL = 20;

template <typename Call>
double MicrosecondsOf(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// Adds "PairedLiteral/W/H" and "PairedBilinear/W/H" to times; false when a fast result
// differs from the literal one.
bool TimePaired(int width, int height, std::map<std::string, double>& times) {
    const CDib source = RandomImage(width, height, 3);
    CDib fast;
    CDib literal;
    fast.Create(WIDTH, HEIGHT);
    literal.Create(WIDTH, HEIGHT);
    double fastMicroseconds = std::numeric_limits<double>::infinity();
    double literalMicroseconds = std::numeric_limits<double>::infinity();
    bool same = true;
    for (int round = 0; round < PAIRED_ROUNDS; ++round) {
        literalMicroseconds = std::min(literalMicroseconds, MicrosecondsOf([&] {
                                           ResizeBilinearReference(source, literal, WIDTH, HEIGHT);
                                           benchmark::DoNotOptimize(literal.GetBits());
                                           benchmark::ClobberMemory();
                                       }));
        for (int call = 0; call < FAST_CALLS_PER_LITERAL; ++call) {
            fastMicroseconds = std::min(fastMicroseconds, MicrosecondsOf([&] {
                                            ResizeBilinear(source, fast, WIDTH, HEIGHT);
                                            benchmark::DoNotOptimize(fast.GetBits());
                                            benchmark::ClobberMemory();
                                        }));
        }
        same = same && std::memcmp(fast.GetBits(), literal.GetBits(),
                                   static_cast<std::size_t>(fast.GetSizeImage())) == 0;
    }
    const std::string size = std::to_string(width) + "/" + std::to_string(height);
    times["PairedLiteral/" + size] = literalMicroseconds;
    times["PairedBilinear/" + size] = fastMicroseconds;
    return same;
}

// The working sizes above 320 x 240, each from the capture sizes up to 3840 x 2160.
const struct { int width, height; } LARGE_DESTINATIONS[] = {{640, 480}, {1280, 960}, {1920, 1080}};
const struct {
    int width, height;
} LARGE_SOURCES[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
constexpr int LARGE_ROUNDS = 15;
constexpr int LARGE_FAST_CALLS = 5;

// The resize from width x height to dw x dh beside the literal warp, alternating as above: each
// round one literal warp and LARGE_FAST_CALLS fast resizes, the round's ratio the literal time
// over the median fast call. Prints the median ratio with its quartiles; false when the median
// is under 20 or a fast result differs from the literal one.
bool ReportLargeResize(int width, int height, int dw, int dh) {
    const CDib source = RandomImage(width, height, 3);
    CDib fast;
    CDib literal;
    std::vector<double> ratios;
    std::vector<double> fastTimes;
    bool same = true;
    for (int round = 0; round < LARGE_ROUNDS; ++round) {
        const double literalMicroseconds = MicrosecondsOf([&] {
            ResizeBilinearReference(source, literal, dw, dh);
            benchmark::DoNotOptimize(literal.GetBits());
            benchmark::ClobberMemory();
        });
        std::vector<double> calls;
        for (int call = 0; call < LARGE_FAST_CALLS; ++call) {
            calls.push_back(MicrosecondsOf([&] {
                ResizeBilinear(source, fast, dw, dh);
                benchmark::DoNotOptimize(fast.GetBits());
                benchmark::ClobberMemory();
            }));
        }
        const double fastMicroseconds = Quantile(calls, 0.5);
        fastTimes.push_back(fastMicroseconds);
        ratios.push_back(literalMicroseconds / fastMicroseconds);
        same = same && fast.GetSizeImage() == literal.GetSizeImage() &&
               std::memcmp(fast.GetBits(), literal.GetBits(),
                           static_cast<std::size_t>(fast.GetSizeImage())) == 0;
    }
    const double median = Quantile(ratios, 0.5);
    const bool met = same && median >= 20.0;
    const std::string label = "literal / ResizeBilinear " + std::to_string(width) + "x" +
                              std::to_string(height) + " to " + std::to_string(dw) + "x" +
                              std::to_string(dh);
    std::printf("%-48s %6.1f  quartiles %6.1f ... %6.1f  fast %7.0f us  (target >= 20)%s%s\n",
                label.c_str(), median, Quantile(ratios, 0.25), Quantile(ratios, 0.75),
                Quantile(fastTimes, 0.5), same ? "" : "  DIFFERS", met ? "" : "  MISSED");
    std::printf("    kernels %s\n", LastScaleKernels().c_str());
    return met;
}

// A composite kernel's median over the median memcpy of its three images, with the ratio's
// spread from the quartiles of both; false when the median ratio is over target.
bool ReportMedianRatio(const std::map<std::string, std::vector<double>>& all,
                       const std::string& kernel, const std::string& memcpyName, double target) {
    const auto k = all.find(kernel), m = all.find(memcpyName);
    if (k == all.end() || m == all.end()) {
        return true;
    }
    const double ratio = Quantile(k->second, 0.5) / Quantile(m->second, 0.5);
    const bool met = ratio <= target;
    std::printf(
        "%-48s %6.2f  (%.0f us, quartiles %.0f ... %.0f; memcpy %.0f us, %.0f ... %.0f)"
        "  (target <= %.1f)%s\n",
        (kernel + " / memcpy").c_str(), ratio, Quantile(k->second, 0.5), Quantile(k->second, 0.25),
        Quantile(k->second, 0.75), Quantile(m->second, 0.5), Quantile(m->second, 0.25),
        Quantile(m->second, 0.75), target, met ? "" : "  MISSED");
    return met;
}

// Prints one ratio with its target; false when the target is missed. Missing runs (filtered
// out) are skipped.
bool CheckRatio(const std::map<std::string, double>& t, const std::string& label,
                const std::string& numerator, const std::string& denominator, double target,
                bool atLeast) {
    const auto n = t.find(numerator), d = t.find(denominator);
    if (n == t.end() || d == t.end() || d->second <= 0.0) {
        return true;
    }
    const double ratio = n->second / d->second;
    const bool met = atLeast ? ratio >= target : ratio <= target;
    std::printf("%-40s %8.2f  (target %s %.1f)%s\n", label.c_str(), ratio,
                atLeast ? ">=" : "<=", target, met ? "" : "  MISSED");
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    // The repetitions of all benchmarks run interleaved in a random order, so that the two
    // sides of each ratio are timed over the same stretch of the run: the machine's speed
    // drifts over a run by more than the margins of the targets. A flag given on the command
    // line comes later and wins.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> arguments(argv, argv + argc);
    arguments.insert(arguments.begin() + 1, interleave);
    arguments.push_back(nullptr);
    argc = static_cast<int>(arguments.size()) - 1;
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RegisterAll();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::map<std::string, double> t = reporter.Times();
    bool met = true;
    std::printf("\n");
    met &= ReportSteadyCost(reporter.All());
    for (const auto& s : SOURCE_SIZES) {
        const std::string size = std::to_string(s.width) + "/" + std::to_string(s.height);
        if (t.count("ResizeBilinear/" + size) == 0) {
            continue;  // filtered out
        }
        if (!TimePaired(s.width, s.height, t)) {
            std::printf("ResizeBilinear %s differs from the literal warp\n", size.c_str());
            met = false;
        }
        met &= CheckRatio(t, "literal / ResizeBilinear " + size, "PairedLiteral/" + size,
                          "PairedBilinear/" + size, 20.0, true);
        CDib scaled;
        ResizeBilinear(RandomImage(s.width, s.height, 3), scaled, WIDTH, HEIGHT);
        std::printf("    kernels %s\n", LastScaleKernels().c_str());
    }
    met &= CheckRatio(t, "CompositeTint / memcpy", "CompositeTint/320/240",
                      "MemcpyThreeImages/320/240", 2.5, false);
    met &= CheckRatio(t, "CompositeBlend / memcpy", "CompositeBlend/320/240",
                      "MemcpyThreeImages/320/240", 2.5, false);
    for (const char* kernel : {"CompositeTint/1280/960", "CompositeBlend/1280/960"}) {
        met &= ReportMedianRatio(reporter.All(), kernel, "MemcpyThreeImages/1280/960", 1.0);
    }
    // The larger working sizes, unless the run was filtered to others.
    if (t.count("ResizeBilinear/1920/1080") != 0) {
        for (const auto& d : LARGE_DESTINATIONS) {
            for (const auto& s : LARGE_SOURCES) {
                // At the same size both are a copy of the rows: no ratio to keep.
                if (s.width == d.width && s.height == d.height) {
                    continue;
                }
                met &= ReportLargeResize(s.width, s.height, d.width, d.height);
            }
        }
    }
    const auto demo = t.find("DemoScene/1");
    if (demo != t.end()) {
        const bool fast = demo->second <= 800.0;
        std::printf("%-40s %8.0f  (target <= 800 us)%s\n", "DemoScene frame, us", demo->second,
                    fast ? "" : "  MISSED");
        met &= fast;
    }
    return met ? 0 : 1;
}
