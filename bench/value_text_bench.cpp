// Throughput of every value-text kernel this machine runs, beside memcpy of
// the same number of output bytes. Each timed batch of a kernel is followed by
// an equal batch of memcpy, so both see the same load; "x_memcpy" is the
// kernel's time over memcpy's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "array_source.h"
#include "value_kernels.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Buffers {
  std::vector<unsigned char> input;
  std::vector<char> copy_source;
  std::vector<char> text;
  size_t text_length;
  size_t batch;  // repetitions per timed batch, so that small sizes outlast the clock's cost
};

Buffers make_buffers(size_t n) {
  Buffers b;
  b.input.resize(n);
  std::mt19937 generator(1);
  for (auto& byte : b.input) byte = static_cast<unsigned char>(generator());
  b.text_length = static_cast<size_t>(kobalux::value_text_length(n));
  b.copy_source.assign(b.text_length, 'x');
  b.text.assign(b.text_length, '\0');
  b.batch = std::max<size_t>(1, (size_t{1} << 20) / b.text_length);
  return b;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void value_text(benchmark::State& state, kobalux::ValueFormatter format) {
  Buffers b = make_buffers(static_cast<size_t>(state.range(0)));
  double kernel_seconds = 0, memcpy_seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < b.batch; ++i) {
      benchmark::DoNotOptimize(format(b.input.data(), 0, b.input.size(), b.text.data()));
      benchmark::ClobberMemory();
    }
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    kernel_seconds += elapsed;

    const Clock::time_point copy_start = Clock::now();
    for (size_t i = 0; i < b.batch; ++i) {
      std::memcpy(b.text.data(), b.copy_source.data(), b.text_length);
      benchmark::ClobberMemory();
    }
    memcpy_seconds += seconds_since(copy_start);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.batch * b.text_length));
  state.counters["x_memcpy"] = kernel_seconds / memcpy_seconds;
}

void register_all() {
  for (const kobalux::ValueKernel& kernel : kobalux::value_kernels()) {
    if (!kernel.available()) continue;
    const std::string name = "value_text/" + std::string(kernel.name);
    benchmark::RegisterBenchmark(name.c_str(), value_text, kernel.format)
        ->Arg(1 << 10)
        ->Arg(1 << 20)
        ->Arg(64 << 20)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
