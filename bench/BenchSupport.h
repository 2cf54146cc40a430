#pragma once
// Small timing helpers shared by the plain-timer benchmarks.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

namespace bench {

// The times in milliseconds of running the work `runs` times, in run order; setUp,
// when given, runs before each run and is not timed.
inline std::vector<double> SampleMs(int runs, const std::function<void()>& setUp, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (setUp) setUp();
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return times;
}

inline std::vector<double> SampleMs(int runs, const std::function<void()>& work) { return SampleMs(runs, {}, work); }

// The median time in milliseconds of running the work `runs` times; setUp, when
// given, runs before each run and is not timed.
inline double MedianMs(int runs, const std::function<void()>& setUp, const std::function<void()>& work) {
  std::vector<double> times = SampleMs(runs, setUp, work);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

inline double MedianMs(int runs, const std::function<void()>& work) { return MedianMs(runs, {}, work); }

// Milliseconds since a point of the steady clock.
inline double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The nearest-rank percentile (p from 0 to 1) of the values; NaN when there are none.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1))];
}

}  // namespace bench
