// The client gate: on its own, a shut gate turning passes away and claims
// that belong to the innermost pass's gate alone; between two models, one
// destroyed from inside the other's accessor waiting for its own callbacks.
#include "navigation/client_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model_fixture.hpp"
#include "records.hpp"

namespace {

namespace standin = zelvit_standin;
using quarnet_test::record;
using quarnet_test::TestModel;
using Vexo::Hovrix::Navigation3D::ClientGate;

// Far longer than any wait here takes, even under the sanitizers.
constexpr std::chrono::seconds kBound{10};

TEST(client_gate_test, a_shut_gate_refuses_a_pass_and_keeps_the_one_held) {
  ClientGate gate;
  const ClientGate::Pass held(gate);
  EXPECT_TRUE(held);
  EXPECT_TRUE(gate.shut());
  EXPECT_FALSE(gate.shut()) << "true the first time only";
  EXPECT_TRUE(gate.closed());
  EXPECT_TRUE(held) << "a pass taken before the gate shut is still held";
  {
    const ClientGate::Pass refused(gate);
    EXPECT_FALSE(refused);
    EXPECT_EQ(gate.PassesOfThisThread(), 1u) << "only the one held";
  }
  EXPECT_EQ(gate.PassesOfThisThread(), 1u);
  EXPECT_TRUE(gate.ClaimInnermostPass()) << "the held pass is still the innermost";
}

// Passes nested on one thread, through gates A and B and one already shut:
// a claim is the innermost pass's, of its gate only, once; a refused pass is
// no pass; each gate counts only its own passes.
TEST(client_gate_test, a_claim_is_the_innermost_pass_of_its_own_gate) {
  enum Gate { A, B, Shut };
  const char* const names[] = {"A", "B", "Shut"};
  struct Claim {
    Gate gate;
    bool claimed;
  };
  const struct {
    const char* name;
    std::vector<Gate> passes;   // taken in this order, outermost first
    std::size_t own[3];         // PassesOfThisThread of A, B and Shut inside them all
    std::vector<Claim> inside;  // made inside the innermost, in order
    std::vector<Claim> after;   // made once the innermost has ended
  } cases[] = {
      {"no pass", {}, {0, 0, 0}, {{A, false}, {B, false}}, {}},
      {"A's", {A}, {1, 0, 0}, {{B, false}, {A, true}, {A, false}}, {}},
      {"B's inside A's", {A, B}, {1, 1, 0}, {{A, false}, {B, true}, {B, false}}, {{A, true}}},
      {"A's inside B's inside A's",
       {A, B, A},
       {2, 1, 0},
       {{B, false}, {A, true}},
       {{A, false}, {B, true}}},
      {"a refused pass inside A's", {A, Shut}, {1, 0, 0}, {{Shut, false}, {A, true}}, {{A, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientGate gates[3];
    gates[Shut].shut();
    std::vector<std::unique_ptr<ClientGate::Pass>> held;
    for (const Gate g : c.passes) held.push_back(std::make_unique<ClientGate::Pass>(gates[g]));
    for (const Gate g : {A, B, Shut}) {
      EXPECT_EQ(gates[g].PassesOfThisThread(), c.own[g]) << "passes of " << names[g];
    }
    for (const Claim& claim : c.inside) {
      EXPECT_EQ(gates[claim.gate].ClaimInnermostPass(), claim.claimed)
          << "claim of " << names[claim.gate];
    }
    if (!held.empty()) held.pop_back();
    for (const Claim& claim : c.after) {
      EXPECT_EQ(gates[claim.gate].ClaimInnermostPass(), claim.claimed)
          << "claim of " << names[claim.gate] << " after";
    }
    while (!held.empty()) held.pop_back();  // innermost first
  }
}

// A model whose getter holds its callback inside until released, and which
// shows the two halves of its detach.
class Holding : public TestModel {
 public:
  explicit Holding(std::atomic<bool>& left) : m_left(left) {}
  ~Holding() override { Detach(); }
  using CNavigation3D::DrainAccessors;
  using CNavigation3D::ShutAccessors;

  bool WaitInside() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_signal.wait_for(lock, kBound, [this] { return m_inside; });
  }
  void Release() {
    const std::lock_guard<std::mutex> lock(m_lock);
    m_released = true;
    m_signal.notify_all();
  }

  long GetViewFOV(double& fov) const override {
    std::unique_lock<std::mutex> lock(m_lock);
    m_inside = true;
    m_signal.notify_all();
    const bool released = m_signal.wait_for(lock, kBound, [this] { return m_released; });
    fov = 1.0;
    m_left = true;
    return released ? 0 : quarnet_test::kNotImplemented;
  }

 private:
  std::atomic<bool>& m_left;  // outlives the model: read once it is gone
  mutable std::mutex m_lock;
  mutable std::condition_variable m_signal;
  mutable bool m_inside = false;
  bool m_released = false;
};

class client_gate_model_test : public testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
  void TearDown() override { standin::reset(); }
};

// The destroying thread holds a pass of the outer model's gate, which is not
// the held model's: it must not count as one of the references the held
// model's drain may ignore.
TEST_F(client_gate_model_test,
       a_model_destroyed_in_another_models_accessor_waits_for_its_callback) {
  std::atomic<bool> left{false};
  auto held = std::make_unique<Holding>(left);
  held->PutProfileHint("held");
  held->EnableNavigation(true);
  const unsigned long long held_handle = quarnet_test::only_handle();
  TestModel outer;
  outer.PutProfileHint("outer");
  outer.EnableNavigation(true);
  const unsigned long long outer_handle = standin::connections().back().handle;

  long held_result = -1;
  std::thread library([&] {
    zelvit::value v = record(zelvit::auto_type);
    held_result = standin::call_getter(held_handle, "view.fov", v);
  });
  EXPECT_TRUE(held->WaitInside());
  bool idle_with_a_callback_inside = true;
  bool left_when_destroyed = false;
  outer.result = [&] {
    held->ShutAccessors();
    idle_with_a_callback_inside =
        held->DrainAccessors(std::chrono::steady_clock::time_point::min());
    held->Release();
    held.reset();
    left_when_destroyed = left.load();
    return 0L;
  };
  EXPECT_EQ(standin::call_setter(outer_handle, "events.keyPress", zelvit::value(1L)), 0);
  library.join();

  EXPECT_FALSE(idle_with_a_callback_inside) << "the held model's drain saw no callback inside it";
  EXPECT_TRUE(left_when_destroyed) << "the held model went while its callback was inside it";
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(held_result, 0);
}

}  // namespace
