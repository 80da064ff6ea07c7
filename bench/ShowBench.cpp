// SPDX-License-Identifier: GPL-2.0-or-later
// Times one paint of the show window full screen at 1920 x 1080 (the 320 x 240 output picture
// scaled to 1440 x 1080 between black bars, and a 1280 x 960 one, --size 1280x960), smooth and
// with sharp pixels, and at 3840 x 2160 (both pictures scaled to 2880 x 2160), and the 320 x
// 240 one smooth at 1920 x 1080 with the key list over it, beside the frame
// pipeline's per-tick imaging work it follows (a 640 x 480 frame resized to 320 x 240 and
// composited; and the pipeline's whole tick at 1280 x 960 from a 1920 x 1080 frame under --steady,
// scaled where the capture lends it, with no copy of the frame). Runs on Qt's offscreen platform
// with a 1920 x 1080 screen and a 3840 x 2160 one. After the run it prints the smooth paints' CPU
// time against their budgets (3 ms at 1920 x 1080, 1.5 ms for the 320 x 240 picture at 3840 x 2160)
// and the steady tick's against its 5 ms, and exits non-zero when one is over.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FramePipeline.h"
#include "ImageFixtures.h"
#include "ShowWnd.h"
#include "SyntheticScene.h"
#include "imaging/Composite.h"
#include "imaging/Resample.h"
#include "platform/ui/testing/UiTest.h"
#include "resource.h"

namespace {

constexpr double PAINT_BUDGET_MS = 3.0;
constexpr double PAINT_4K_BUDGET_MS = 1.5;

// The offscreen screens: a full HD one and a 4K one beside it, by name.
struct BenchScreen {
    const char* name;
    int width;
    int height;
};
constexpr BenchScreen SCREENS[] = {{"Bench", 1920, 1080}, {"Bench4K", 3840, 2160}};
constexpr double STEADY_TICK_BUDGET_MS = 5.0;

// The paint as the dialog's picture paint asks for it (the picture's rectangle), or of the
// whole window (an exposure), made at once, on the screen given; with keyList the key list
// shows over the picture (H).
void BM_ShowPaint(benchmark::State& state, const BenchScreen& screen, bool keyList) {
    const ShowScaling scaling = state.range(0) != 0 ? ShowScaling::Smooth : ShowScaling::Pixels;
    const CDib picture =
        RandomImage(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)), 7);
    CDialog owner(IDD_MAIN);
    ShowSettings settings;
    settings.scaling = scaling;
    CShowWnd show(owner, picture, settings);
    if (show.Open(screen.name) != 0) {
        state.SkipWithError("no show window");
        return;
    }
    if (show.HelpShown() != keyList) {
        show.SendMessage(WM_KEYDOWN, 'H', 1);  // the steady show: no key list over it
    }
    UiTestProcessEvents(50);
    RECT window;
    show.GetWindowRect(&window);
    if (window.right - window.left != screen.width || window.bottom - window.top != screen.height) {
        state.SkipWithError("the show window is not the screen's size");
        return;
    }
    const bool whole = state.range(1) != 0;
    for (auto _ : state) {
        if (whole) {
            show.InvalidateRect(nullptr, FALSE);
        } else {
            show.PictureChanged();
        }
        show.UpdateWindow();
    }
}

// The imaging work of one tick: the frame scaled to the picture size and tinted.
void BM_Tick(benchmark::State& state) {
    const CDib frame = RandomImage(640, 480, 3);
    const CDib background = RandomImage(320, 240, 4);
    CDib scaled;
    CDib output;
    output.Create(320, 240);
    for (auto _ : state) {
        ResizeBilinear(frame, scaled, 320, 240);
        CompositeTint(scaled, background, output, 200.0, RGBTRIPLE{0xe8, 0x62, 0x7c});
        benchmark::DoNotOptimize(output.GetBits());
    }
}

// The frame pipeline's tick at 1280 x 960 under --steady, on the synthetic room at 1920 x 1080:
// the background grabbed from 16 frames of the empty room, then each tick copies a frame of the
// figure walking under 5 % more light into the pipeline (as a capture that cannot lend its
// frames does) and runs the frame's steps.
void BM_SteadyTick(benchmark::State& state) {
    constexpr int FRAMES = 16;
    CSyntheticScene room(1920, 1080, 3);
    CFramePipeline pipeline(PictureSize{1280, 960});
    pipeline.CreateImages();
    pipeline.SetSteadyOptions(STEADY_SET);
    pipeline.BeginBackgroundGrab(STEADY_SET.grabFrames);
    CDib grab;
    do {
        room.Empty(grab, SceneLight(), 4.0f);
    } while (pipeline.AddBackgroundFrame(grab) == 0);
    std::vector<CDib> frames(FRAMES);
    CMaskImage truth;
    for (int k = 0; k < FRAMES; ++k) {
        frames[k].Create(1920, 1080);
        room.WithFigure(frames[k], truth, 240 + 90 * k, SceneLight::Uniform(1.05f, 1.05f, 1.05f),
                        4.0f, false);
    }
    // The frames are scaled where they lie, as the live tick scales a frame the capture lends.
    int k = 0;
    for (auto _ : state) {
        pipeline.Process(RowsOf(frames[k]), Mode::BlueTint, 200.0);
        k = (k + 1) % FRAMES;
        benchmark::DoNotOptimize(pipeline.Output().GetBits());
    }
}

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Each benchmark's time, or with repetitions their median.
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            if (run.run_type == Run::RT_Iteration && m_medians.count(run.benchmark_name()) == 0) {
                m_cpuMs[run.benchmark_name()] = run.GetAdjustedCPUTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const std::string name = run.run_name.str();
                m_cpuMs[name] = run.GetAdjustedCPUTime();
                m_medians.insert(name);
            }
        }
    }
    const std::map<std::string, double>& CpuMs() const { return m_cpuMs; }

private:
    std::map<std::string, double> m_cpuMs;
    std::set<std::string> m_medians;
};

// The offscreen SCREENS side by side, unless the caller chose a platform.
std::filesystem::path UseBenchScreens() {
    if (std::getenv("QT_QPA_PLATFORM")) {
        return {};
    }
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() /
        ("velmora-show-bench-" + std::to_string(getpid()) + ".json");
    std::ofstream out(config);
    out << R"({"screens": [)";
    int x = 0;
    for (const BenchScreen& screen : SCREENS) {
        out << (x == 0 ? "" : ", ") << R"({"name": ")" << screen.name << R"(", "x": )" << x
            << R"(, "y": 0, "width": )" << screen.width << R"(, "height": )" << screen.height
            << "}";
        x += screen.width;
    }
    out << "]}";
    out.close();
    const std::string platform = "offscreen:configfile=" + config.string();
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    return config;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const std::filesystem::path config = UseBenchScreens();
    UiTestStartApplication();
    for (const int width : {320, 1280}) {
        const int height = width * 3 / 4;
        benchmark::RegisterBenchmark("ShowPaint1920x1080/smooth", BM_ShowPaint, SCREENS[0], false)
            ->Args({1, 0, width, height})
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ShowPaint1920x1080/pixels", BM_ShowPaint, SCREENS[0], false)
            ->Args({0, 0, width, height})
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ShowPaint1920x1080/smooth/whole", BM_ShowPaint, SCREENS[0],
                                     false)
            ->Args({1, 1, width, height})
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ShowPaint3840x2160/smooth", BM_ShowPaint, SCREENS[1], false)
            ->Args({1, 0, width, height})
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ShowPaint3840x2160/pixels", BM_ShowPaint, SCREENS[1], false)
            ->Args({0, 0, width, height})
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("ShowPaint1920x1080/smooth/keys", BM_ShowPaint, SCREENS[0], true)
        ->Args({1, 0, 320, 240})
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tick640x480", BM_Tick)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SteadyTick1280x960", BM_SteadyTick)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!config.empty()) {
        std::filesystem::remove(config);
    }

    const auto& t = reporter.CpuMs();
    bool met = true;
    const auto check = [&](const std::string& name, const char* label, double budget) {
        const auto found = t.find(name);
        if (found == t.end()) {
            return;  // filtered out
        }
        const bool within = found->second <= budget;
        std::printf("%-40s %6.2f ms CPU  (budget %.1f ms)%s\n", label, found->second, budget,
                    within ? "" : "  MISSED");
        met &= within;
    };
    check("ShowPaint1920x1080/smooth/1/0/320/240/process_time", "show paint 1920x1080, smooth",
          PAINT_BUDGET_MS);
    check("ShowPaint1920x1080/smooth/1/0/1280/960/process_time",
          "show paint 1280x960 on 1920x1080, smooth", PAINT_BUDGET_MS);
    check("ShowPaint3840x2160/smooth/1/0/320/240/process_time", "show paint 3840x2160, smooth",
          PAINT_4K_BUDGET_MS);
    check("SteadyTick1280x960/process_time", "tick 1280x960 from 1920x1080, --steady",
          STEADY_TICK_BUDGET_MS);
    return met ? 0 : 1;
}
