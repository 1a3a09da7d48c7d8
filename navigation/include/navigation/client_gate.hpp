// The gate between library callbacks and the model they reach.
//
// Callbacks pass through the gate (two atomic operations) for as long as they
// are inside the model. A model that is being destroyed closes the gate first
// thing: later callbacks are turned away without touching it, and close()
// waits until the callbacks already inside have left. A callback that closes
// the gate of its own model (the model destroys itself from an accessor) is
// not waited for. Safe on any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Vexo::Hovrix::Navigation3D {

class ClientGate {
 public:
  // Holds the gate open for one call; false when the gate was closed.
  class Pass {
   public:
    explicit Pass(const ClientGate& gate) noexcept;
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    explicit operator bool() const noexcept { return m_entered; }

   private:
    friend class ClientGate;
    const ClientGate& m_gate;
    const bool m_entered;
    const Pass* const m_outer;  // the pass this thread held before, if any
  };

  ClientGate() = default;
  ClientGate(const ClientGate&) = delete;
  ClientGate& operator=(const ClientGate&) = delete;

  // Turns later passes away and waits until the passes of other threads have
  // ended: shut() and then drain(). Idempotent.
  void close() noexcept {
    shut();
    drain();
  }
  // Turns later passes away.
  void shut() noexcept;
  // Waits until the passes of other threads have ended; call after shut().
  void drain() noexcept;
  bool closed() const noexcept;

 private:
  static constexpr std::uint64_t kClosed = std::uint64_t{1} << 63;

  void leave() const noexcept;

  mutable std::atomic<std::uint64_t> m_state{0};  // kClosed | passes inside
  mutable std::mutex m_mutex;                     // only for close() to wait on
  mutable std::condition_variable m_left;
};

}  // namespace Vexo::Hovrix::Navigation3D
