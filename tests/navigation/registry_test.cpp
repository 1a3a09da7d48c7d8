/*
 * Tests the registry that maps number cookies to weak handles on accessor objects, and the way
 * from a cookie back to an object. A lookup returns a shared handle, locking the handle gives a
 * facade, and GetInterface takes a single facet from that facade. The first tests use a registry
 * of their own. The last two use the process-wide one, through which the library's callbacks find
 * their object, and the mutex that guards the diagnostic messages.
 */
#include "navigation/registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "accessors_fixture.hpp"
#include "model_fixture.hpp"
#include "records.hpp"

namespace {

namespace standin = zelvit_standin;
using Vexo::Hovrix::AccessorInterface;
using Vexo::Hovrix::CCookieCollection;
using Vexo::Hovrix::GetInterface;
using Vexo::Hovrix::IWeakPtr;
using Vexo::Hovrix::WeakAccessorPtr;
using namespace Vexo::Hovrix::Navigation3D;

// The handle refers to the object weakly: it neither keeps it alive nor adds to its use count, so
// the caller has to hold the object.
std::shared_ptr<IWeakPtr> handle_on(const std::shared_ptr<IAccessors>& object) {
  return std::make_shared<WeakAccessorPtr<IAccessors>>(std::shared_ptr<IAccessors>(object));
}

TEST(registry_test, null_handle_is_not_registered) {
  CCookieCollection<IWeakPtr> registry;
  // 0 is the answer for "not registered", and erasing 0 removes nothing, so it can be passed on
  // without a special case.
  EXPECT_EQ(registry.insert(nullptr), 0u);
  EXPECT_EQ(registry.erase(0), 0u);
}

TEST(registry_test, cookies_differ_and_increase_within_one_microsecond) {
  CCookieCollection<IWeakPtr> registry;
  const auto object = std::make_shared<quarnet_test::Accessors>();
  unsigned long long previous = 0;
  // A hundred inserts can easily fall within the same microsecond, where the clock alone would
  // repeat a value. Each cookie must still be greater than the one before.
  for (int i = 0; i < 100; ++i) {
    const unsigned long long cookie = registry.insert(handle_on(object));
    EXPECT_GT(cookie, previous);
    previous = cookie;
  }
}

TEST(registry_test, cookie_is_the_steady_clock_in_microseconds) {
  const auto microseconds = [] {
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
  };
  CCookieCollection<IWeakPtr> registry;
  const auto object = std::make_shared<quarnet_test::Accessors>();
  // The clock is read on both sides of the insert, and equality is allowed since all three
  // readings may share a microsecond. The registry must be new: after earlier inserts a cookie may
  // run ahead of the clock.
  const unsigned long long before = microseconds();
  const unsigned long long cookie = registry.insert(handle_on(object));
  const unsigned long long after = microseconds();
  EXPECT_LE(before, cookie);
  EXPECT_LE(cookie, after);
}

TEST(registry_test, lookup_and_erase) {
  CCookieCollection<IWeakPtr> registry;
  const auto object = std::make_shared<quarnet_test::Accessors>();
  const unsigned long long cookie = registry.insert(handle_on(object));
  ASSERT_NE(cookie, 0u);
  // The lookup returns a shared handle, so erasing the entry does not take it away from someone
  // who has already looked it up.
  const std::shared_ptr<IWeakPtr> copy = registry.at(cookie);
  EXPECT_EQ(registry.erase(cookie), 1u);
  EXPECT_EQ(registry.erase(cookie), 0u);
  try {
    registry.at(cookie);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Cookie does not exist in the Collection");
  }
  // A copy taken before the erase still reaches the object.
  EXPECT_EQ(GetInterface<IView>(copy->lock()), static_cast<IView*>(object.get()));
}

TEST(registry_test, failed_lookup_leaves_the_mutex_free) {
  CCookieCollection<IWeakPtr> registry;
  EXPECT_THROW(registry.at(31), std::out_of_range);
  const auto object = std::make_shared<quarnet_test::Accessors>();
  // The insert runs on another thread because a mutex left locked by the failed lookup would block
  // it there, and get() would then never return.
  auto other = std::async(std::launch::async, [&] { return registry.insert(handle_on(object)); });
  EXPECT_NE(other.get(), 0u);
}

TEST(registry_test, facade_hands_out_the_objects_facets) {
  const auto object = std::make_shared<quarnet_test::Accessors>();
  const std::shared_ptr<IWeakPtr> handle = handle_on(object);
  const std::unique_ptr<AccessorInterface> facade = handle->lock();
  // Each facet is a base of the aggregate and may lie at another address within the object, so the
  // expected pointers come from casts of this one.
  IAccessors* const all = object.get();
  EXPECT_EQ(GetInterface<ISpace3D>(facade), static_cast<ISpace3D*>(all));
  EXPECT_EQ(GetInterface<IView>(facade), static_cast<IView*>(all));
  EXPECT_EQ(GetInterface<IModel>(facade), static_cast<IModel*>(all));
  EXPECT_EQ(GetInterface<IPivot>(facade), static_cast<IPivot*>(all));
  EXPECT_EQ(GetInterface<IHit>(facade), static_cast<IHit*>(all));
  EXPECT_EQ(GetInterface<IEvents>(facade), static_cast<IEvents*>(all));
  EXPECT_EQ(GetInterface<IState>(facade), static_cast<IState*>(all));
  // One count is the local pointer and the other is the facade; the handle adds none.
  EXPECT_EQ(object.use_count(), 2) << "the facade holds the object";
}

void expect_no_facets(const std::unique_ptr<AccessorInterface>& facade) {
  EXPECT_EQ(GetInterface<ISpace3D>(facade), nullptr);
  EXPECT_EQ(GetInterface<IView>(facade), nullptr);
  EXPECT_EQ(GetInterface<IModel>(facade), nullptr);
  EXPECT_EQ(GetInterface<IPivot>(facade), nullptr);
  EXPECT_EQ(GetInterface<IHit>(facade), nullptr);
  EXPECT_EQ(GetInterface<IEvents>(facade), nullptr);
  EXPECT_EQ(GetInterface<IState>(facade), nullptr);
}

TEST(registry_test, facade_over_a_gone_object_has_null_facets) {
  auto object = std::make_shared<quarnet_test::Accessors>();
  const std::shared_ptr<IWeakPtr> handle = handle_on(object);
  // This drops the only strong reference. Locking must still return a facade, so callers test the
  // facet they get and not the facade.
  object.reset();
  const std::unique_ptr<AccessorInterface> facade = handle->lock();
  ASSERT_NE(facade, nullptr);
  expect_no_facets(facade);
  // A null facade and one made without an object have to behave like a facade over a gone object.
  expect_no_facets(nullptr);
  expect_no_facets(std::make_unique<AccessorInterface>());
}

TEST(registry_test, null_aggregate_converts_to_null_facets) {
  IAccessors* const none = nullptr;
  // The language keeps a null pointer null when it is cast to a base, with no offset added. The
  // facets of a missing object can therefore be tested against null.
  EXPECT_EQ(static_cast<ISpace3D*>(none), nullptr);
  EXPECT_EQ(static_cast<IView*>(none), nullptr);
  EXPECT_EQ(static_cast<IModel*>(none), nullptr);
  EXPECT_EQ(static_cast<IPivot*>(none), nullptr);
  EXPECT_EQ(static_cast<IHit*>(none), nullptr);
  EXPECT_EQ(static_cast<IEvents*>(none), nullptr);
  EXPECT_EQ(static_cast<IState*>(none), nullptr);
}

using Statics =
    Vexo::Hovrix::StaticSinkCollection<Vexo::Hovrix::Navigation3D::CZelvitInterface, IWeakPtr>;

// The setter row of "view.fov" of a model's open connection, as the library holds it.
standin::Row fov_row() {
  // With no open connection, at(0) throws, so a model must be enabled before this is called.
  const std::vector<standin::Connection> open = standin::connections();
  for (const standin::Row& row : open.at(0).rows) {
    if (row.name == "view.fov") return row;
  }
  throw std::out_of_range("no view.fov row");
}

TEST(registry_test, process_registry_is_shared) {
  standin::reset();
  quarnet_test::TestModel model;
  model.PutProfileHint("registry");
  model.EnableNavigation(true);
  const standin::Row row = fov_row();
  EXPECT_NE(Statics::s_sinkCollection.at(row.cookie), nullptr) << "the connection registered there";

  // The callbacks look cookies up there too: they reach a handle put there.
  const auto object = std::make_shared<quarnet_test::Accessors>();
  const unsigned long long cookie = Statics::s_sinkCollection.insert(handle_on(object));
  const zelvit::value fov(2.0);
  // The function comes from the model's connection but the cookie is the test's own. The call must
  // reach the object behind the cookie, and the model must see nothing.
  EXPECT_EQ(row.setter(cookie, row.name.c_str(), &fov), 0);
  EXPECT_EQ(object->last_call, "SetViewFOV");
  EXPECT_TRUE(model.Calls().empty());
  // The shared registry outlives this test, so the entry is taken out again.
  EXPECT_EQ(Statics::s_sinkCollection.erase(cookie), 1u);
}

TEST(registry_test, diagnostic_messages_take_the_shared_mutex) {
  standin::reset();
  quarnet_test::TestModel model;
  model.PutProfileHint("registry");
  model.EnableNavigation(true);
  const standin::Row row = fov_row();
  const zelvit::value fov(2.0);
  const quarnet_test::CerrCapture cerr;
  // The lock is held before the callback starts, so its message cannot get out first. Still
  // waiting after 100 ms shows that it needs this same mutex.
  std::unique_lock<std::mutex> diagnostics(Statics::s_mutex);
  // Cookie 0 is never registered, so the callback writes a message.
  auto refused = std::async(std::launch::async, [&] { return row.setter(0, "view.fov", &fov); });
  EXPECT_EQ(refused.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the message waits for the mutex";
  // The mutex has to be released before get(), or both threads would wait for each other. Only
  // after get() is the message sure to be in the captured text.
  diagnostics.unlock();
  EXPECT_EQ(refused.get(), quarnet_test::kOutOfRange);
  EXPECT_NE(cerr.Text().find("Cookie does not exist in the Collection"), std::string::npos);
}

}  // namespace
