// Extension modules that only the main interpreter may import.
//
// A subinterpreter that shares the main interpreter's lock could otherwise
// import them, and its callbacks would then take the lock for the wrong
// interpreter; pybind11's shared state, too, would belong to whichever
// interpreter came first. So the init function refuses any other interpreter
// before pybind11 is touched, and it runs again for every interpreter that
// imports the module (instead of the interpreter handing out a copy of the
// first module's attributes), so that each import meets the check. In the
// main interpreter the module is filled once, however many threads ask.
#pragma once

#include <pthread.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>

#include "interpreter_lock.hpp"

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

// One fill at a time of one module. CPython may run a module's init function
// on several threads at once: an isolated subinterpreter's try runs it in
// the main interpreter, beside the main interpreter's own import. A fill runs
// Python code (imports), which passes the interpreter lock on, so the lock
// alone does not keep a second fill out. The mutex is held across the fill
// and is waited for without the interpreter lock, as the module's other
// waits are (so that the interpreter's end meets it too). It is recursive: a
// fill that comes back to its own module on the same thread fails as a
// second registration instead of waiting for itself.
template <void (*Fill)(pybind11::module_&)>
class StartUpLock {
 public:
  // Holds the fill for the calling thread; call with the interpreter lock.
  static std::unique_lock<std::recursive_mutex> Take() {
    std::recursive_mutex& mutex = state().mutex;
    std::unique_lock<std::recursive_mutex> lock(mutex, std::try_to_lock);
    if (!lock) UnlockedWaits::Run([&lock] { lock.lock(); });
    return lock;
  }

 private:
  struct State {
    State() { pthread_atfork(nullptr, nullptr, AfterForkInChild); }
    std::recursive_mutex mutex;
  };
  static State& state() { return NeverDestroyed<State>(); }
  // A child made by fork has only the thread that forked: a fill under way
  // on another thread, and any thread waiting for it, are gone with their
  // hold on the mutex, so the child gets a free one (the old one is left
  // as it is: it may count waiters that no longer exist).
  static void AfterForkInChild() { std::construct_at(&state().mutex); }
};

// The body of a module's init function, after the version gate: the module
// `name`, created through pybind11 and filled by `Fill` once, whose failures
// become ImportError (the next import tries again). Every later init in the
// main interpreter gets the same module, with a new reference: a try from an
// isolated subinterpreter (which CPython then refuses), or an import once the
// module has left sys.modules; its classes cannot be registered twice.
template <void (*Fill)(pybind11::module_&)>
PyObject* CreateInMainInterpreter(const char* name) {
  if (!InMainInterpreter(name)) return nullptr;
  PYBIND11_ENSURE_INTERNALS_READY
  const StartUpThreadStateForgotten forgotten;
  const std::unique_lock<std::recursive_mutex> filling = StartUpLock<Fill>::Take();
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
