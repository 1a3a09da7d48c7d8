// What the benchmark programs share: a lean C++ model, the stand-in's row of
// a connection, an idle thread, and a console reporter that keeps every run
// so a program can print its ratios after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "navigation/errors.hpp"
#include "navigation/navigation3d.hpp"
#include "zelvit_standin/control.hpp"

namespace quarnet_bench {

inline constexpr zelvit::matrix kCamera = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};

// A model that answers the camera matrix and nothing else: no lock, no log,
// so a read costs the road and 16 stores.
class MatrixModel final : public Vexo::Hovrix::Navigation3D::CNavigation3D {
 public:
  MatrixModel() : CNavigation3D(false, false) {}
  ~MatrixModel() override { DetachAccessors(); }
  MatrixModel(const MatrixModel&) = delete;
  MatrixModel& operator=(const MatrixModel&) = delete;

  // Connects under the profile "bench".
  void Connect() {
    PutProfileHint("bench");
    EnableNavigation(true);
  }

 protected:
  long GetCameraMatrix(zelvit::matrix& m) const override {
    m = kCamera;
    return 0;
  }

  // clang-format off
  long GetPointerPosition(zelvit::point&) const override       { return kNone; }
  long GetViewExtents(zelvit::box&) const override             { return kNone; }
  long GetViewFOV(double&) const override                      { return kNone; }
  long GetViewFrustum(zelvit::frustum&) const override         { return kNone; }
  long GetIsViewPerspective(unsigned int&) const override      { return kNone; }
  long SetCameraMatrix(const zelvit::matrix&) override         { return kNone; }
  long SetViewExtents(const zelvit::box&) override             { return kNone; }
  long SetViewFOV(double) override                             { return kNone; }
  long SetViewFrustum(const zelvit::frustum&) override         { return kNone; }
  long GetModelExtents(zelvit::box&) const override            { return kNone; }
  long GetSelectionExtents(zelvit::box&) const override        { return kNone; }
  long GetSelectionTransform(zelvit::matrix&) const override   { return kNone; }
  long GetIsSelectionEmpty(unsigned int&) const override       { return kNone; }
  long SetSelectionTransform(const zelvit::matrix&) override   { return kNone; }
  long GetPivotPosition(zelvit::point&) const override         { return kNone; }
  long IsUserPivot(unsigned int&) const override               { return kNone; }
  long SetPivotPosition(const zelvit::point&) override         { return kNone; }
  long GetPivotVisible(unsigned int&) const override           { return kNone; }
  long SetPivotVisible(bool) override                          { return kNone; }
  long GetHitLookAt(zelvit::point&) const override             { return kNone; }
  long SetHitAperture(double) override                         { return kNone; }
  long SetHitDirection(const zelvit::vector&) override         { return kNone; }
  long SetHitLookFrom(const zelvit::point&) override           { return kNone; }
  long SetHitSelectionOnly(bool) override                      { return kNone; }
  long SetActiveCommand(std::string) override                  { return kNone; }
  // clang-format on

 private:
  static constexpr long kNone = zelvit::to_result_code(zelvit::zelvit_errc::not_implemented);
};

// The row `name` of a connection, as the library keeps it once it has found it.
inline zelvit_standin::Row RowOf(const zelvit_standin::Connection& connection,
                                 const std::string& name) {
  for (const zelvit_standin::Row& row : connection.rows) {
    if (row.name == name) return row;
  }
  throw std::runtime_error("the connection has no row " + name);
}

// The row `name` of the connection opened last.
inline zelvit_standin::Row NewestRow(const std::string& name) {
  const std::vector<zelvit_standin::Connection> open = zelvit_standin::connections();
  if (open.empty()) throw std::runtime_error("no connection is open");
  return RowOf(open.back(), name);
}

// A fresh untyped record, as the library hands one to a getter.
inline zelvit::value UntypedRecord() {
  zelvit::value v(0L);
  v.tag = zelvit::auto_type;
  return v;
}

// A thread that sleeps until destroyed, as an application's driver thread
// does: with a second thread alive the runtime cannot skip its atomics.
class IdleThread {
 public:
  IdleThread() : m_thread([this] { Sleep(); }) {}
  ~IdleThread() {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
  }
  IdleThread(const IdleThread&) = delete;
  IdleThread& operator=(const IdleThread&) = delete;

 private:
  void Sleep() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [this] { return m_stop; });
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;  // last: starts once the members it waits on exist
};

// The console table (without colours, so it reads the same in a log), plus
// every run kept by name for the summary. With --benchmark_repetitions the
// median stands for the benchmark.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration) {
        m_runs.insert_or_assign(run.run_name.str(), run);
      } else if (run.aggregate_name == "median") {
        m_medians.insert_or_assign(run.run_name.str(), run);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The run of `name` (the benchmark's name as registered, with its
  // arguments, e.g. "Road" or "Calls/100/real_time").
  const Run& Find(const std::string& name) const {
    if (const auto median = m_medians.find(name); median != m_medians.end()) return median->second;
    if (const auto run = m_runs.find(name); run != m_runs.end()) return run->second;
    throw std::runtime_error("no run named " + name);
  }
  bool Has(const std::string& name) const {
    return m_medians.count(name) != 0 || m_runs.count(name) != 0;
  }

  // Wall time and CPU time per iteration, in nanoseconds.
  double RealNs(const std::string& name) const { return Nanoseconds(Find(name), true); }
  double CpuNs(const std::string& name) const { return Nanoseconds(Find(name), false); }
  double Counter(const std::string& name, const std::string& counter) const {
    return Find(name).counters.at(counter).value;
  }

 private:
  static double Nanoseconds(const Run& run, bool real) {
    const double time = real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    return time / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
  }

  std::map<std::string, Run> m_runs;
  std::map<std::string, Run> m_medians;
};

}  // namespace quarnet_bench
