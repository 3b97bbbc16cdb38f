// Serving /index.html: resolution, decompression and a freshly completed policy, beside the
// decompression alone, which every request needs anyway. Run on the packed page and on a page
// of the real one's size (79 KB, of which a 44 KB inline script), packed here.

#include <benchmark/benchmark.h>

#include <string>

#include "assets/generator/pack.h"
#include "assets/policy.h"
#include "assets/serve.h"
#include "assets/table.h"

namespace {

using namespace kivora::assets;

// Times two ways of producing /index.html on two tables: decompression alone as the baseline, and
// a full serve with a policy. The first table is the bundled one. The second is built here once:
// generated script lines until they reach 44,000 bytes and page markup until it reaches 30,000
// bytes, wrapped in an HTML page with two external scripts and packed with a small /sw.js. Each
// table gets a pair of benchmarks that hold it by reference, so the static table stays alive for
// every run.
const Table& full_size_table() {
  // A function-local static is built on the first call and lives until exit, which the std::cref
  // registrations rely on.
  static const PackedTable packed = [] {
    std::string script;
    // The loop stops after the first line that brings the text to 44,000 bytes or more, so the
    // script slightly exceeds that figure.
    for (int i = 0; script.size() < 44'000; ++i) {
      script += "function loader" + std::to_string(i) +
                "() { return fetch('/rest/v1/games?id=eq.' + encodeURIComponent(id)); }\n";
    }
    std::string markup;
    for (int i = 0; markup.size() < 30'000; ++i) {
      markup += "<section class=\"page\" id=\"p" + std::to_string(i) +
                "\"><h1 class=\"h1\">Découvrir</h1><p class=\"sub\">Des jeux "
                "indépendants.</p></section>\n";
    }
    const std::string page =
        "<!doctype html><html lang=\"fr\"><head><style>body{margin:0}</style>"
        "</head><body>" +
        markup +
        "<script src=\"https://cdn.example/a.js\"></script>"
        "<script src=\"https://cdn.example/b.js\"></script><script>" +
        script + "</script></body></html>";
    return PackedTable(*pack_files(
        {{"/index.html", page}, {"/sw.js", "self.addEventListener('fetch', () => {});"}}));
  }();
  return packed.table();
}

void decompress_index(benchmark::State& state, const Table& table) {
  // The lookup happens once, outside the timed loop, so only decompression is measured.
  const Asset* index = table.find("/index.html");
  // DoNotOptimize keeps the compiler from discarding the unused result.
  for (auto _ : state) benchmark::DoNotOptimize(decompress(index->compressed, index->size));
}

void serve_index(benchmark::State& state, const Table& table) {
  // The policy is built once, before timing; what serve does with it on each request falls inside
  // the timed loop.
  const Policy policy = application_policy();
  for (auto _ : state) benchmark::DoNotOptimize(serve(table, "/index.html", policy));
}

void register_pair(const std::string& page, const Table& table) {
  // Each benchmark runs 15 repetitions, reports only their aggregates and uses microseconds.
  benchmark::RegisterBenchmark(("baseline: decompress " + page).c_str(), decompress_index,
                               std::cref(table))
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(15)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark(("serve " + page + " with a fresh policy").c_str(), serve_index,
                               std::cref(table))
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(15)
      ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
  // Both pairs are registered before Initialize, so command-line flags such as filters apply to
  // them.
  register_pair("the packed page", bundled_table());
  register_pair("a 79 KB page", full_size_table());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The goal is only printed beside the results and never checked.
  std::printf("Goal: a median under 500 us to serve /index.html with a fresh policy.\n");
  benchmark::Shutdown();
  return 0;
}
