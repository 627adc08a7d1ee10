// What every benchmark here shares: whether to run on small data, a millisecond clock, peak
// resident memory and medians.
#pragma once
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_util {

// MARNEL_BENCH_SMALL set to anything but empty or "0": tiny data, so CI keeps the benchmarks
// working without timing them.
inline bool small() {
    const char* s = std::getenv("MARNEL_BENCH_SMALL");
    return s != nullptr && *s != '\0' && std::string(s) != "0";
}

inline double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double peak_rss_mb() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench_util
