// What the benchmarks share: the figures of repeated runs, and the time exchanges take on a
// real line, which the emulated lines are measured against.
#pragma once

#include <algorithm>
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
