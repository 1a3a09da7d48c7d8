// The entry point of _quarnet. PYBIND11_MODULE refuses an interpreter other
// than the one the module was built for, and turns a failed registration into
// ImportError.
#include <pybind11/pybind11.h>

#include "bindings.hpp"

PYBIND11_MODULE(_quarnet, m) {
  init_values(m);
  init_navigation_model(m);
  m.attr("__version__") = "VERSION_INFO";
}
