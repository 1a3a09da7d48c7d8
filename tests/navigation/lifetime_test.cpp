// Models destroyed while the library calls their callbacks on other threads.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "model_fixture.hpp"
#include "navigation/connection.hpp"
#include "records.hpp"

namespace {

namespace standin = zelvit_standin;
using quarnet_test::kOutOfRange;
using quarnet_test::record;
using quarnet_test::TestModel;
using Vexo::Hovrix::AccessorInterface;
using Vexo::Hovrix::IWeakPtr;
using Vexo::Hovrix::Navigation3D::CZelvitInterface;
using Statics = Vexo::Hovrix::StaticSinkCollection<CZelvitInterface, IWeakPtr>;

class lifetime_test : public testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
  void TearDown() override { standin::reset(); }
};

TEST_F(lifetime_test, callbacks_never_reach_a_destroyed_model) {
  const quarnet_test::CerrCapture cerr;  // late callbacks report their unknown cookies
  std::mutex mutex;
  std::vector<unsigned long long> cookies;
  std::atomic<bool> stop{false};
  std::atomic<long> unexpected{0};
  std::atomic<long> answered{0};

  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t));
      while (!stop.load()) {
        unsigned long long cookie = 0;
        {
          const std::lock_guard<std::mutex> lock(mutex);
          if (cookies.empty()) continue;
          cookie = cookies[random() % cookies.size()];
        }
        zelvit::value v = record(zelvit::auto_type);
        const long got = t % 2 == 0 ? CZelvitInterface::GetCameraMatrix(cookie, "view.affine", &v)
                                    : CZelvitInterface::SetViewFOV(
                                          cookie, "view.fov",
                                          &static_cast<const zelvit::value&>(zelvit::value(1.0)));
        if (got == 0) {
          ++answered;
        } else if (got != kOutOfRange) {
          ++unexpected;
        }
      }
    });
  }
  // Four models live at a time; the cookies of four destroyed ones keep arriving.
  std::deque<std::unique_ptr<TestModel>> live;
  for (int i = 0; i < 300; ++i) {
    live.push_back(std::make_unique<TestModel>());
    live.back()->PutProfileHint("lifetime");
    live.back()->EnableNavigation(true);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      cookies.push_back(standin::connections().back().rows.front().cookie);
      if (cookies.size() > 8) cookies.erase(cookies.begin());
    }
    if (live.size() > 4) live.pop_front();
    std::this_thread::yield();
  }
  // Give slow (instrumented) runs the chance to reach a live model at all.
  for (int wait = 0; wait < 500 && answered.load() == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  live.clear();
  stop = true;
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(answered.load(), 0) << "some callbacks reached live models";
  EXPECT_TRUE(standin::connections().empty());
}

// Whether the thread `tid` of this process waits in the kernel (its state in
// /proc is "S": asleep, or blocked on a lock) rather than runs.
bool waits_in_kernel(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::string::size_type name_end = line.rfind(')');  // the name may hold anything
  return name_end != std::string::npos && line.compare(name_end + 1, 3, " S ") == 0;
}

// An accessor that holds its callback inside the model until told to go.
// Like every model class it detaches first thing in its own destructor.
struct Holding : TestModel {
  ~Holding() override { Detach(); }
  std::atomic<bool> inside{false};
  std::atomic<bool> go{false};
  long GetViewFOV(double& fov) const override {
    const_cast<Holding*>(this)->inside = true;
    while (!go.load()) std::this_thread::yield();
    fov = 1.0;
    return 0;
  }
};

TEST_F(lifetime_test, destruction_waits_for_a_callback_inside_the_model) {
  auto model = std::make_unique<Holding>();
  Holding& held = *model;
  model->PutProfileHint("holding");
  model->EnableNavigation(true);
  const unsigned long long handle = quarnet_test::only_handle();
  long result = -1;
  std::thread library([&] {
    zelvit::value v = record(zelvit::auto_type);
    result = standin::call_getter(handle, "view.fov", v);
  });
  while (!held.inside.load()) std::this_thread::yield();
  std::atomic<bool> destroyed{false};
  std::atomic<pid_t> owner_id{0};
  std::thread owner([&] {
    owner_id = gettid();
    model.reset();
    destroyed = true;
  });
  // Nothing on the way into the destructor's wait sleeps, and that wait
  // sleeps between its looks: once the owner sleeps it waits there, and a
  // destructor that did not wait would have been done.
  while (owner_id.load() == 0) std::this_thread::yield();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!destroyed.load() && !waits_in_kernel(owner_id.load()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(destroyed.load()) << "the model went while a callback was inside it";
  held.go = true;
  library.join();
  owner.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(result, 0);
}

// Destroys the model it belongs to from inside one of its accessors.
std::unique_ptr<TestModel> g_doomed;
struct SelfDestructing : TestModel {
  ~SelfDestructing() override { Detach(); }
  long SetKeyPress(long) override {
    g_doomed.reset();
    return 0;
  }
};

TEST_F(lifetime_test, a_model_may_destroy_itself_from_a_callback) {
  g_doomed = std::make_unique<SelfDestructing>();
  g_doomed->PutProfileHint("self");
  g_doomed->EnableNavigation(true);
  const unsigned long long handle = quarnet_test::only_handle();
  EXPECT_EQ(standin::call_setter(handle, "events.keyPress", zelvit::value(1L)), 0);
  EXPECT_EQ(g_doomed, nullptr);
  EXPECT_TRUE(standin::connections().empty()) << "closed once the callback let go";
}

// Derived from a model that detaches, but not detaching itself: callbacks
// would reach its base's accessors while its own part is being destroyed.
struct Forgetful : TestModel {
  long GetViewFOV(double& fov) const override {
    fov = 2.0;
    return 0;
  }
};

// Enables navigation in its own constructor, while a class derived from it
// is not built yet; a derived class that detaches first, and one that forgot.
struct EnabledWhenBuilt : TestModel {
  EnabledWhenBuilt() {
    PutProfileHint("built");
    EnableNavigation(true);
  }
  ~EnabledWhenBuilt() override { Detach(); }
};
struct DetachingDerived : EnabledWhenBuilt {
  ~DetachingDerived() override { Detach(); }
};
struct ForgetfulDerived : EnabledWhenBuilt {};
// Two levels below the class that detaches first, its base forgetful too; and
// a class below the same base that detaches first, as it must.
struct ForgetfulTwiceDerived : ForgetfulDerived {};
struct DetachingBelowForgetful : ForgetfulDerived {
  ~DetachingBelowForgetful() override { Detach(); }
};

template <class Model>
std::unique_ptr<TestModel> make() {
  return std::make_unique<Model>();
}

TEST_F(lifetime_test, debug_builds_catch_a_class_that_does_not_detach_first_and_only_that) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#else
  const struct {
    const char* name;
    std::unique_ptr<TestModel> (*make)();
    bool enable;     // enabled once built (the others enable while being built, or never)
    bool call_back;  // a callback reaches the model once built
    bool caught;
  } cases[] = {
      {"correct, enabled once built", make<TestModel>, true, false, false},
      {"correct, enabled once built, called back", make<TestModel>, true, true, false},
      {"forgetful, enabled once built", make<Forgetful>, true, false, true},
      {"forgetful, never enabled: no callbacks to keep away", make<Forgetful>, false, false, false},
      {"enabled in its own constructor, called back", make<EnabledWhenBuilt>, false, true, false},
      {"enabled in a base's constructor, detaching", make<DetachingDerived>, false, false, false},
      {"enabled in a base's constructor, detaching, called back", make<DetachingDerived>, false,
       true, false},
      {"enabled in a base's constructor, forgetful, called back", make<ForgetfulDerived>, false,
       true, true},
      // Nothing ever saw the derived class, so nothing can tell it forgot.
      {"enabled in a base's constructor, forgetful, never called back", make<ForgetfulDerived>,
       false, false, false},
      {"forgetful two levels below, enabled once built", make<ForgetfulTwiceDerived>, true, false,
       true},
      {"enabled in a base's constructor, forgetful two levels below, called back",
       make<ForgetfulTwiceDerived>, false, true, true},
      {"enabled in a base's constructor, detaching below a forgetful base, called back",
       make<DetachingBelowForgetful>, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto live_and_die = [&] {
      std::unique_ptr<TestModel> model = c.make();
      if (c.enable) {
        model->PutProfileHint("after");
        model->EnableNavigation(true);
      }
      if (c.call_back) {
        zelvit::value v = record(zelvit::auto_type);
        if (standin::call_getter(quarnet_test::only_handle(), "view.fov", v) != 0) std::_Exit(2);
      }
      model.reset();
    };
    if (c.caught) {
      EXPECT_DEATH(live_and_die(), "most-derived model class must call DetachAccessors");
    } else {
      // _Exit: the child leaves without the leak check at exit, as a death does.
      EXPECT_EXIT(
          {
            live_and_die();
            std::_Exit(0);
          },
          testing::ExitedWithCode(0), "");
    }
  }
#endif
}

// A model in the child of a fork, where the threads that held references to
// its implementation object, or copies of its handle, are gone for good.
struct Forked : TestModel {
  ~Forked() override { Detach(); }
  using CNavigation3D::DrainAccessors;
  using CNavigation3D::ForgetVanishedCallbacks;
  using CNavigation3D::ShutAccessors;
};

// Once the lost threads' holdings are forgotten, a drain waits only for what
// comes on top of them: a reference (a callback's locked facade) or a handle
// copy (a callback's registry lookup) taken after the forget is a live
// callback's. The drains only look (a past deadline).
TEST_F(lifetime_test, after_a_fork_drains_wait_only_for_what_lost_threads_do_not_hold) {
  const struct {
    const char* name;
    bool shut_first;  // forgotten once shut, else while registered (and shut after)
    int lost_references;
    int lost_copies;
    int later_references;
    int later_copies;
    bool idle;
  } cases[] = {
      {"registered, nothing lost", false, 0, 0, 0, 0, true},
      {"registered, nothing lost, a later reference", false, 0, 0, 1, 0, false},
      {"registered, nothing lost, a later copy", false, 0, 0, 0, 1, false},
      {"registered, lost ones", false, 1, 1, 0, 0, true},
      {"registered, two lost of each", false, 2, 2, 0, 0, true},
      {"registered, lost ones, a later reference", false, 1, 1, 1, 0, false},
      {"registered, lost ones, a later copy", false, 1, 1, 0, 1, false},
      {"shut, nothing lost", true, 0, 0, 0, 0, true},
      {"shut, nothing lost, a later reference", true, 0, 0, 1, 0, false},
      {"shut, lost ones", true, 1, 1, 0, 0, true},
      {"shut, two lost of each", true, 2, 2, 0, 0, true},
      {"shut, lost ones, a later reference", true, 1, 1, 1, 0, false},
      {"shut, lost ones, a later copy", true, 1, 1, 0, 1, false},
  };
  const auto past = std::chrono::steady_clock::time_point::min();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset();
    Forked model;
    model.PutProfileHint("forked");
    model.EnableNavigation(true);
    const unsigned long long cookie = standin::connections().at(0).rows.at(0).cookie;
    // Not a copy: the registry keeps the handle alive, then the shut model.
    IWeakPtr* const handle = Statics::s_sinkCollection.at(cookie).get();
    // Declared after the model, they go before it does.
    std::vector<std::unique_ptr<AccessorInterface>> lost_references;
    std::vector<std::shared_ptr<IWeakPtr>> lost_copies;
    std::vector<std::unique_ptr<AccessorInterface>> later_references;
    std::vector<std::shared_ptr<IWeakPtr>> later_copies;
    for (int i = 0; i < c.lost_references; ++i) lost_references.push_back(handle->lock());
    for (int i = 0; i < c.lost_copies; ++i) {
      lost_copies.push_back(Statics::s_sinkCollection.at(cookie));
    }
    if (c.shut_first) model.ShutAccessors();
    model.ForgetVanishedCallbacks();
    for (int i = 0; i < c.later_references; ++i) later_references.push_back(handle->lock());
    for (int i = 0; i < c.later_copies; ++i) {
      // Once shut the registry has none: copy one that is held already.
      later_copies.push_back(c.shut_first ? lost_copies.at(0)
                                          : Statics::s_sinkCollection.at(cookie));
    }
    if (!c.shut_first) model.ShutAccessors();
    EXPECT_EQ(model.DrainAccessors(past), c.idle);
    later_references.clear();
    later_copies.clear();
    EXPECT_TRUE(model.DrainAccessors(past)) << "only what the lost threads hold is left";
  }
}

TEST_F(lifetime_test, writes_may_overlap_open_and_close) {
  auto accessors = std::make_shared<quarnet_test::TestModel>();
  CZelvitInterface connection(
      std::shared_ptr<Vexo::Hovrix::Navigation3D::IAccessors>(accessors, accessors->Accessors()),
      false, zelvit::zvOptions::none);
  std::atomic<bool> stop{false};
  std::atomic<long> unexpected{0};
  std::thread writer([&] {
    while (!stop.load()) {
      const long got = connection.Write("frame.time", zelvit::value(1.0));
      if (got != 0 && got != 0x80040001L) ++unexpected;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    connection.Open("overlap");
    connection.Close();
  }
  stop = true;
  writer.join();
  EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
