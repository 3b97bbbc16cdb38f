// Serving /index.html: resolution, decompression and a freshly completed policy, beside the
// decompression alone, which every request needs anyway.

#include <benchmark/benchmark.h>

#include "assets/policy.h"
#include "assets/serve.h"
#include "assets/table.h"

namespace {

using namespace kivora::assets;

void decompress_index(benchmark::State& state) {
  const Asset* index = bundled_table().find("/index.html");
  for (auto _ : state) benchmark::DoNotOptimize(decompress(index->compressed, index->size));
}

void serve_index(benchmark::State& state) {
  const Policy policy = application_policy();
  for (auto _ : state) benchmark::DoNotOptimize(serve(bundled_table(), "/index.html", policy));
}

}  // namespace

BENCHMARK(decompress_index)->Name("baseline: decompress /index.html")->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(serve_index)->Name("serve /index.html with a fresh policy (goal: median <= 500 us)")
    ->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
