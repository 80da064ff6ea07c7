// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/DemoScene.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/Cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VELMORA_X86_64 1
#endif

namespace {

constexpr int WALL_BOTTOM_Y = 320;  // first floor row
constexpr int FEET_Y = 440;         // the figure's soles

// Every colour of the scene lies within [LOW, HIGH], so that adding the noise (at most
// NOISE_LEVELS either way) can never leave 0 ... 255 and needs no clamp.
constexpr int NOISE_LEVELS = 2;
constexpr int LOW = 8;
constexpr int HIGH = 247;

struct Bgr {
    int b, g, r;
};

constexpr Bgr SHIRT{40, 45, 190};
constexpr Bgr JEANS{125, 70, 35};
constexpr Bgr SKIN{140, 170, 215};
constexpr Bgr HAIR{30, 32, 45};
constexpr Bgr SHOES{25, 25, 28};

// A well-mixing 64-bit hash (splitmix64's finaliser), for per-brick and per-frame variety.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A value in [-spread, spread] from a hash.
int Jitter(std::uint64_t key, int spread) {
    return static_cast<int>(Mix(key) % static_cast<std::uint64_t>(2 * spread + 1)) - spread;
}

BYTE Level(int v) {
    return static_cast<BYTE>(std::clamp(v, LOW, HIGH));
}

void Put(BYTE* p, Bgr c) {
    p[0] = Level(c.b);
    p[1] = Level(c.g);
    p[2] = Level(c.r);
}

Bgr WallAt(int x, int y) {
    constexpr int BRICK_W = 40, BRICK_H = 20, MORTAR = 2;
    const int course = y / BRICK_H;
    const int shifted = x + (course % 2) * (BRICK_W / 2);
    const int brick = shifted / BRICK_W;
    const bool mortar = y % BRICK_H < MORTAR || shifted % BRICK_W < MORTAR;
    // Light falls from above: the wall darkens a little towards the floor.
    const int shade = -y / 16;
    if (mortar) {
        return {165 + shade, 175 + shade, 182 + shade};
    }
    const auto key = static_cast<std::uint64_t>(course) * 7919 + static_cast<std::uint64_t>(brick);
    const int v = Jitter(key, 14);
    // A fine speckle inside each brick.
    const int speckle =
        Jitter(static_cast<std::uint64_t>(y) * 65537 + static_cast<std::uint64_t>(x), 5);
    return {58 + v / 2 + shade + speckle, 78 + v + shade + speckle, 150 + v + shade + speckle};
}

Bgr WindowAt(int x, int y, bool& inside) {
    constexpr int LEFT = 430, RIGHT = 570, TOP = 50, BOTTOM = 200, FRAME = 6;
    inside = x >= LEFT && x < RIGHT && y >= TOP && y < BOTTOM;
    if (!inside) {
        return {};
    }
    const bool bar = x < LEFT + FRAME || x >= RIGHT - FRAME || y < TOP + FRAME ||
                     y >= BOTTOM - FRAME ||
                     (x >= (LEFT + RIGHT) / 2 - FRAME / 2 && x < (LEFT + RIGHT) / 2 + FRAME / 2);
    if (bar) {
        return {220, 225, 228};
    }
    // Sky: paler towards the horizon.
    const int t = (y - TOP) / 2;
    return {235 - t / 3, 190 + t / 3, 120 + t};
}

Bgr FloorAt(int x, int y) {
    constexpr int PLANK_H = 16;
    const int plank = (y - WALL_BOTTOM_Y) / PLANK_H;
    if ((y - WALL_BOTTOM_Y) % PLANK_H == 0) {
        return {20, 40, 60};
    }
    const int v = Jitter(static_cast<std::uint64_t>(plank) + 1000003, 10);
    // Grain: slow streaks along the plank.
    const int grain =
        Jitter(static_cast<std::uint64_t>(plank) * 131 + static_cast<std::uint64_t>(x / 9), 6);
    // The floor brightens towards the viewer.
    const int near = (y - WALL_BOTTOM_Y) / 8;
    return {38 + v / 2 + near, 80 + v + grain + near, 130 + v + grain + near};
}

// Where the figure is in the cycle, and how far its limbs swing.
struct Pose {
    bool present;
    int centreX;
    int swing;  // pixels, signed
};

Pose PoseAt(std::uint64_t frameNumber) {
    constexpr int ENTER = 60, STAND = 120, LEAVE = 210, GONE = 270;
    constexpr int OFF_LEFT = -70, MIDDLE = DemoScene::WIDTH / 2, OFF_RIGHT = DemoScene::WIDTH + 70;
    constexpr int STEP_FRAMES = 20;
    const int t = static_cast<int>(frameNumber % DemoScene::CYCLE_FRAMES);
    // Triangle wave over one step: -12 ... 12 pixels of swing.
    const int phase = t % STEP_FRAMES;
    const int walkSwing = (phase < STEP_FRAMES / 2 ? phase : STEP_FRAMES - phase) * 24 / 10 - 12;
    if (t < ENTER || t >= GONE) {
        return {false, -1, 0};
    }
    if (t < STAND) {
        return {true, OFF_LEFT + (MIDDLE - OFF_LEFT) * (t - ENTER) / (STAND - ENTER), walkSwing};
    }
    if (t < LEAVE) {
        return {true, MIDDLE, 0};
    }
    return {true, MIDDLE + (OFF_RIGHT - MIDDLE) * (t - LEAVE) / (GONE - LEAVE), walkSwing};
}

void FillRect(BYTE* pixels, std::ptrdiff_t strideBytes, int left, int top, int right, int bottom,
              Bgr c) {
    left = std::max(left, 0);
    right = std::min(right, DemoScene::WIDTH);
    top = std::max(top, 0);
    bottom = std::min(bottom, DemoScene::HEIGHT);
    for (int y = top; y < bottom; ++y) {
        BYTE* row = pixels + y * strideBytes;
        for (int x = left; x < right; ++x) {
            Put(row + 3 * x, c);
        }
    }
}

void FillDisc(BYTE* pixels, std::ptrdiff_t strideBytes, int cx, int cy, int radius, Bgr c) {
    for (int y = std::max(cy - radius, 0); y < std::min(cy + radius + 1, DemoScene::HEIGHT); ++y) {
        BYTE* row = pixels + y * strideBytes;
        for (int x = std::max(cx - radius, 0); x < std::min(cx + radius + 1, DemoScene::WIDTH);
             ++x) {
            const int dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy <= radius * radius) {
                Put(row + 3 * x, c);
            }
        }
    }
}

}  // namespace

DemoScene::DemoScene(bool vectorNoise)
    : m_background(static_cast<std::size_t>(WIDTH) * HEIGHT * 3), m_vectorNoise(vectorNoise) {
    for (int y = 0; y < HEIGHT; ++y) {
        BYTE* row = m_background.data() + static_cast<std::size_t>(y) * WIDTH * 3;
        for (int x = 0; x < WIDTH; ++x) {
            Bgr c;
            if (y >= WALL_BOTTOM_Y) {
                c = FloorAt(x, y);
            } else if (y >= WALL_BOTTOM_Y - 6) {
                c = {40, 48, 60};  // skirting board
            } else {
                bool inWindow = false;
                c = WindowAt(x, y, inWindow);
                if (!inWindow) {
                    c = WallAt(x, y);
                }
            }
            Put(row + 3 * x, c);
        }
    }
}

int DemoScene::FigureCentreX(std::uint64_t frameNumber) {
    const Pose pose = PoseAt(frameNumber);
    return pose.present ? pose.centreX : -1;
}

// A person about 300 pixels tall, feet on the floor: legs and arms swing while walking.
void DemoScene::DrawFigure(std::uint64_t frameNumber, BYTE* pixels,
                           std::ptrdiff_t strideBytes) const {
    const Pose pose = PoseAt(frameNumber);
    if (!pose.present) {
        return;
    }
    const int cx = pose.centreX;
    const int s = pose.swing;
    constexpr int HIP_Y = FEET_Y - 125, SHOULDER_Y = FEET_Y - 255, HEAD_Y = FEET_Y - 280;
    // Legs, each with a shoe.
    FillRect(pixels, strideBytes, cx - 26 + s, HIP_Y, cx - 2 + s, FEET_Y - 10, JEANS);
    FillRect(pixels, strideBytes, cx + 2 - s, HIP_Y, cx + 26 - s, FEET_Y - 10, JEANS);
    FillRect(pixels, strideBytes, cx - 30 + s, FEET_Y - 10, cx + s, FEET_Y, SHOES);
    FillRect(pixels, strideBytes, cx - 2 - s, FEET_Y - 10, cx + 28 - s, FEET_Y, SHOES);
    // Torso and arms with hands.
    FillRect(pixels, strideBytes, cx - 35, SHOULDER_Y, cx + 35, HIP_Y + 10, SHIRT);
    FillRect(pixels, strideBytes, cx - 52 - s / 2, SHOULDER_Y + 4, cx - 36 - s / 2, HIP_Y - 10,
             SHIRT);
    FillRect(pixels, strideBytes, cx + 36 + s / 2, SHOULDER_Y + 4, cx + 52 + s / 2, HIP_Y - 10,
             SHIRT);
    FillDisc(pixels, strideBytes, cx - 44 - s / 2, HIP_Y - 4, 8, SKIN);
    FillDisc(pixels, strideBytes, cx + 44 + s / 2, HIP_Y - 4, 8, SKIN);
    // Neck and head, hair on top.
    FillRect(pixels, strideBytes, cx - 8, SHOULDER_Y - 12, cx + 8, SHOULDER_Y, SKIN);
    FillDisc(pixels, strideBytes, cx, HEAD_Y, 24, SKIN);
    FillRect(pixels, strideBytes, cx - 24, HEAD_Y - 26, cx + 25, HEAD_Y - 12, HAIR);
}

namespace {

// Sensor noise: every channel of every pixel moves by -2 ... +2 levels, the middle ones
// likelier. Three bits of a xorshift32 stream, seeded from the frame number, pick each step
// from the table; ten steps come from one 32-bit draw, and every row starts with a fresh draw
// (a row's 3 * WIDTH bytes take exactly 96 draws).
constexpr int STEP[8] = {-2, -1, -1, 0, 0, 1, 1, 2};
static_assert(STEP[0] == -NOISE_LEVELS && STEP[7] == NOISE_LEVELS);
constexpr std::size_t ROW_BYTES = 3 * DemoScene::WIDTH;
constexpr int STEPS_PER_DRAW = 10;
static_assert(ROW_BYTES % STEPS_PER_DRAW == 0);

inline std::uint32_t NextDraw(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// One byte at a time.
void AddNoisePortable(std::uint32_t& state, BYTE* row) {
    std::uint32_t bits = 0;
    int left = 0;
    for (std::size_t i = 0; i < ROW_BYTES; ++i) {
        if (left == 0) {
            bits = NextDraw(state);
            left = STEPS_PER_DRAW;
        }
        row[i] = static_cast<BYTE>(row[i] + STEP[bits & 7U]);
        bits >>= 3;
        --left;
    }
}

// xorshift32 is linear over the bits: a state is advanced n draws by a 32 x 32 bit matrix,
// kept as the images of the 32 single-bit states.
struct BitMatrix {
    std::uint32_t column[32];
};

std::uint32_t Apply(const BitMatrix& m, std::uint32_t v) {
    std::uint32_t out = 0;
    for (int bit = 0; bit < 32; ++bit) {
        if ((v >> bit) & 1U) {
            out ^= m.column[bit];
        }
    }
    return out;
}

BitMatrix Compose(const BitMatrix& outer, const BitMatrix& inner) {
    BitMatrix m{};
    for (int bit = 0; bit < 32; ++bit) {
        m.column[bit] = Apply(outer, inner.column[bit]);
    }
    return m;
}

// The matrix that advances a state by n draws.
BitMatrix Advance(std::uint64_t n) {
    BitMatrix step{};
    BitMatrix result{};
    for (int bit = 0; bit < 32; ++bit) {
        std::uint32_t state = 1U << bit;
        step.column[bit] = NextDraw(state);
        result.column[bit] = 1U << bit;
    }
    for (; n > 0; n >>= 1) {
        if (n & 1U) {
            result = Compose(step, result);
        }
        step = Compose(step, step);
    }
    return result;
}

#if VELMORA_X86_64
// The same stream in 8 lanes: lane l starts LANE_ROWS x 96 draws after lane l - 1 and
// supplies rows l x LANE_ROWS ... (l + 1) x LANE_ROWS - 1, so that the serial dependence of
// one draw on the last runs on 8 draws at a time. Each draw's ten 3-bit fields are then
// deposited into ten bytes (eight with one pdep, two with another), and 32 bytes at a time
// look their steps up in the table with a byte shuffle and add them. No level can leave
// 0 ... 255, so the byte add without saturation is the sum itself.
constexpr int LANES = 8;
constexpr int LANE_ROWS = DemoScene::HEIGHT / LANES;
static_assert(DemoScene::HEIGHT % LANES == 0);
constexpr int DRAWS_PER_ROW = static_cast<int>(ROW_BYTES) / STEPS_PER_DRAW;

__attribute__((target("avx2,bmi2"))) void AddNoiseRowAvx2(const std::uint32_t* draws, BYTE* row) {
    alignas(32) BYTE fields[ROW_BYTES + 8];
    for (int k = 0; k < DRAWS_PER_ROW; ++k) {
        const std::uint32_t bits = draws[k * LANES];
        const std::uint64_t first = _pdep_u64(bits, 0x0707070707070707ULL);
        const auto last = static_cast<std::uint16_t>(_pdep_u32(bits >> 24, 0x0707U));
        std::memcpy(fields + k * STEPS_PER_DRAW, &first, 8);
        std::memcpy(fields + k * STEPS_PER_DRAW + 8, &last, 2);
    }
    const __m256i table = _mm256_setr_epi8(-2, -1, -1, 0, 0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, -2,
                                           -1, -1, 0, 0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    static_assert(ROW_BYTES % 32 == 0);
    for (std::size_t i = 0; i < ROW_BYTES; i += 32) {
        const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(fields + i));
        auto* p = reinterpret_cast<__m256i*>(row + i);
        _mm256_storeu_si256(
            p, _mm256_add_epi8(_mm256_loadu_si256(p), _mm256_shuffle_epi8(table, index)));
    }
}

__attribute__((target("avx2,bmi2"))) void AddNoiseAvx2(std::uint32_t state, BYTE* pixels,
                                                       std::ptrdiff_t strideBytes) {
    static const BitMatrix laneAdvance =
        Advance(static_cast<std::uint64_t>(LANE_ROWS) * DRAWS_PER_ROW);
    alignas(32) std::uint32_t starts[LANES];
    starts[0] = state;
    for (int l = 1; l < LANES; ++l) {
        starts[l] = Apply(laneAdvance, starts[l - 1]);
    }
    __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(starts));
    alignas(32) std::uint32_t draws[DRAWS_PER_ROW * LANES];
    for (int r = 0; r < LANE_ROWS; ++r) {
        for (int k = 0; k < DRAWS_PER_ROW; ++k) {
            lanes = _mm256_xor_si256(lanes, _mm256_slli_epi32(lanes, 13));
            lanes = _mm256_xor_si256(lanes, _mm256_srli_epi32(lanes, 17));
            lanes = _mm256_xor_si256(lanes, _mm256_slli_epi32(lanes, 5));
            _mm256_store_si256(reinterpret_cast<__m256i*>(draws + k * LANES), lanes);
        }
        for (int l = 0; l < LANES; ++l) {
            AddNoiseRowAvx2(draws + l, pixels + (l * LANE_ROWS + r) * strideBytes);
        }
    }
}

#endif

}  // namespace

void DemoScene::Render(std::uint64_t frameNumber, BYTE* pixels, std::ptrdiff_t strideBytes) const {
    assert(pixels && strideBytes >= 3 * WIDTH);
    for (int y = 0; y < HEIGHT; ++y) {
        std::memcpy(pixels + y * strideBytes, m_background.data() + y * ROW_BYTES, ROW_BYTES);
    }
    DrawFigure(frameNumber, pixels, strideBytes);

    auto state = static_cast<std::uint32_t>(Mix(frameNumber) | 1U);
#if VELMORA_X86_64
    if (m_vectorNoise && CpuHas(CpuLevel::Avx2)) {
        AddNoiseAvx2(state, pixels, strideBytes);
        return;
    }
#endif
    for (int y = 0; y < HEIGHT; ++y) {
        AddNoisePortable(state, pixels + y * strideBytes);
    }
}
