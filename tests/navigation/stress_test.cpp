// Load: 16 threads make callbacks on several models at once while other
// threads create, enable, disable, re-profile and destroy models; the cookies
// of destroyed models keep arriving. Bounded by time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <thread>

#include "model_fixture.hpp"
#include "navigation/connection.hpp"
#include "records.hpp"

namespace {

namespace standin = zelvit_standin;
using quarnet_test::record;
using Vexo::Hovrix::Navigation3D::CZelvitInterface;
using zelvit::value;
using zelvit::value_payload;
using Clock = std::chrono::steady_clock;

// Lives outside the models, so the count survives them and can be checked after all threads have
// ended.
std::atomic<long> g_reached_dead{0};

// Counts every accessor that runs after its model began to go.
class StressModel : public quarnet_test::TestModel {
 public:
  StressModel() {
    logging = false;
    result = [this] {
      // Compares with a distinctive pattern instead of testing for zero, so memory that was reused
      // after the destructor is likely to be caught as well.
      if (m_alive.load() != kAlive) ++g_reached_dead;
      return 0L;
    };
  }
  ~StressModel() override {
    // Detach has to come before the mark. A callback still running while Detach works is
    // legitimate and finds kAlive; one that runs after Detach has returned finds 0 and is counted.
    // In the other order legitimate calls would be counted too.
    Detach();
    m_alive = 0;
  }

 private:
  static constexpr unsigned kAlive = 0xA11FE;
  std::atomic<unsigned> m_alive{kAlive};
};

// The cookies the callers draw from: of live models, and of destroyed ones.
class CookieBoard {
 public:
  // Keeps the 32 newest cookies. Nothing is removed when a model dies, which is how dead cookies
  // stay in play.
  void Add(unsigned long long cookie) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_cookies.push_back(cookie);
    if (m_cookies.size() > 32) m_cookies.pop_front();
  }
  // Gives 0 until the first model has been added, and the callers pass that on like any other
  // cookie. The generator belongs to the calling thread, so the lock protects only the deque.
  unsigned long long Draw(std::minstd_rand& random) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_cookies.empty() ? 0 : m_cookies[random() % m_cookies.size()];
  }

 private:
  std::mutex m_mutex;
  std::deque<unsigned long long> m_cookies;
};

const value kPoint = record(zelvit::point_type, &value_payload::as_point, zelvit::point{1, 2, 3});
const value kTwo(2L);
const std::string kFit = "fit";

// One callback with its input; the diagnostic messages these can write are
// listed in kMessages.
struct Call {
  // Exactly one of the two pointers is set in each entry; the caller loop picks the setter when
  // the getter is null.
  long (*getter)(unsigned long long, const char*, value*);
  long (*setter)(unsigned long long, const char*, const value*);
  const char* property;
  const value* input;  // setters
};
const Call kCalls[] = {
    {CZelvitInterface::GetCameraMatrix, nullptr, "view.affine", nullptr},
    {CZelvitInterface::GetPivotVisible, nullptr, "pivot.visible", nullptr},
    {nullptr, CZelvitInterface::SetViewFOV, "view.fov", &kTwo},
    {nullptr, CZelvitInterface::SetCameraMatrix, "view.affine", &kPoint},  // refused: a point
    {nullptr, CZelvitInterface::SetHitLookFrom, "hit.lookfrom", &kPoint},
};
// The first five entries follow kCalls, for a cookie that is not found. The text before "Cookie"
// is the printed input: "null" for the untyped record given to getters, "2" for kTwo, "[1, 2, 3]"
// for kPoint. The last entry is the point that cannot become a matrix. A new entry in kCalls needs
// its messages here.
const std::vector<std::string> kMessages = {
    "std::out_of_range exception thrown in GetValue(0x{h}, view.affine, value)\n"
    "nullCookie does not exist in the Collection\n",
    "std::out_of_range exception thrown in GetValue(0x{h}, pivot.visible, value)\n"
    "nullCookie does not exist in the Collection\n",
    "std::out_of_range exception thrown in SetValue(0x{h}, view.fov, value)\n"
    "2Cookie does not exist in the Collection\n",
    "std::out_of_range exception thrown in SetValue(0x{h}, view.affine, value)\n"
    "[1, 2, 3]Cookie does not exist in the Collection\n",
    "std::out_of_range exception thrown in SetValue(0x{h}, hit.lookfrom, value)\n"
    "[1, 2, 3]Cookie does not exist in the Collection\n",
    "Uncaught exception thrown in SetValue(0x{h}, view.affine,[1, 2, 3])\n"
    "Invalid conversion from value type 5 to matrix_type\n",
};

TEST(stress_test, callbacks_while_models_come_and_go) {
  standin::reset();
  const quarnet_test::CerrCapture cerr;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
  CookieBoard board;
  std::atomic<long> answered{0};
  std::atomic<long> refused{0};
  std::atomic<long> unexpected{0};

  std::vector<std::thread> mutators;
  std::atomic<int> profiles{0};
  for (int m = 0; m < 4; ++m) {
    // m is copied because the loop goes on changing it; everything else is captured by reference
    // and outlives the joins below.
    mutators.emplace_back([&, m] {
      std::minstd_rand random(static_cast<unsigned>(100 + m));
      std::deque<std::unique_ptr<StressModel>> mine;  // two at a time
      while (Clock::now() < end) {
        mine.push_back(std::make_unique<StressModel>());
        StressModel& model = *mine.back();
        // The shared counter makes each name unique, so the thread can pick its own connection out
        // of those of all mutators. The name must be set before enabling for that search to match.
        const std::string profile = "stress " + std::to_string(profiles++);
        model.PutProfileHint(profile);
        model.EnableNavigation(true);
        for (const standin::Connection& c : standin::connections()) {
          if (c.profile == profile) board.Add(c.rows.front().cookie);
        }
        for (int step = 0; step < 4; ++step) {
          switch (random() % 4) {
            case 0:
              model.EnableNavigation(!model.IsEnabled());
              break;
            case 1:
              model.PutProfileHint("stress " + std::to_string(profiles++));
              break;
            case 2:
              model.PutFrameTime(Clock::now());
              break;
            default:
              // Only this thread switches its model on and off, so the answer cannot be changed by
              // another mutator before the call.
              if (model.IsEnabled()) model.AddCommandSet(Vexo::Hovrix::CCommandSet("set", "Set"));
              break;
          }
        }
        // Destroys the oldest model while its cookie may still be on the board. The models left at
        // the end go with the deque when the thread finishes.
        if (mine.size() > 2) mine.pop_front();
      }
    });
  }

  std::vector<std::thread> callers;
  for (int t = 0; t < 16; ++t) {
    callers.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t));
      while (Clock::now() < end) {
        // The board's lock is released before the callback starts, so the model can be destroyed
        // in between. That gap is the race under test.
        const unsigned long long cookie = board.Draw(random);
        const Call& call = kCalls[random() % std::size(kCalls)];
        // Fresh for each call, since a getter may leave its own tag in the record.
        value v = record(zelvit::auto_type);
        const long result = call.getter != nullptr ? call.getter(cookie, call.property, &v)
                                                   : call.setter(cookie, call.property, call.input);
        if (result == 0) {
          ++answered;
        } else if (result == 0x80040016L || result == 0x80040005L) {
          ++refused;
        } else {
          ++unexpected;
        }
      }
    });
  }
  for (std::thread& t : mutators) t.join();
  for (std::thread& t : callers) t.join();

  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(g_reached_dead.load(), 0) << "a callback reached a model being destroyed";
  // Guards against an empty pass: if every call had been refused, or none had, the checks above
  // would still succeed without both paths having run.
  EXPECT_GT(answered.load(), 0);
  EXPECT_GT(refused.load(), 0);
  // Output from two threads mixed within one message would match none of the templates.
  EXPECT_TRUE(quarnet_test::CountWholeMessages(cerr.Text(), kMessages).has_value())
      << "a message that is not whole";
  EXPECT_TRUE(standin::connections().empty());
}

}  // namespace
