// The C++ road of one library read: the getter of "view.affine", called with
// its row's cookie as the library calls it, answered by a C++ model. Beside it
// a baseline does only the work the road cannot avoid: a registry lookup
// under a mutex, a shared-pointer copy, a weak-pointer lock, one small heap
// allocation and one virtual call that fills the matrix. Every heap
// allocation in this program is counted (counting_allocator.cpp), so each run
// also reports how many a read makes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "bench_support.hpp"
#include "counting_allocator.hpp"
#include "navigation/client_gate.hpp"

namespace {

using quarnet_bench::kCamera;

// Allocations and releases per iteration of the loop that ran while it lived.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state)
      : m_state(state),
        m_allocations(quarnet_bench::ThreadAllocations()),
        m_releases(quarnet_bench::ThreadReleases()) {}
  ~AllocationCounter() {
    const auto per_iteration = benchmark::Counter::kAvgIterations;
    m_state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(quarnet_bench::ThreadAllocations() - m_allocations), per_iteration);
    m_state.counters["frees"] = benchmark::Counter(
        static_cast<double>(quarnet_bench::ThreadReleases() - m_releases), per_iteration);
  }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

 private:
  benchmark::State& m_state;
  const std::size_t m_allocations;
  const std::size_t m_releases;
};

// The baseline's model: one virtual call that fills 16 doubles.
class Answer {
 public:
  virtual ~Answer() = default;
  virtual long Fill(zelvit::matrix& m) const = 0;
};

class CameraAnswer final : public Answer {
 public:
  long Fill(zelvit::matrix& m) const override {
    m = kCamera;
    return 0;
  }
};

// What the baseline's registry holds: a weak reference to the model.
struct Handle {
  std::weak_ptr<Answer> target;
};

class BaselineRegistry {
 public:
  std::shared_ptr<Handle> at(unsigned long long cookie) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_handles.at(cookie);
  }
  void insert(unsigned long long cookie, std::shared_ptr<Handle> handle) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_handles.emplace(cookie, std::move(handle));
  }

 private:
  std::map<unsigned long long, std::shared_ptr<Handle>> m_handles;
  std::mutex m_mutex;
};

void Road(benchmark::State& state, const zelvit_standin::Row& row) {
  zelvit::value v = quarnet_bench::UntypedRecord();
  long failures = 0;
  {
    const AllocationCounter counter(state);
    for (auto _ : state) {
      failures += row.getter(row.cookie, "view.affine", &v) != 0;
      benchmark::DoNotOptimize(v);
    }
  }
  if (failures != 0) state.SkipWithError("a read failed");
}

// `kGate`: the read also passes a client gate, as the road's forwarder does.
template <bool kGate>
void Baseline(benchmark::State& state, BaselineRegistry& registry, unsigned long long cookie) {
  const Vexo::Hovrix::Navigation3D::ClientGate gate;
  zelvit::value v = quarnet_bench::UntypedRecord();
  v.tag = zelvit::matrix_type;
  long failures = 0;
  {
    const AllocationCounter counter(state);
    for (auto _ : state) {
      // The small allocation holds the strong reference for the call, as the
      // road's facade does.
      const auto held =
          std::make_unique<std::shared_ptr<Answer>>(registry.at(cookie)->target.lock());
      benchmark::DoNotOptimize(held.get());
      if constexpr (kGate) {
        const Vexo::Hovrix::Navigation3D::ClientGate::Pass pass(gate);
        failures += (*held)->Fill(v.payload.as_matrix) != 0;
      } else {
        failures += (*held)->Fill(v.payload.as_matrix) != 0;
      }
      benchmark::DoNotOptimize(v);
    }
  }
  if (failures != 0) state.SkipWithError("a read failed");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const quarnet_bench::IdleThread driver;

  quarnet_bench::MatrixModel model;
  model.Connect();
  const zelvit_standin::Row row = quarnet_bench::NewestRow("view.affine");

  const auto answer = std::make_shared<CameraAnswer>();
  BaselineRegistry registry;
  registry.insert(row.cookie, std::make_shared<Handle>(Handle{answer}));

  benchmark::RegisterBenchmark("Road", Road, row);
  benchmark::RegisterBenchmark("Baseline", Baseline<false>, std::ref(registry), row.cookie);
  benchmark::RegisterBenchmark("Baseline+gate", Baseline<true>, std::ref(registry), row.cookie);

  quarnet_bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.Has("Road") && reporter.Has("Baseline")) {
    const double road = reporter.CpuNs("Road");
    const double baseline = reporter.CpuNs("Baseline");
    std::printf("\nroad %.1f ns, baseline %.1f ns: road/baseline = %.2f (goal <= 1.30)\n", road,
                baseline, road / baseline);
    if (reporter.Has("Baseline+gate")) {
      const double gated = reporter.CpuNs("Baseline+gate");
      std::printf("baseline with the client gate %.1f ns: road/(baseline+gate) = %.2f\n", gated,
                  road / gated);
    }
    std::printf("allocations per read: road %.2f, baseline %.2f (the road must make 1)\n",
                reporter.Counter("Road", "allocs"), reporter.Counter("Baseline", "allocs"));
  }
  benchmark::Shutdown();
  return 0;
}
