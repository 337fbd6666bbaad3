// SPDX-License-Identifier: GPL-3.0-or-later
// A small stand-in for libFuzzer's main where the compiler has none (GCC): feeds the target
// random inputs and mutations of earlier ones for the seconds given, from a fixed seed so that a
// failure repeats. Built with clang, the targets link libFuzzer's own main instead.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::uint64_t g_state = 0x9E3779B97F4A7C15ull;

std::uint64_t Next() {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
}

std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }

}  // namespace

// fuzz_TARGET [SECONDS]: runs for SECONDS (default 3) and prints how many inputs it ran.
int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    std::vector<std::vector<std::uint8_t>> pool;
    std::size_t runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::vector<std::uint8_t> input;
        if (pool.empty() || Below(4) == 0) {
            input.resize(Below(Below(8) == 0 ? 8192 : 512));
            for (auto& byte : input) byte = static_cast<std::uint8_t>(Next());
        } else {
            input = pool[Below(pool.size())];
            for (std::size_t n = 1 + Below(8); n > 0; --n) {
                switch (Below(4)) {
                    case 0:  // flip a byte
                        if (!input.empty())
                            input[Below(input.size())] ^= static_cast<std::uint8_t>(1u << Below(8));
                        break;
                    case 1:  // insert an interesting byte
                        input.insert(
                            input.begin() + static_cast<std::ptrdiff_t>(Below(input.size() + 1)),
                            static_cast<std::uint8_t>("\0\xff\x7f\x80=[]\n-"[Below(10)]));
                        break;
                    case 2:  // cut
                        if (!input.empty()) input.resize(Below(input.size()));
                        break;
                    default:  // splice another input
                        if (!pool.empty()) {
                            const auto& other = pool[Below(pool.size())];
                            input.insert(input.end(), other.begin(),
                                         other.begin() +
                                             static_cast<std::ptrdiff_t>(Below(other.size() + 1)));
                        }
                        break;
                }
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++runs;
        if (pool.size() < 256) {
            pool.push_back(std::move(input));
        } else {
            pool[Below(pool.size())] = std::move(input);
        }
    }
    std::printf("%zu inputs in %.1f s\n", runs, seconds);
    return 0;
}
