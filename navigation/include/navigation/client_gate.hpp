// The gate between library callbacks and the model they reach.
//
// A pass costs a load and two thread-local writes: no atomic read-modify-write
// on the callback's road. A model that is being destroyed shuts the gate, and
// later passes are turned away; waiting for the callbacks already inside is
// the implementation object's part (it knows the references they hold). Each
// thread keeps the list of its own passes, so that a model destroyed from
// inside one of its own accessors does not wait for itself. Safe on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <stdexcept>

namespace Vexo::Hovrix::Navigation3D {

// Thrown from inside a model by a call that finds the model detached after
// its callback passed the gate (the callback waited, for a lock, while the
// model detached itself). The callback answers it as a shut gate: quietly,
// with the no-model result.
class model_detached : public std::runtime_error {
 public:
  model_detached() : std::runtime_error("The navigation model is detached from the library.") {}
};

class ClientGate {
 public:
  // Holds the gate for one call; false when the gate was shut.
  class Pass {
   public:
    explicit Pass(const ClientGate& gate) noexcept
        : m_gate(gate), m_entered(!gate.closed()), m_outer(innermost()) {
      if (m_entered) innermost() = this;
    }
    ~Pass() {
      if (m_entered) innermost() = m_outer;
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    explicit operator bool() const noexcept { return m_entered; }

   private:
    friend class ClientGate;
    // The innermost pass this thread holds.
    static const Pass*& innermost() noexcept {
      thread_local const Pass* pass = nullptr;
      return pass;
    }

    const ClientGate& m_gate;
    const bool m_entered;
    const Pass* const m_outer;       // the pass this thread held before, if any
    mutable bool m_claimed = false;  // see ClaimInnermostPass
  };

  ClientGate() = default;
  ClientGate(const ClientGate&) = delete;
  ClientGate& operator=(const ClientGate&) = delete;

  // Turns later passes away; true the first time.
  bool shut() noexcept { return !m_shut.exchange(true, std::memory_order_seq_cst); }
  bool closed() const noexcept { return m_shut.load(std::memory_order_acquire); }

  // Whether the calling thread's innermost pass is one of this gate's that
  // nothing has claimed yet; claims it. What the pass reaches first can so
  // tell that it runs for the library's callback, and not for a call that
  // something made from inside it.
  bool ClaimInnermostPass() const noexcept {
    const Pass* const pass = Pass::innermost();
    if (pass == nullptr || &pass->m_gate != this || pass->m_claimed) return false;
    pass->m_claimed = true;
    return true;
  }

  // How many passes of this gate the calling thread holds.
  std::size_t PassesOfThisThread() const noexcept {
    std::size_t own = 0;
    for (const Pass* p = Pass::innermost(); p != nullptr; p = p->m_outer) {
      if (&p->m_gate == this) ++own;
    }
    return own;
  }

 private:
  std::atomic<bool> m_shut{false};
};

}  // namespace Vexo::Hovrix::Navigation3D
