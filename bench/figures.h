// What the benchmarks share: the figures of repeated runs, and the time exchanges take on a
// real line, which the emulated lines are measured against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

inline double minimum(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// The value that `share` (0 to 1) of the runs stay at or under: p99 is percentile(v, 0.99).
inline double percentile(std::vector<double> v, double share) {
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

inline double maximum(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

// Seconds one exchange of a stream takes on a line at `baud`, 8N1: the request and the
// answer at 10 bits a character, and the 3.5-character silence that ends each frame.
inline double exchange_seconds(double request_bytes, double answer_bytes, int baud) {
    constexpr double kSilenceCharacters = 3.5;
    return (request_bytes + answer_bytes + 2 * kSilenceCharacters) * 10.0 / baud;
}

}  // namespace bench
