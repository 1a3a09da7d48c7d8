// Extension modules that only the main interpreter may import.
//
// A subinterpreter that shares the main interpreter's lock could otherwise
// import them, and its callbacks would then take the lock for the wrong
// interpreter; pybind11's shared state, too, would belong to whichever
// interpreter came first. So the init function refuses any other interpreter
// before pybind11 is touched, and it runs again for every interpreter that
// imports the module (instead of the interpreter handing out a copy of the
// first module's attributes), so that each import meets the check.
#pragma once

#include <pybind11/pybind11.h>

namespace quarnet {

// In any interpreter but the main one: false, with ImportError set.
inline bool InMainInterpreter(const char* name) {
  if (PyInterpreterState_Get() == PyInterpreterState_Main()) return true;
  PyErr_Format(PyExc_ImportError, "The module %s can only be imported by the main interpreter.",
               name);
  return false;
}

// pybind11 keeps the thread state that made its internals as this thread's
// own, for its later lock requests. An isolated subinterpreter's import runs
// our init in the main interpreter on a temporary thread state, which it
// deletes once it has refused the module: a lock taken later on this thread
// with the kept one would use a deleted thread state. So start-up leaves no
// thread state kept; pybind11 then falls back to the thread's own.
struct StartUpThreadStateForgotten {
  StartUpThreadStateForgotten() = default;
  StartUpThreadStateForgotten(const StartUpThreadStateForgotten&) = delete;
  StartUpThreadStateForgotten& operator=(const StartUpThreadStateForgotten&) = delete;
  ~StartUpThreadStateForgotten() {
    PYBIND11_TLS_DELETE_VALUE(pybind11::detail::get_internals().tstate);
  }
};

// The body of a module's init function, after the version gate: the module
// `name`, created through pybind11 and filled by `Fill`, whose failures
// become ImportError. A later import in the main interpreter (once the module
// has left sys.modules) gets the same module again: its classes cannot be
// registered twice.
template <void (*Fill)(pybind11::module_&)>
PyObject* CreateInMainInterpreter(const char* name) {
  if (!InMainInterpreter(name)) return nullptr;
  PYBIND11_ENSURE_INTERNALS_READY
  const StartUpThreadStateForgotten forgotten;
  static pybind11::module_::module_def definition;
  static pybind11::handle made;  // one reference kept until the process ends
  if (made) return made.inc_ref().ptr();
  auto m = pybind11::module_::create_extension_module(name, nullptr, &definition);
  definition.m_size = 0;  // run this again for each interpreter that imports it
  try {
    Fill(m);
    made = m.inc_ref();
    return m.ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
}

}  // namespace quarnet
