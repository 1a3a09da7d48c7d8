// Taking and letting go of the interpreter lock on any thread, also while the
// interpreter ends.
//
// Once the interpreter is finalizing, it ends every thread but its own that
// asks for the lock: the thread unwinds from inside that request, without an
// exception object of the C++ runtime, through every frame above it. So a
// frame that holds Python objects leaves them and the lock alone on that
// unwind (InterpreterLock::Abandon), and a thread that lets go of the lock to
// wait (UnlockedWaits::Run) asks for it again only while that is safe:
// the module's exit handler waits a bounded time for such threads to come
// back; one that comes back later stays parked without the lock until the
// process ends. Each module that includes this has its own record of them.
#pragma once

#include <pthread.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>

namespace quarnet {

// How long the exit waits for hooks that run, and for threads that let go of
// the lock to wait, before it lets the interpreter end.
inline constexpr std::chrono::seconds kExitWait{1};

// Inside a catch (...): whether the unwind is a thread being ended (the
// interpreter's end, a cancellation) rather than an exception. It has to go on.
inline bool ThreadIsBeingEnded() noexcept { return !std::current_exception(); }

// The one `T` of the calling template, never destroyed: a thread parked or
// waiting as the process ends may still hold on to it.
template <class T>
T& NeverDestroyed() {
  union Storage {
    Storage() : value() {}
    ~Storage() {}
    T value;
  };
  static Storage storage;
  return storage.value;
}

// The interpreter lock for one scope, on any thread; a thread without an
// interpreter thread state gets one for that scope.
class InterpreterLock {
 public:
  InterpreterLock() : m_state(PyGILState_Ensure()) {}
  ~InterpreterLock() {
    if (m_held) PyGILState_Release(m_state);
  }
  InterpreterLock(const InterpreterLock&) = delete;
  InterpreterLock& operator=(const InterpreterLock&) = delete;

  // The interpreter ends this thread: the lock is no longer ours to give back.
  void Abandon() noexcept { m_held = false; }

 private:
  const PyGILState_STATE m_state;
  bool m_held = true;
};

// The threads of this module that let go of the lock to wait, and where
// they stand with the interpreter's end.
class UnlockedWaits {
 public:
  // Runs `wait` without the interpreter lock, which the caller holds, and
  // takes the lock back after. Once the exit handler has begun, a thread
  // other than the handler's does not come back: it stays here, without the
  // lock, for good (the interpreter would end it inside `wait`'s caller,
  // which may be a destructor).
  // An exception from `wait` comes back with the lock, the same way.
  template <class Wait>
  static void Run(Wait&& wait) {
    State& s = state();
    const bool returns = s.Leave();
    PyThreadState* const thread = PyEval_SaveThread();
    try {
      wait();
    } catch (...) {
      if (!ThreadIsBeingEnded()) Return(s, returns, thread);
      if (returns) s.Gone();
      throw;
    }
    Return(s, returns, thread);
  }

  // For the module's exit handler, called without the lock: from now on no
  // thread but this one leaves; waits until `deadline` for those away to
  // come back (and for `settled` to hold, which it asks meanwhile); those
  // still away then stay away. True when all came back and `settled` held.
  template <class Settled>
  static bool SettleAtExit(std::chrono::steady_clock::time_point deadline, Settled settled) {
    State& s = state();
    s.BeginExit();
    bool all = false;
    for (int round = 0;; ++round) {
      all = s.NoneAway() && settled();
      if (all || std::chrono::steady_clock::now() >= deadline) break;
      if (round < 64) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    s.EndExit();
    return all;
  }

 private:
  struct State {
    enum class Phase { open, exiting, ended };

    State() { pthread_atfork(LockForFork, UnlockForFork, ForgetAfterFork); }

    // False when the thread must not come back.
    bool Leave() {
      const std::lock_guard<std::mutex> lock(mutex);
      if (phase != Phase::open && std::this_thread::get_id() != exiting_thread) return false;
      ++away;
      return true;
    }
    void Gone() {
      const std::lock_guard<std::mutex> lock(mutex);
      --away;
    }
    bool MayReturn() {
      const std::lock_guard<std::mutex> lock(mutex);
      --away;
      if (phase == Phase::ended && std::this_thread::get_id() != exiting_thread) return false;
      ++returning;
      return true;
    }
    void Returned() {
      const std::lock_guard<std::mutex> lock(mutex);
      --returning;
      changed.notify_all();
    }
    bool NoneAway() {
      const std::lock_guard<std::mutex> lock(mutex);
      return away == 0;
    }
    void BeginExit() {
      const std::lock_guard<std::mutex> lock(mutex);
      phase = Phase::exiting;
      exiting_thread = std::this_thread::get_id();
    }
    // Those on their way back have the lock behind them before it ends.
    void EndExit() {
      std::unique_lock<std::mutex> lock(mutex);
      phase = Phase::ended;
      changed.wait(lock, [this] { return returning == 0; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::open;
    std::thread::id exiting_thread;
    std::size_t away = 0;       // without the lock, in Run
    std::size_t returning = 0;  // asking for it back
  };

  static State& state() { return NeverDestroyed<State>(); }

  // A child made by fork has only the thread that forked: the others' counts
  // go, and the mutex is held across the fork so that the child finds it free.
  static void LockForFork() { state().mutex.lock(); }
  static void UnlockForFork() { state().mutex.unlock(); }
  static void ForgetAfterFork() {
    State& s = state();
    s.away = 0;
    s.returning = 0;
    s.mutex.unlock();
  }

  static void Return(State& s, bool returns, PyThreadState* thread) {
    if (!returns || !s.MayReturn()) Park();
    PyEval_RestoreThread(thread);
    s.Returned();
  }

  [[noreturn]] static void Park() noexcept {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
};

}  // namespace quarnet
