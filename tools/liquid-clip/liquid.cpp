// Renders the orb's liquid clip: glowing amber liquid on pure black, as raw RGB24
// frames on stdout (make.sh pipes them into ffmpeg).
//
// Every time-dependent term is periodic over the clip: the noise's time axis wraps
// after a whole number of lattice cells, and every rotation makes a whole number of
// turns. So the frame after the last one is exactly frame 0 and the loop has no seam.
//
//   liquid            all frames, raw rgb24, to stdout
//   liquid --still N  frame N only, as a binary PPM, to stdout
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 478;
constexpr float kTau = 6.28318530718f;

struct Vec2 {
    float x, y;
};
Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator*(float s, Vec2 a) { return {s * a.x, s * a.y}; }
Vec2 rotate(Vec2 p, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    return {c * p.x - s * p.y, s * p.x + c * p.y};
}

// Improved Perlin noise whose z axis repeats every `period` cells (period <= 256).
class LoopNoise {
public:
    explicit LoopNoise(uint32_t seed) {
        for (int i = 0; i < 256; ++i) perm_[i] = static_cast<uint8_t>(i);
        std::mt19937 rng(seed);  // fixed seed: the clip is reproducible
        std::shuffle(perm_, perm_ + 256, rng);
        std::memcpy(perm_ + 256, perm_, 256);
    }

    // Roughly in [-1, 1].
    float operator()(float x, float y, float z, int period) const {
        float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
        int ix = static_cast<int>(fx) & 255, iy = static_cast<int>(fy) & 255;
        int iz0 = ((static_cast<int>(fz) % period) + period) % period;
        int iz1 = (iz0 + 1) % period;
        x -= fx;
        y -= fy;
        z -= fz;
        float u = fade(x), v = fade(y), w = fade(z);
        int a = perm_[ix] + iy, b = perm_[ix + 1] + iy;
        int aa = perm_[a], ab = perm_[a + 1], ba = perm_[b], bb = perm_[b + 1];
        float x0 = lerp(u, grad(perm_[aa + iz0], x, y, z), grad(perm_[ba + iz0], x - 1, y, z));
        float x1 = lerp(u, grad(perm_[ab + iz0], x, y - 1, z), grad(perm_[bb + iz0], x - 1, y - 1, z));
        float x2 = lerp(u, grad(perm_[aa + iz1], x, y, z - 1), grad(perm_[ba + iz1], x - 1, y, z - 1));
        float x3 = lerp(u, grad(perm_[ab + iz1], x, y - 1, z - 1),
                        grad(perm_[bb + iz1], x - 1, y - 1, z - 1));
        return lerp(w, lerp(v, x0, x1), lerp(v, x2, x3));
    }

private:
    static float fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
    static float lerp(float t, float a, float b) { return a + t * (b - a); }
    static float grad(int hash, float x, float y, float z) {
        int h = hash & 15;
        float u = h < 8 ? x : y;
        float v = h < 4 ? y : (h == 12 || h == 14) ? x : z;
        return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
    }

    uint8_t perm_[512];
};

const LoopNoise noise(20240611);

// Fractal noise at loop phase `phase` in [0, 1). `cycles` is how often the coarsest
// octave changes its shape over one loop; finer octaves change a little faster.
float fbm(Vec2 p, float phase, int cycles, int octaves = 4) {
    float sum = 0, amplitude = 0.5f;
    for (int o = 0; o < octaves; ++o) {
        int period = cycles + o;
        sum += amplitude * noise(p.x, p.y, phase * period, period);
        p = 2.03f * rotate(p, 0.5f);  // rotated octaves hide the lattice
        amplitude *= 0.5f;
    }
    return sum;
}

float smoothstep(float edge0, float edge1, float x) {
    float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Emitted light at point c (frame-height units, centre at 0) and loop phase.
float energy(Vec2 c, float phase) {
    float r = std::sqrt(c.x * c.x + c.y * c.y);
    if (r > 0.56f) return 0;

    // The body turns once per loop; the field that stirs it turns the other way,
    // which shears the swirls like a slowly stirred viscous liquid.
    float turn = kTau * phase;
    Vec2 p = 1.7f * rotate(c, turn);
    Vec2 s = 1.7f * c;

    Vec2 q{fbm(s, phase, 2, 3), fbm(s + Vec2{5.2f, 1.3f}, phase, 2, 3)};
    Vec2 w{fbm(p + 3.0f * q + Vec2{1.7f, 9.2f}, phase, 3, 3),
           fbm(p + 3.0f * q + Vec2{8.3f, 2.8f}, phase, 3, 3)};
    float v = fbm(p + 2.5f * w, phase, 2, 3);

    // Ragged, wobbling rim so the liquid reads as a body, not a disc.
    float rim = r + 0.07f * fbm(3.0f * rotate(c, turn) + Vec2{3.1f, 7.7f}, phase, 2, 3);
    float body = 1.0f - smoothstep(0.12f, 0.50f, rim);
    body *= body;
    float core = std::exp(-r * r / (2 * 0.13f * 0.13f));

    // Bright filaments where the warped field crosses its midline, soft glow elsewhere.
    float filament = std::exp(-std::pow(v * 7.0f, 2.0f));
    float swirl = smoothstep(-0.25f, 0.45f, v + 0.8f * (w.x * w.x + w.y * w.y));
    return body * (0.15f + 1.3f * swirl * swirl + 1.8f * filament) + core * (0.9f + 3.2f * swirl);
}

void render_rows(int frame, int row_begin, int row_end, uint8_t* out) {
    float phase = static_cast<float>(frame) / kFrames;
    for (int y = row_begin; y < row_end; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            Vec2 c{(x + 0.5f - kWidth / 2.0f) / kHeight, (y + 0.5f - kHeight / 2.0f) / kHeight};
            float e = energy(c, phase);
            // Emission tone map: red saturates first, then green, so hot parts run
            // from deep orange through amber to pale yellow.
            float rgb[3] = {1 - std::exp(-e * 1.00f), 1 - std::exp(-e * 0.42f),
                            1 - std::exp(-e * 0.10f)};
            uint8_t* px = out + (static_cast<size_t>(y) * kWidth + x) * 3;
            for (int i = 0; i < 3; ++i) {
                // Lift the floor to exact zero: black must stay see-through under screen blend.
                float value = std::max(0.0f, rgb[i] - 0.012f) / 0.988f;
                px[i] = static_cast<uint8_t>(std::lround(std::min(1.0f, value) * 255));
            }
        }
    }
}

void render_frame(int frame, std::vector<uint8_t>& out, int threads) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Interleaved bands keep the busy centre rows spread over the threads.
        workers.emplace_back([&, t] {
            constexpr int band = 8;
            for (int y = t * band; y < kHeight; y += threads * band)
                render_rows(frame, y, std::min(y + band, kHeight), out.data());
        });
    }
    for (auto& w : workers) w.join();
}

}  // namespace

int main(int argc, char** argv) {
    int threads = std::max(1u, std::thread::hardware_concurrency());
    if (const char* env = std::getenv("LIQUID_THREADS")) threads = std::max(1, std::atoi(env));
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 3);

    if (argc == 3 && std::strcmp(argv[1], "--still") == 0) {
        int n = std::atoi(argv[2]);
        if (n < 0 || n >= kFrames) {
            std::fprintf(stderr, "frame must be 0..%d\n", kFrames - 1);
            return 2;
        }
        render_frame(n, frame, threads);
        std::printf("P6\n%d %d\n255\n", kWidth, kHeight);
        std::fwrite(frame.data(), 1, frame.size(), stdout);
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--still FRAME]\n", argv[0]);
        return 2;
    }
    for (int n = 0; n < kFrames; ++n) {
        render_frame(n, frame, threads);
        if (std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size()) return 1;
        if (n % 48 == 0) std::fprintf(stderr, "frame %d/%d\n", n, kFrames);
    }
    return 0;
}
