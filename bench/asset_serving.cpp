// Serving cost of the embedded set: lookup plus Brotli decoding of every file,
// against copying the same plain bytes, and the lookup alone.
//
// The liquid clip is never requested by the documents and is nearly all of the
// set's bytes (stored almost uncompressed), so each comparison runs with and
// without it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "assets.hpp"

namespace {

constexpr std::string_view kClip = "/liquid-loop.mp4";

std::vector<std::string> asset_paths(bool with_clip) {
  std::vector<std::string> paths;
  for (const qs::Asset& asset : qs::embedded_assets().entries()) {
    if (with_clip || asset.path != kClip) paths.emplace_back(asset.path);
  }
  return paths;
}

void BM_FindAndDecompress(benchmark::State& state) {
  const qs::AssetTable& assets = qs::embedded_assets();
  const auto paths = asset_paths(state.range(0) != 0);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& path : paths) {
      auto plain = qs::decompress(*assets.find(path));
      benchmark::DoNotOptimize(plain->data());
      bytes += static_cast<std::int64_t>(plain->size());
    }
  }
  state.SetBytesProcessed(bytes);
}

// The baseline: the same plain bytes, already in memory, copied into a fresh string.
void BM_CopyPlain(benchmark::State& state) {
  std::vector<std::string> plains;
  for (const std::string& path : asset_paths(state.range(0) != 0)) {
    plains.push_back(*qs::decompress(*qs::embedded_assets().find(path)));
  }
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& plain : plains) {
      std::string copy(plain.size(), '\0');
      std::memcpy(copy.data(), plain.data(), plain.size());
      benchmark::DoNotOptimize(copy.data());
      bytes += static_cast<std::int64_t>(copy.size());
    }
  }
  state.SetBytesProcessed(bytes);
}

void BM_FindEveryPath(benchmark::State& state) {
  const qs::AssetTable& assets = qs::embedded_assets();
  const auto paths = asset_paths(true);
  for (auto _ : state) {
    for (const std::string& path : paths) benchmark::DoNotOptimize(assets.find(path));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}

BENCHMARK(BM_FindAndDecompress)->ArgName("with_clip")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyPlain)->ArgName("with_clip")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindEveryPath);

// Prints the decoding-to-copy ratio of each pair after the usual table, in CPU
// time, which other work on a shared machine disturbs less than wall time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* arg : {"with_clip:1", "with_clip:0"}) {
      const auto serve = times_.find(std::string("BM_FindAndDecompress/") + arg);
      const auto copy = times_.find(std::string("BM_CopyPlain/") + arg);
      if (serve == times_.end() || copy == times_.end()) continue;
      std::printf("find + decompress / copy, CPU time (%s): %.1fx\n", arg, serve->second / copy->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
