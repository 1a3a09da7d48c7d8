/*
 * Counts the passes held and keeps a closed flag in one atomic word, so entering and testing the
 * flag are a single step. After shut(), new passes are refused. drain() then waits until the
 * passes held by other threads have left.
 */
#include "navigation/client_gate.hpp"

namespace Vexo::Hovrix::Navigation3D {
namespace {
// The innermost pass this thread holds, so close() knows its own.
thread_local const ClientGate::Pass* t_innermost = nullptr;
}  // namespace

ClientGate::Pass::Pass(const ClientGate& gate) noexcept
    : m_gate(gate),
      m_entered((gate.m_state.fetch_add(1, std::memory_order_acquire) & kClosed) == 0),
      m_outer(t_innermost) {
  // A refused pass was counted too, so it gives its count back, which may wake drain().
  if (!m_entered) {
    gate.leave();
    return;
  }
  t_innermost = this;
}

ClientGate::Pass::~Pass() {
  if (!m_entered) return;
  t_innermost = m_outer;
  m_gate.leave();
}

void ClientGate::leave() const noexcept {
  const std::uint64_t before = m_state.fetch_sub(1, std::memory_order_acq_rel);
  if ((before & kClosed) != 0) {
    // Taking the mutex orders this wake-up after close() has started waiting.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_left.notify_all();
  }
}

void ClientGate::shut() noexcept { m_state.fetch_or(kClosed, std::memory_order_acq_rel); }

void ClientGate::drain() noexcept {
  // This thread's own passes cannot end while it waits: with two held here, the wait ends at a
  // count of 2, not 0.
  std::uint64_t own = 0;
  for (const Pass* p = t_innermost; p != nullptr; p = p->m_outer) {
    if (&p->m_gate == this) ++own;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_left.wait(lock, [&] { return m_state.load(std::memory_order_acquire) == (kClosed | own); });
}

bool ClientGate::closed() const noexcept {
  return (m_state.load(std::memory_order_acquire) & kClosed) != 0;
}

}  // namespace Vexo::Hovrix::Navigation3D
