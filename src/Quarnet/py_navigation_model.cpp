#include "py_navigation_model.hpp"

#include <chrono>
#include <utility>
#include <vector>

namespace py = pybind11;

PyNavigationModel::PyNavigationModel(bool flag, int options)
    : NavigationModel(flag, options), m_nextLive(s_firstLive) {
  if (m_nextLive != nullptr) m_nextLive->m_previousLive = this;
  s_firstLive = this;
  if (s_interpreterEnding) ShutAccessors(LateCallbacks::quiet);
}

// Callbacks are turned away first, while the interpreter lock is held, so a
// callback waiting for the lock finds the model detached once it gets it.
// Those already inside are then waited for without the lock, which they may
// need to finish; only then, since letting go of the lock is a hazard once
// the interpreter may be ending (see UnlockedWaits), and is needed only then.
PyNavigationModel::~PyNavigationModel() {
  ShutAccessors();
  if (m_previousLive != nullptr) {
    m_previousLive->m_nextLive = m_nextLive;
  } else {
    s_firstLive = m_nextLive;
  }
  if (m_nextLive != nullptr) m_nextLive->m_previousLive = m_previousLive;
  if (DrainAccessors({})) return;
  if (PyGILState_Check() != 0) {
    quarnet::UnlockedWaits::Run([this] { DrainAccessors(); });
  } else {
    DrainAccessors();
  }
}

py::handle PyNavigationModel::PythonObject() const {
  if (m_self == nullptr) {
    m_self = py::detail::get_object_handle(static_cast<const NavigationModel*>(this),
                                           py::detail::get_type_info(typeid(NavigationModel)))
                 .ptr();
  }
  return m_self;
}

// The callbacks that come later meet shut gates and get the no-model result
// without a message, for as long as the library keeps calling. A reference
// keeps each model alive while the lock is let go (a hook that runs
// meanwhile may drop the last other one); a model that Python is already
// freeing gets none, and is not waited for here: its destructor, on the
// thread that frees it, waits as one of the threads away from the lock.
void PyNavigationModel::DetachAllAtExit() {
  s_interpreterEnding = true;
  // Room for all first, so that no model is shut and then left unaccounted.
  std::size_t count = 0;
  for (const PyNavigationModel* m = s_firstLive; m != nullptr; m = m->m_nextLive) ++count;
  struct Waited {
    PyNavigationModel* model;
    py::object reference;
    bool drained;
  };
  std::vector<Waited> waited;
  waited.reserve(count);
  for (PyNavigationModel* m = s_firstLive; m != nullptr; m = m->m_nextLive) {
    m->ShutAccessors(LateCallbacks::quiet);
    const py::handle self = m->PythonObject();
    if (self && Py_REFCNT(self.ptr()) > 0) {
      waited.push_back({m, py::reinterpret_borrow<py::object>(self), false});
    }
  }
  {
    const py::gil_scoped_release unlocked;
    quarnet::UnlockedWaits::SettleAtExit(std::chrono::steady_clock::now() + quarnet::kExitWait,
                                         [&waited] {
                                           bool all = true;
                                           for (Waited& w : waited) {
                                             if (!w.drained)
                                               w.drained = w.model->DrainAccessors({});
                                             all = all && w.drained;
                                           }
                                           return all;
                                         });
  }
  // A hook still runs in these: they stay until the process ends.
  for (Waited& w : waited) {
    if (!w.drained) w.reference.release();
  }
}

void PyNavigationModel::AfterForkInChild() {
  for (PyNavigationModel* m = s_firstLive; m != nullptr; m = m->m_nextLive) {
    m->ForgetVanishedCallbacks();
  }
}
