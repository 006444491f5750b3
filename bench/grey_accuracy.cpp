// SPDX-License-Identifier: GPL-2.0-or-later
// Accuracy of differential box counting (boxdim --grey) on fractional Brownian surfaces of
// known dimension 3 - H, made by spectral synthesis: every Fourier coefficient of an n x n
// grid a complex Gaussian of amplitude |k|^-(H + 1) (the power spectrum |k|^-(2H + 2) of an
// fBm surface), the real part of the inverse transform, scaled to the full grey range.
//   grey_accuracy [--size N] [--seeds S] [--bits 8|16] [--markdown]   (N: 1024, S: 4, bits: 16)
// Per surface: H, the exact dimension, plain (the range slope of the counts, differential box
// counting as the method defines it) and ours (the dbc_corrected estimate, through
// measure::measureGrey) with their errors, ours' interval and whether that holds the exact
// value, and its passes. Then per H the median of each, and the summary: median and largest
// |error| and how often the interval holds the exact value. The target: median |error| at
// most 3%.
#include "bench_stats.h"

#include <measure/grey_measurement.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::largest;
using bench::median;
using bench::percent;

using Complex = std::complex<double>;

// In-place radix-2 transform of count values at stride apart (count a power of two); the
// inverse without the 1 / count, which the scaling to the grey range makes irrelevant.
void transform(Complex* values, size_t count, size_t stride, std::vector<Complex>& scratch) {
    scratch.resize(count);
    for (size_t i = 0; i < count; ++i) {
        scratch[i] = values[i * stride];
    }
    for (size_t i = 1, j = 0; i < count; ++i) {
        size_t bit = count >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(scratch[i], scratch[j]);
        }
    }
    for (size_t length = 2; length <= count; length <<= 1) {
        const double angle = 2 * M_PI / static_cast<double>(length);
        const Complex step(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < count; start += length) {
            Complex w(1, 0);
            for (size_t k = 0; k < length / 2; ++k) {
                const Complex a = scratch[start + k];
                const Complex b = scratch[start + k + length / 2] * w;
                scratch[start + k] = a + b;
                scratch[start + k + length / 2] = a - b;
                w *= step;
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        values[i * stride] = scratch[i];
    }
}

// An fBm surface of Hurst exponent hurst, side x side (a power of two), scaled to levels.
measure::GreyImage fbmSurface(size_t side, double hurst, unsigned seed, uint32_t levels) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal;
    std::vector<Complex> field(side * side);
    for (size_t y = 0; y < side; ++y) {
        for (size_t x = 0; x < side; ++x) {
            // Frequencies -side/2 .. side/2 - 1 along each axis, in cycles per picture.
            const double fx = static_cast<double>(x < side / 2 ? x : x - side) / static_cast<double>(side);
            const double fy = static_cast<double>(y < side / 2 ? y : y - side) / static_cast<double>(side);
            const double k = std::hypot(fx, fy);
            const double a = k > 0 ? std::pow(k, -(hurst + 1)) : 0.0;
            const double re = normal(random);
            const double im = normal(random);
            field[y * side + x] = Complex(a * re, a * im);
        }
    }
    std::vector<Complex> scratch;
    for (size_t y = 0; y < side; ++y) {
        transform(field.data() + y * side, side, 1, scratch);
    }
    for (size_t x = 0; x < side; ++x) {
        transform(field.data() + x, side, side, scratch);
    }
    double least = INFINITY;
    double most = -INFINITY;
    for (const Complex& c : field) {
        least = std::min(least, c.real());
        most = std::max(most, c.real());
    }
    measure::GreyImage image(static_cast<int32_t>(side), static_cast<int32_t>(side), levels);
    const double scale = (static_cast<double>(levels) - 1) / (most - least);
    for (size_t y = 0; y < side; ++y) {
        for (size_t x = 0; x < side; ++x) {
            const double v = std::round((field[y * side + x].real() - least) * scale);
            image.set(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<uint32_t>(v));
        }
    }
    return image;
}

// The corrected estimate of a measurement; every surface has one.
const measure::Estimate& corrected(const measure::Measurement& m) {
    for (const measure::Estimate& e : m.estimates) {
        if (e.name == "dbc_corrected") {
            return e;
        }
    }
    std::fprintf(stderr, "grey_accuracy: a surface without the dbc_corrected estimate\n");
    std::exit(1);
}

struct Row {
    double hurst = 0;
    unsigned seed = 0;
    measure::Measurement m;
};

} // namespace

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    size_t side = 1024;
    unsigned seeds = 4;
    uint32_t levels = 65536;
    bool markdown = false;
    const char* passesPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            side = std::stoul(argv[++i]);
        } else if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
            seeds = static_cast<unsigned>(std::stoul(argv[++i]));
        } else if (std::strcmp(argv[i], "--bits") == 0 && i + 1 < argc) {
            levels = std::strcmp(argv[++i], "8") == 0 ? 256 : 65536;
        } else if (std::strcmp(argv[i], "--markdown") == 0) {
            markdown = true;
        } else if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passesPath = argv[++i];
        } else {
            std::fprintf(stderr, "usage: grey_accuracy [--size N] [--seeds S] [--bits 8|16] [--markdown]\n");
            return 2;
        }
    }
    if (side < 16 || (side & (side - 1)) != 0 || seeds == 0) {
        std::fprintf(stderr, "grey_accuracy: --size must be a power of two from 16, --seeds at least 1\n");
        return 2;
    }
    const std::vector<double> hursts = {0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    std::vector<Row> rows;
    for (const double h : hursts) {
        for (unsigned s = 1; s <= seeds; ++s) {
            rows.push_back({h, s, {}});
        }
    }
    std::vector<std::thread> workers;
    const unsigned jobs = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    for (unsigned j = 0; j < jobs; ++j) {
        workers.emplace_back([&, j] {
            for (size_t i = j; i < rows.size(); i += jobs) {
                const measure::GreyImage image =
                    fbmSurface(side, rows[i].hurst,
                               rows[i].seed * 7919u + static_cast<unsigned>(rows[i].hurst * 10), levels);
                measure::measureGrey(image, {}, rows[i].m);
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }

    if (passesPath != nullptr) {
        // Every surface's passes, for trying other fits on the counts.
        std::FILE* out = std::fopen(passesPath, "w");
        if (out == nullptr) {
            std::fprintf(stderr, "grey_accuracy: cannot write %s\n", passesPath);
            return 1;
        }
        std::fprintf(out, "hurst,seed,eps,boxes\n");
        for (const Row& r : rows) {
            for (const measure::PassCount& p : r.m.passes) {
                std::fprintf(out, "%.1f,%u,%.17g,%lld\n", r.hurst, r.seed, p.eps,
                             static_cast<long long>(p.boxes));
            }
        }
        std::fclose(out);
    }
    std::printf("fBm surfaces %zu x %zu, %u grey levels, %u seeds each\n"
                "plain: the range slope of the counts (differential box counting as defined)\n"
                "ours: the dbc_corrected estimate, boxdim --grey's headline\n\n",
                side, side, levels, seeds);
    if (markdown) {
        std::printf("| H | D = 3 - H | seed | plain | error | ours | error | interval | holds | eps range "
                    "|\n|---|---|---|---|---|---|---|---|---|---|\n");
    }
    std::vector<double> plainErrors, errors;
    unsigned holds = 0;
    for (const Row& r : rows) {
        const double exact = 3 - r.hurst;
        const double plain = r.m.range->slope;
        const measure::Estimate& e = corrected(r.m);
        const bool in = e.low <= exact && exact <= e.high;
        holds += in ? 1 : 0;
        plainErrors.push_back(std::abs(percent(plain, exact)));
        errors.push_back(std::abs(percent(e.value, exact)));
        const std::string range = e.notes.substr(e.notes.rfind("eps ") + 4);
        if (markdown) {
            std::printf("| %.1f | %.1f | %u | %.4f | %+.2f%% | %.4f | %+.2f%% | %.3f-%.3f | %s | %s |\n",
                        r.hurst, exact, r.seed, plain, percent(plain, exact), e.value,
                        percent(e.value, exact), e.low, e.high, in ? "yes" : "no", range.c_str());
        } else {
            std::printf(
                "H %.1f  D %.1f  seed %u  plain %.4f %+6.2f%%  ours %.4f %+6.2f%%  interval %.3f-%.3f %-3s  "
                "eps %s\n",
                r.hurst, exact, r.seed, plain, percent(plain, exact), e.value, percent(e.value, exact), e.low,
                e.high, in ? "yes" : "no", range.c_str());
        }
    }
    std::printf("\nper H: median estimates and their errors\n");
    for (const double h : hursts) {
        std::vector<double> plain, ours;
        for (const Row& r : rows) {
            if (r.hurst == h) {
                plain.push_back(r.m.range->slope);
                ours.push_back(corrected(r.m).value);
            }
        }
        std::printf("  H %.1f  D %.1f  plain %.4f %+6.2f%%  ours %.4f %+6.2f%%\n", h, 3 - h, median(plain),
                    percent(median(plain), 3 - h), median(ours), percent(median(ours), 3 - h));
    }
    std::printf(
        "\nplain: median |error| %.2f%%, largest %.2f%% (its known bias: low, the more the rougher)\n",
        median(plainErrors), largest(plainErrors));
    std::printf(
        "ours:  median |error| %.2f%% (target at most 3%%: %s), largest %.2f%%, interval holds the exact "
        "value %u of %zu\n",
        median(errors), median(errors) <= 3 ? "met" : "MISSED", largest(errors), holds, rows.size());
    std::printf("time %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
