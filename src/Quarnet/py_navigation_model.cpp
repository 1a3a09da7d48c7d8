#include "py_navigation_model.hpp"

// Callbacks are turned away first, while the interpreter lock is held, so a
// callback waiting for the lock finds the model detached once it gets it.
// Those already inside are then waited for without the lock, which they may
// need to finish.
PyNavigationModel::~PyNavigationModel() {
  ShutAccessors();
  if (PyGILState_Check() != 0 && Py_IsFinalizing() == 0) {
    const pybind11::gil_scoped_release unlocked;
    DrainAccessors();
  } else {
    DrainAccessors();
  }
}
