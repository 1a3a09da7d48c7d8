#include "py_navigation_model.hpp"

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
// need to finish.
PyNavigationModel::~PyNavigationModel() {
  ShutAccessors();
  if (m_previousLive != nullptr) {
    m_previousLive->m_nextLive = m_nextLive;
  } else {
    s_firstLive = m_nextLive;
  }
  if (m_nextLive != nullptr) m_nextLive->m_previousLive = m_previousLive;
  if (PyGILState_Check() != 0 && Py_IsFinalizing() == 0) {
    const py::gil_scoped_release unlocked;
    DrainAccessors();
  } else {
    DrainAccessors();
  }
}

// The callbacks that come later meet shut gates and get the no-model result
// without a message, for as long as the library keeps calling. A reference
// keeps each model alive while the lock is let go: a hook that runs meanwhile
// may drop the last other one.
void PyNavigationModel::DetachAllAtExit() {
  s_interpreterEnding = true;
  // Room for all first, so that no model is shut and then left undrained.
  std::size_t count = 0;
  for (const PyNavigationModel* m = s_firstLive; m != nullptr; m = m->m_nextLive) ++count;
  std::vector<std::pair<PyNavigationModel*, py::object>> models;
  models.reserve(count);
  for (PyNavigationModel* m = s_firstLive; m != nullptr; m = m->m_nextLive) {
    m->ShutAccessors(LateCallbacks::quiet);
    models.emplace_back(
        m, py::cast(static_cast<NavigationModel*>(m), py::return_value_policy::reference));
  }
  const py::gil_scoped_release unlocked;
  for (const auto& model : models) model.first->DrainAccessors();
}
