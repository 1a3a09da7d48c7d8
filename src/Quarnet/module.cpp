// The entry point of _quarnet: the version gate, then the module, which only
// the main interpreter may import, filled area by area. A failed
// registration becomes ImportError.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "main_interpreter.hpp"

namespace {

void pybind11_init__quarnet(pybind11::module_& m) {
  init_values(m);
  init_navigation_model(m);
  m.attr("__version__") = "VERSION_INFO";
}

}  // namespace

PYBIND11_PLUGIN_IMPL(_quarnet) {
  PYBIND11_CHECK_PYTHON_VERSION
  return quarnet::CreateInMainInterpreter<pybind11_init__quarnet>("_quarnet");
}
