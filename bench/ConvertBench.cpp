// SPDX-License-Identifier: GPL-2.0-or-later
// Nanoseconds per pixel of the conversion of a whole frame to BGR: the partial conversion's own
// row kernels (GstPartialConverter with every pixel marked) beside GStreamer's converter in
// videoconvert's default configuration, for YUY2 and I420 frames of noise at 640 x 480 and
// 1920 x 1080, and the marked pixels of a scaling to 320 x 240. Run pinned to one core, e.g.
//   taskset -c 11 build/bench/velmora_convert_bench --benchmark_repetitions=9
//       --benchmark_report_aggregates_only=true
// Each row reports ns_per_pixel; the aggregates hold its median and quartiles (q1, q3).
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/Resample.h"
#include "platform/capture/GstPartialConverter.h"

namespace {

// Measures conversion to BGR on noise frames held in memory, with no pipeline running. Each
// benchmark builds its frame and converter before the timed loop, so only the conversion calls are
// timed, then divides the time by the pixels converted. In Frame, view's plane pointers point into
// bytes, so the two must stay together: moving a Frame keeps them valid, but a copy's view would
// still point into the original's buffer.
struct Frame {
    GstVideoInfo info{};
    std::vector<BYTE> bytes;
    GstVideoFrame view{};
};

Frame NoiseFrame(GstVideoFormat format, int width, int height) {
    Frame frame;
    gst_video_info_set_format(&frame.info, format, static_cast<guint>(width),
                              static_cast<guint>(height));
    frame.bytes.resize(GST_VIDEO_INFO_SIZE(&frame.info));
    // The fixed seed gives the same bytes on every run, so both converters read identical input
    // for a given format and size.
    std::mt19937 generator(7);
    for (BYTE& b : frame.bytes) {
        b = static_cast<BYTE>(generator());
    }
    frame.view.info = frame.info;
    // YUY2 has one packed plane and I420 three, so each pointer comes from the offset in info. At
    // 640 x 480 the I420 planes start at 0, 307200 and 384000.
    for (int p = 0; p < static_cast<int>(GST_VIDEO_INFO_N_PLANES(&frame.info)); ++p) {
        frame.view.data[p] = frame.bytes.data() + GST_VIDEO_INFO_PLANE_OFFSET(&frame.info, p);
    }
    return frame;
}

// The library multiplies the value by the iterations, divides by the seconds and inverts the
// result, which leaves nanoseconds per pixel. With 307200 pixels and 307.2 us an iteration, that
// is 3.072e-4 s / 3.072e-4 = 1 ns.
void ReportPerPixel(benchmark::State& state, double pixels) {
    state.counters["ns_per_pixel"] = benchmark::Counter(
        pixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void OwnKernels(benchmark::State& state, GstVideoFormat format, bool scaled) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Frame frame = NoiseFrame(format, width, height);
    std::vector<BYTE> rows, columns;
    if (scaled) {
        ResizeSourceRows(width, height, 320, 240, rows);
        ResizeSourceColumns(width, height, 320, 240, columns);
    }
    GstPartialConverter converter;
    // This untimed conversion has to come first, as UsesOwnKernels() is asked about its outcome. A
    // failure ends the benchmark with an error before the loop, so no other path is timed under
    // this name.
    if (converter.Convert(frame.view, rows, columns) != 0 || !converter.UsesOwnKernels()) {
        state.SkipWithError("the row kernels do not take the frame");
        return;
    }
    for (auto _ : state) {
        converter.Convert(frame.view, rows, columns);
        benchmark::DoNotOptimize(converter.Rows());
    }
    // An empty list stands for all n rows or columns; otherwise the entries equal to 1 count. The
    // scaled runs are thus divided by marked rows times marked columns, not by the whole frame.
    const auto marked = [](const std::vector<BYTE>& marks, int n) {
        return marks.empty() ? n : static_cast<int>(std::count(marks.begin(), marks.end(), 1));
    };
    ReportPerPixel(state, double(marked(rows, height)) * marked(columns, width));
}

// The whole frame, as the bare display pipeline's videoconvert converts it.
void GstConverter(benchmark::State& state, GstVideoFormat format) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Frame frame = NoiseFrame(format, width, height);
    GstVideoInfo outInfo;
    gst_video_info_set_format(&outInfo, GST_VIDEO_FORMAT_BGR, static_cast<guint>(width),
                              static_cast<guint>(height));
    std::vector<BYTE> out(GST_VIDEO_INFO_SIZE(&outInfo));
    // One thread keeps the comparison to a single core. The converter takes ownership of config,
    // so it is not freed here.
    GstStructure* config = gst_structure_new(
        "GstVideoConverter", GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD,
        GST_TYPE_VIDEO_RESAMPLER_METHOD, GST_VIDEO_RESAMPLER_METHOD_LINEAR,
        GST_VIDEO_CONVERTER_OPT_CHROMA_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
        GST_VIDEO_RESAMPLER_METHOD_LINEAR, GST_VIDEO_CONVERTER_OPT_DITHER_METHOD,
        GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_BAYER,
        GST_VIDEO_CONVERTER_OPT_DITHER_QUANTIZATION, G_TYPE_UINT, 1U,
        GST_VIDEO_CONVERTER_OPT_CHROMA_MODE, GST_TYPE_VIDEO_CHROMA_MODE, GST_VIDEO_CHROMA_MODE_FULL,
        GST_VIDEO_CONVERTER_OPT_MATRIX_MODE, GST_TYPE_VIDEO_MATRIX_MODE, GST_VIDEO_MATRIX_MODE_FULL,
        GST_VIDEO_CONVERTER_OPT_GAMMA_MODE, GST_TYPE_VIDEO_GAMMA_MODE, GST_VIDEO_GAMMA_MODE_NONE,
        GST_VIDEO_CONVERTER_OPT_PRIMARIES_MODE, GST_TYPE_VIDEO_PRIMARIES_MODE,
        GST_VIDEO_PRIMARIES_MODE_NONE, GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1U, nullptr);
    GstVideoInfo inInfo = frame.info;
    GstVideoConverter* converter = gst_video_converter_new(&inInfo, &outInfo, config);
    GstVideoFrame dst{};
    dst.info = outInfo;
    // BGR is a single packed plane, so only data[0] is set.
    dst.data[0] = out.data();
    for (auto _ : state) {
        gst_video_converter_frame(converter, &frame.view, &dst);
        benchmark::DoNotOptimize(out.data());
    }
    gst_video_converter_free(converter);
    ReportPerPixel(state, double(width) * height);
}

double Quartile(const std::vector<double>& values, double q) {
    std::vector<double> v(values);
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

// Each Args pair arrives as range(0) and range(1), width first. The quartiles are taken over the
// repetitions.
void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
    b->ComputeStatistics("q1", [](const std::vector<double>& v) { return Quartile(v, 0.25); });
    b->ComputeStatistics("q3", [](const std::vector<double>& v) { return Quartile(v, 0.75); });
}

BENCHMARK_CAPTURE(OwnKernels, YUY2, GST_VIDEO_FORMAT_YUY2, false)->Apply(Sizes);
BENCHMARK_CAPTURE(GstConverter, YUY2, GST_VIDEO_FORMAT_YUY2)->Apply(Sizes);
BENCHMARK_CAPTURE(OwnKernels, I420, GST_VIDEO_FORMAT_I420, false)->Apply(Sizes);
BENCHMARK_CAPTURE(GstConverter, I420, GST_VIDEO_FORMAT_I420)->Apply(Sizes);
BENCHMARK_CAPTURE(OwnKernels, YUY2_scaled, GST_VIDEO_FORMAT_YUY2, true)->Apply(Sizes);
BENCHMARK_CAPTURE(OwnKernels, I420_scaled, GST_VIDEO_FORMAT_I420, true)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    // GStreamer must be initialised before a benchmark creates a converter. It also removes its
    // own options from argv before the benchmark library parses the rest.
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
