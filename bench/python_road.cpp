// The Python road of one library read: the getter of "view.affine" answered by
// a Python subclass of ZelvitNavigationModel whose _get_camera_matrix returns
// a matrix it keeps. Beside it, the least a Python answer can cost: a minimal
// trampoline defined here, whose one virtual getter takes the interpreter
// lock and calls its Python override, as the road's trampoline does.
//
// Each is measured on a thread that holds an interpreter thread state (the
// library calls back on the Python thread that called into it, so the lock
// nests), on a native thread without one, where every call creates and
// destroys a thread state, and on a native thread that keeps one.
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "python_dir.hpp"

namespace py = pybind11;

namespace {

// The baseline's model: one getter, overridden in Python.
class Source {
 public:
  Source() = default;
  virtual ~Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual std::optional<zelvit::matrix> get() const = 0;
};

// The baseline's trampoline: the lock, the override, the call, the cast.
class PySource : public Source {
 public:
  std::optional<zelvit::matrix> get() const override {
    const py::gil_scoped_acquire lock;
    if (const py::function override = py::get_override(static_cast<const Source*>(this), "get")) {
      return py::cast<std::optional<zelvit::matrix>>(override());
    }
    throw std::runtime_error("Source.get is not overridden");
  }
};

// Both answers keep the same prebuilt matrix and return it.
constexpr const char* kModels = R"(
import _quarnet
import bench_baseline

class RoadModel(_quarnet.ZelvitNavigationModel):
    def __init__(self, camera):
        super().__init__(False, 0)
        self.camera = camera

    def _get_camera_matrix(self):
        return self.camera

class BaselineSource(bench_baseline.Source):
    def __init__(self, camera):
        super().__init__()
        self.camera = camera

    def get(self):
        return self.camera

model = RoadModel(CAMERA)
model._put_profile_hint("bench")
model._enable_navigation(True)
baseline = BaselineSource(CAMERA)
)";

// Runs the loop on this thread, which holds its interpreter thread state.
template <class Read>
void OnPythonThread(benchmark::State& state, Read read) {
  const py::gil_scoped_acquire lock;
  long failures = 0;
  for (auto _ : state) failures += read();
  if (failures != 0) state.SkipWithError("a read failed");
}

// Runs the loop on a new native thread that has no thread state between
// reads. With `keep_state` it makes one first and keeps it, without the lock,
// for the whole loop: each read then only takes the lock.
template <class Read>
void OnNativeThread(benchmark::State& state, Read read, bool keep_state) {
  long failures = 0;
  std::thread worker([&] {
    std::optional<py::gil_scoped_acquire> state_kept;
    std::optional<py::gil_scoped_release> unlocked;
    if (keep_state) {
      state_kept.emplace();
      unlocked.emplace();
    }
    for (auto _ : state) failures += read();
  });
  worker.join();
  if (failures != 0) state.SkipWithError("a read failed");
}

// One read through the road; 1 when it failed.
long RoadRead(const zelvit_standin::Row& row) {
  zelvit::value v = quarnet_bench::UntypedRecord();
  const long result = row.getter(row.cookie, "view.affine", &v);
  benchmark::DoNotOptimize(v);
  return result != 0 ? 1 : 0;
}

// One read through the baseline, copied out as the road copies it.
long BaselineRead(const Source& source) {
  zelvit::value v = quarnet_bench::UntypedRecord();
  const std::optional<zelvit::matrix> answer = source.get();
  if (!answer) return 1;
  v.tag = zelvit::matrix_type;
  v.payload.as_matrix = *answer;
  benchmark::DoNotOptimize(v);
  return 0;
}

// Registers a read under `name`, once for each kind of calling thread.
template <class Read>
void RegisterReads(const std::string& name, Read read) {
  benchmark::RegisterBenchmark((name + "/python_thread").c_str(), [read](benchmark::State& s) {
    OnPythonThread(s, read);
  })->UseRealTime();
  benchmark::RegisterBenchmark((name + "/native_thread").c_str(), [read](benchmark::State& s) {
    OnNativeThread(s, read, false);
  })->UseRealTime();
  benchmark::RegisterBenchmark((name + "/native_thread_kept_state").c_str(),
                               [read](benchmark::State& s) { OnNativeThread(s, read, true); })
      ->UseRealTime();
}

}  // namespace

PYBIND11_EMBEDDED_MODULE(bench_baseline, m) {
  py::class_<Source, PySource>(m, "Source").def(py::init<>()).def("get", &Source::get);
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const py::scoped_interpreter interpreter;
  py::module_::import("sys").attr("path").attr("insert")(0, quarnet_bench::kPythonDir);
  py::module_::import("_quarnet");  // registers ZelvitMatrix before it is cast
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  scope["CAMERA"] = py::cast(quarnet_bench::kCamera);
  py::exec(kModels, scope);
  const Source& source = scope["baseline"].cast<const Source&>();
  const zelvit_standin::Row row = quarnet_bench::NewestRow("view.affine");

  RegisterReads("Road", [&row] { return RoadRead(row); });
  RegisterReads("Baseline", [&source] { return BaselineRead(source); });

  quarnet_bench::RecordingReporter reporter;
  {
    // The benchmarks take the lock themselves, on whichever thread runs them.
    const py::gil_scoped_release unlocked;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  std::printf("\n");
  for (const char* thread : {"python_thread", "native_thread", "native_thread_kept_state"}) {
    const std::string road_name = std::string("Road/") + thread + "/real_time";
    const std::string baseline_name = std::string("Baseline/") + thread + "/real_time";
    if (!reporter.Has(road_name) || !reporter.Has(baseline_name)) continue;
    const double road_ns = reporter.RealNs(road_name);
    const double baseline_ns = reporter.RealNs(baseline_name);
    std::printf("%-24s road %7.1f ns, baseline %7.1f ns: road/baseline = %.2f (goal <= 1.30)\n",
                thread, road_ns, baseline_ns, road_ns / baseline_ns);
  }

  scope.clear();  // the model closes its connection while the interpreter lives
  benchmark::Shutdown();
  return 0;
}
