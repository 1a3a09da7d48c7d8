// The entry point of _quarnet: the version gate, then the module, which only
// the main interpreter may import, filled area by area. A failed
// registration becomes ImportError.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "main_interpreter.hpp"

namespace {

void pybind11_init__quarnet(pybind11::module_& m) {
  // The modules the registration uses, imported before anything is
  // registered: an import runs Python code, which may pass the interpreter
  // lock to a thread that forks, and a child must not inherit a module half
  // registered. Later imports of them only look them up.
  pybind11::module_::import("atexit");
  pybind11::module_::import("os");
  init_values(m);
  init_navigation_model(m);
  m.attr("__version__") = "VERSION_INFO";
}

}  // namespace

PYBIND11_PLUGIN_IMPL(_quarnet) {
  PYBIND11_CHECK_PYTHON_VERSION
  return quarnet::CreateInMainInterpreter<pybind11_init__quarnet>("_quarnet");
}
