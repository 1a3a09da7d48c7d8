// How the road scales: a read with 1, 100 and 10 000 registered models, reads
// from 1, 4 and 16 threads at once, and a command set of 100 000 and of a
// million commands built, published through a connected model and released.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace {

using quarnet_bench::MatrixModel;
using Vexo::Hovrix::CCategory;
using Vexo::Hovrix::CCommand;
using Vexo::Hovrix::CCommandSet;

// Connected models, each registered in the cookie registry, with the
// "view.affine" row of each connection.
class Population {
 public:
  explicit Population(std::size_t count) {
    m_models.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      m_models.push_back(std::make_unique<MatrixModel>());
      m_models.back()->Connect();
    }
    const std::vector<zelvit_standin::Connection> open = zelvit_standin::connections();
    // The newest `count` connections are this population's.
    for (auto c = open.end() - static_cast<std::ptrdiff_t>(count); c != open.end(); ++c) {
      m_rows.push_back(quarnet_bench::RowOf(*c, "view.affine"));
    }
  }

  const std::vector<zelvit_standin::Row>& Rows() const { return m_rows; }

 private:
  std::vector<std::unique_ptr<MatrixModel>> m_models;
  std::vector<zelvit_standin::Row> m_rows;
};

// Google Benchmark's set-up hooks take no context, so the population of the
// run in progress lives here.
std::unique_ptr<Population> g_population;

void PopulateByArgument(const benchmark::State& state) {
  g_population = std::make_unique<Population>(static_cast<std::size_t>(state.range(0)));
}
void PopulateByThreads(const benchmark::State& state) {
  g_population = std::make_unique<Population>(static_cast<std::size_t>(state.threads()));
}
void Depopulate(const benchmark::State&) { g_population.reset(); }

long Read(const zelvit_standin::Row& row, zelvit::value& v) {
  const long result = row.getter(row.cookie, "view.affine", &v);
  benchmark::DoNotOptimize(v);
  return result != 0 ? 1 : 0;
}

void Finish(benchmark::State& state, long failures) {
  if (failures != 0) state.SkipWithError("a read failed");
}

// Reads of one model, the middle one registered, among N.
void OneOfMany(benchmark::State& state) {
  const zelvit_standin::Row row = g_population->Rows()[g_population->Rows().size() / 2];
  zelvit::value v = quarnet_bench::UntypedRecord();
  long failures = 0;
  for (auto _ : state) failures += Read(row, v);
  Finish(state, failures);
}

// Reads of every model in turn, in a shuffled order, so each read looks up
// another cookie and reaches another model.
void EveryOneOfMany(benchmark::State& state) {
  std::vector<zelvit_standin::Row> rows = g_population->Rows();
  std::shuffle(rows.begin(), rows.end(), std::mt19937(7));
  zelvit::value v = quarnet_bench::UntypedRecord();
  long failures = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    failures += Read(rows[next], v);
    next = next + 1 == rows.size() ? 0 : next + 1;
  }
  Finish(state, failures);
}

// Every thread reads the same model.
void SameModel(benchmark::State& state) {
  const zelvit_standin::Row row = g_population->Rows().front();
  zelvit::value v = quarnet_bench::UntypedRecord();
  long failures = 0;
  for (auto _ : state) failures += Read(row, v);
  Finish(state, failures);
}

// Every thread reads a model of its own; they share only the registry.
void OwnModel(benchmark::State& state) {
  const zelvit_standin::Row row =
      g_population->Rows()[static_cast<std::size_t>(state.thread_index())];
  zelvit::value v = quarnet_bench::UntypedRecord();
  long failures = 0;
  for (auto _ : state) failures += Read(row, v);
  Finish(state, failures);
}

constexpr int kCommandsPerCategory = 1000;

// `categories` categories of kCommandsPerCategory commands. push_back walks
// the sibling chain it appends to, so the commands go into categories: the
// walks grow with the size of a category, which stays fixed, and the set's
// cost grows with the number of categories.
CCommandSet BuildCommandSet(int categories) {
  CCommandSet set("bench", "Bench");
  for (int c = 0; c < categories; ++c) {
    auto category = std::make_unique<CCategory>("k" + std::to_string(c), "Category");
    for (int i = 0; i < kCommandsPerCategory; ++i) {
      category->push_back(std::make_unique<CCommand>(
          "c" + std::to_string(c * kCommandsPerCategory + i), "Command", "Runs it"));
    }
    set.push_back(std::move(category));
  }
  return set;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration builds a set, publishes it (the stand-in deep-copies it) and
// releases it; each phase has its own counter.
void CommandSetLifetime(benchmark::State& state) {
  const int categories = static_cast<int>(state.range(0));
  MatrixModel model;
  model.Connect();
  double build = 0;
  double publish = 0;
  double release = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto set = std::make_unique<CCommandSet>(BuildCommandSet(categories));
    const double built = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    model.AddCommandSet(*set);
    const double published = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    set.reset();
    const double released = SecondsSince(start);

    state.SetIterationTime(built + published + released);
    build += built;
    publish += published;
    release += released;
    // Untimed: the stand-in lets go of its copy of the big set.
    model.AddCommandSet(CCommandSet("empty", "Empty"));
  }
  const auto per_iteration = benchmark::Counter::kAvgIterations;
  state.counters["build_ms"] = benchmark::Counter(build * 1e3, per_iteration);
  state.counters["publish_ms"] = benchmark::Counter(publish * 1e3, per_iteration);
  state.counters["release_ms"] = benchmark::Counter(release * 1e3, per_iteration);
  state.counters["commands"] = static_cast<double>(categories * kCommandsPerCategory);
}

void PrintSummary(const quarnet_bench::RecordingReporter& reporter) {
  std::printf("\nper read, by registered models (log2 N: the map's depth grows with it)\n");
  std::printf("%8s %8s %12s %14s\n", "models", "log2 N", "one [ns]", "every [ns]");
  for (const int n : {1, 100, 10000}) {
    const std::string suffix = "/" + std::to_string(n);
    if (!reporter.Has("Models/one" + suffix) || !reporter.Has("Models/every" + suffix)) continue;
    std::printf("%8d %8.1f %12.1f %14.1f\n", n, std::log2(n), reporter.CpuNs("Models/one" + suffix),
                reporter.CpuNs("Models/every" + suffix));
  }

  std::printf("\nreads from threads at once: wall time of one read on one thread, and all reads\n");
  std::printf("%8s %14s %12s %14s %12s\n", "threads", "same [ns]", "same [M/s]", "own [ns]",
              "own [M/s]");
  for (const int t : {1, 4, 16}) {
    const std::string suffix = "/real_time/threads:" + std::to_string(t);
    if (!reporter.Has("Threads/same" + suffix) || !reporter.Has("Threads/own" + suffix)) continue;
    const double same = reporter.RealNs("Threads/same" + suffix);
    const double own = reporter.RealNs("Threads/own" + suffix);
    std::printf("%8d %14.1f %12.2f %14.1f %12.2f\n", t, same * t, 1e3 / same, own * t, 1e3 / own);
  }

  const std::string small = "CommandSet/categories:100/iterations:3/manual_time";
  const std::string large = "CommandSet/categories:1000/iterations:3/manual_time";
  if (reporter.Has(small) && reporter.Has(large)) {
    std::printf("\ncommand set: 100 000 vs 1 000 000 commands (linear: 1M/100k = 10)\n");
    std::printf("%10s %12s %12s %10s\n", "phase", "100k [ms]", "1M [ms]", "1M/100k");
    for (const char* phase : {"build_ms", "publish_ms", "release_ms"}) {
      const double a = reporter.Counter(small, phase);
      const double b = reporter.Counter(large, phase);
      std::printf("%10s %12.1f %12.1f %10.2f\n", phase, a, b, b / a);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const quarnet_bench::IdleThread driver;

  using Named = std::pair<const char*, void (*)(benchmark::State&)>;
  for (const auto& [name, function] :
       {Named{"Models/one", OneOfMany}, Named{"Models/every", EveryOneOfMany}}) {
    benchmark::RegisterBenchmark(name, function)
        ->Arg(1)
        ->Arg(100)
        ->Arg(10000)
        ->Setup(PopulateByArgument)
        ->Teardown(Depopulate);
  }
  for (const auto& [name, function] :
       {Named{"Threads/same", SameModel}, Named{"Threads/own", OwnModel}}) {
    benchmark::RegisterBenchmark(name, function)
        ->Threads(1)
        ->Threads(4)
        ->Threads(16)
        ->UseRealTime()
        ->Setup(PopulateByThreads)
        ->Teardown(Depopulate);
  }
  benchmark::RegisterBenchmark("CommandSet", CommandSetLifetime)
      ->ArgName("categories")
      ->Arg(100)
      ->Arg(1000)
      ->Iterations(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);

  quarnet_bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
