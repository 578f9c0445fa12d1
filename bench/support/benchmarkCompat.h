// What differs between the Google Benchmark releases the benchmarks build with.
#pragma once
#include <benchmark/benchmark.h>

namespace corva::bench::compat {

// Whether a run ended in an error or was skipped: 1.8 (Debian 13) replaced the run's
// error_occurred flag (1.7, Debian 12) with a `skipped` state.
template <typename Run>
bool runHasNoResult(const Run& run) {
  if constexpr (requires { run.skipped; }) {
    return run.skipped != decltype(run.skipped){};  // value-initialised: NotSkipped
  } else {
    return run.error_occurred;
  }
}

}  // namespace corva::bench::compat
