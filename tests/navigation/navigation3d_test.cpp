// The navigation base class, its implementation object and their defaults.
#include "navigation/navigation3d.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "accessors_fixture.hpp"
#include "model_fixture.hpp"
#include "navigation/printers.hpp"
#include "records.hpp"
#include "text_helpers.hpp"

namespace {

namespace standin = zelvit_standin;
using quarnet_test::failure_of;
using quarnet_test::kNoData;
using quarnet_test::kNotImplemented;
using quarnet_test::record;
using quarnet_test::TestModel;
using Vexo::Hovrix::CCommandSet;
using Vexo::Hovrix::Navigation3D::CNavigation3D;
using Vexo::Hovrix::Navigation3D::CZelvitImpl;
using namespace std::chrono_literals;

class navigation3d_test : public testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    // The hook copies the record, since only a pointer is handed in. The rfind with position 0 is
    // a prefix test: it matches "frame." at the start of the name and nowhere else. The empty
    // optional means the hook gives no result code of its own.
    standin::on_write([this](unsigned long long, const char* name, const zelvit::value* v) {
      if (std::string(name).rfind("frame.", 0) == 0) frame_writes.push_back(*v);
      return std::optional<long>();
    });
  }
  void TearDown() override { standin::reset(); }

  // The hint has to be stored before enabling, because enabling with an empty profile throws.
  void enable(CNavigation3D& model, const char* profile = "test") {
    model.PutProfileHint(profile);
    model.EnableNavigation(true);
  }

  // Copies of the written frame values in the order of the writes, so both the number of writes
  // and their contents can be checked.
  std::vector<zelvit::value> frame_writes;
};

TEST_F(navigation3d_test, a_new_model_is_disabled_and_unconnected) {
  const TestModel model;
  EXPECT_FALSE(model.IsEnabled());
  EXPECT_EQ(model.GetProfileHint(), "");
  EXPECT_EQ(model.GetFrameTime().time_since_epoch().count(), 0);
  EXPECT_EQ(model.GetFrameTimingSource(), CNavigation3D::TimingSource::Application);
  EXPECT_TRUE(standin::connections().empty());
  EXPECT_EQ(standin::create_calls(), 0u);
}

TEST_F(navigation3d_test, create_instance_refuses_a_null_view_and_passes_options) {
  try {
    CZelvitImpl::CreateInstance(nullptr, false, true);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "The accessor interface is null");
  }
  const struct {
    bool flag;
    bool selected;
    zelvit::zvOptions options;
  } cases[] = {{true, true, zelvit::zvOptions::selected}, {false, false, zelvit::zvOptions::none}};
  // Index 0 is right on the second pass too, because the first model is destroyed at the end of
  // its pass and that closes its connection.
  for (const auto& c : cases) {
    TestModel model(c.flag, c.selected);
    enable(model);
    const standin::Connection connection = standin::connections().at(0);
    EXPECT_EQ(connection.options.flag, c.flag);
    EXPECT_EQ(connection.options.option_flags, c.options);
  }
}

TEST_F(navigation3d_test, enable_and_disable_only_on_change) {
  TestModel model;
  // This must run before any hint is stored: it is the empty profile that makes enabling fail, and
  // the model has to stay disabled afterwards.
  EXPECT_EQ(failure_of([&] { model.EnableNavigation(true); }),
            "The text for the profile is empty.");
  EXPECT_FALSE(model.IsEnabled());
  // Disabling a disabled model is no change, so no close call may reach the library.
  model.EnableNavigation(false);
  EXPECT_EQ(standin::close_calls(), 0u);
  enable(model);
  // The second enable finds the model already enabled; the create count therefore stays at 1.
  model.EnableNavigation(true);
  EXPECT_TRUE(model.IsEnabled());
  EXPECT_EQ(standin::create_calls(), 1u);
  model.EnableNavigation(false);
  EXPECT_FALSE(model.IsEnabled());
  EXPECT_EQ(standin::close_calls(), 1u);
}

TEST_F(navigation3d_test, refused_create_leaves_the_model_disabled) {
  TestModel model;
  model.PutProfileHint("test");
  standin::fail_next_create(0x80040005L);
  // The rfind call yields 0 just when the message begins with this text. What follows it is left
  // open, so the rest may vary.
  EXPECT_EQ(failure_of([&] {
              model.EnableNavigation(true);
            }).rfind("Cannot create a connection to the 3DMouse.", 0),
            0u);
  EXPECT_FALSE(model.IsEnabled());
}

TEST_F(navigation3d_test, profile_hint_reconnects_when_enabled) {
  TestModel model;
  model.PutProfileHint("first");
  EXPECT_EQ(standin::create_calls(), 0u) << "disabled: only stored";
  model.EnableNavigation(true);
  model.PutProfileHint("first");
  EXPECT_EQ(standin::create_calls(), 1u) << "same hint: no reconnection";
  // A changed hint on an enabled model replaces the connection: one close for "first" and a second
  // create for "second", after which the only open connection carries the new profile.
  model.PutProfileHint("second");
  EXPECT_EQ(standin::create_calls(), 2u);
  EXPECT_EQ(standin::close_calls(), 1u);
  EXPECT_TRUE(model.IsEnabled());
  EXPECT_EQ(standin::connections().at(0).profile, "second");

  // The empty hint is a change, so it is stored and the old connection is closed, but connecting
  // again throws. The model ends disabled with the empty hint, not back on "second".
  EXPECT_EQ(failure_of([&] { model.PutProfileHint(""); }), "The text for the profile is empty.");
  EXPECT_EQ(model.GetProfileHint(), "");
  EXPECT_FALSE(model.IsEnabled());
  EXPECT_TRUE(standin::connections().empty());
}

TEST_F(navigation3d_test, texts_holding_a_zero_byte_are_refused_and_change_nothing) {
  using namespace std::string_literals;
  // One model stays disabled and the other is connected, because a hint is only stored in the
  // first case but causes a reconnection in the second. The text must be refused before either
  // happens.
  TestModel disabled;
  TestModel model;
  enable(model);
  model.PutActiveCommands("main");
  // "test\0" would otherwise reconnect and reach the library as the same "test".
  for (const std::string& text : {"\0"s, "a\0b"s, "test\0"s, "\0test"s}) {
    // The printed form shows the zero bytes as escapes, so a failure names the exact text that was
    // tried.
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(failure_of<std::invalid_argument>([&] { disabled.PutProfileHint(text); }),
              "embedded null character");
    EXPECT_EQ(failure_of<std::invalid_argument>([&] { model.PutProfileHint(text); }),
              "embedded null character");
    EXPECT_EQ(failure_of<std::invalid_argument>([&] { model.PutActiveCommands(text); }),
              "embedded null character");
    EXPECT_EQ(disabled.GetProfileHint(), "");
    EXPECT_EQ(model.GetProfileHint(), "test");
  }
  EXPECT_TRUE(model.IsEnabled());
  EXPECT_EQ(standin::create_calls(), 1u);
  EXPECT_EQ(standin::close_calls(), 0u);
  EXPECT_EQ(model.GetActiveCommands(), "main");
  // Enabling still fails for want of a profile, which shows that none of the refused texts was
  // stored in the disabled model.
  EXPECT_EQ(failure_of([&] { disabled.EnableNavigation(true); }),
            "The text for the profile is empty.");
}

TEST_F(navigation3d_test, frame_time_is_written_in_milliseconds_on_change) {
  TestModel model;
  enable(model);
  // A value-initialised time point is the clock's epoch, the same value a new model holds, so
  // putting it first is no change.
  const std::chrono::steady_clock::time_point epoch{};
  model.PutFrameTime(epoch);
  EXPECT_TRUE(frame_writes.empty()) << "the epoch is the first value";
  model.PutFrameTime(epoch + 1500ms);
  // The same time again must not be written: two puts of 1500 ms leave one record, holding the
  // double 1500.0.
  model.PutFrameTime(epoch + 1500ms);
  ASSERT_EQ(frame_writes.size(), 1u);
  EXPECT_EQ(frame_writes[0].tag, zelvit::double_type);
  EXPECT_EQ(frame_writes[0].payload.as_double, 1500.0);
  EXPECT_EQ(model.GetFrameTime(), epoch + 1500ms);
}

TEST_F(navigation3d_test, frame_timing_source_is_zero_extended_and_kept_while_disabled) {
  TestModel model;
  // All bits set tells zero extension from sign extension: widened to long without sign the value
  // is 4294967295, with sign it would be -1.
  const auto all_bits = static_cast<CNavigation3D::TimingSource>(-1);
  // There is no connection yet, so the write cannot succeed. The setter does not throw for that
  // and keeps the value, which is why the same put after enabling counts as unchanged.
  model.PutFrameTimingSource(all_bits);
  EXPECT_EQ(model.GetFrameTimingSource(), all_bits) << "stored although the write failed";
  enable(model);
  model.PutFrameTimingSource(all_bits);
  EXPECT_TRUE(frame_writes.empty()) << "unchanged: nothing written";
  // Another value has to come in between, or the next put of all_bits would be no change and would
  // write nothing. This one arrives as the long 1.
  model.PutFrameTimingSource(CNavigation3D::TimingSource::NavigationLibrary);
  model.PutFrameTimingSource(all_bits);
  ASSERT_EQ(frame_writes.size(), 2u);
  EXPECT_EQ(frame_writes[0].tag, zelvit::long_type);
  EXPECT_EQ(frame_writes[0].payload.as_long, 1);
  EXPECT_EQ(frame_writes[1].payload.as_long, 4294967295L);
}

TEST_F(navigation3d_test, active_commands_and_command_trees) {
  TestModel model;
  const CCommandSet commands("main", "Main");
  // The three calls share one check: without a connection each must throw a std::system_error
  // whose code is connection_not_open.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { model.GetActiveCommands(); }, [&] { model.PutActiveCommands("main"); },
           [&] { model.AddCommandSet(commands); }}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), zelvit::make_error_code(zelvit::zelvit_errc::connection_not_open));
    }
  }
  enable(model);
  model.PutActiveCommands("main");
  EXPECT_EQ(model.GetActiveCommands(), "main");
  model.AddCommandSet(commands);
  const standin::Written tree = *standin::written(quarnet_test::only_handle(), "commands.tree");
  // Pointers are compared, not contents: the record handed to the library must point at the
  // command set's own root node and not at a copy of it.
  EXPECT_EQ(tree.record.payload.as_node, commands.GetSiActionNode()) << "the caller's own record";
  EXPECT_EQ(tree.tree.at(0).id, "main");
}

TEST_F(navigation3d_test, make_error_code_by_facility) {
  const TestModel model;
  // The code decides the category: 0x80040016 becomes the library's own out_of_range_in_call,
  // while a plain number such as 55 is kept as it is in the generic category.
  EXPECT_EQ(model.make_error_code(0x80040016L),
            zelvit::make_error_code(zelvit::zelvit_errc::out_of_range_in_call));
  EXPECT_EQ(model.make_error_code(55), std::error_code(55, std::generic_category()));
}

TEST_F(navigation3d_test, the_fifteen_defaults) {
  TestModel model;
  model.use_defaults = true;
  enable(model);
  const unsigned long long handle = quarnet_test::only_handle();
  // The eight getters here and the seven setters below make up the fifteen. An answer of "-1" is
  // not compared with printed text; it selects the check that the payload still holds its 0xFF
  // bytes.
  const struct {
    const char* name;
    long result;
    std::string answer;  // printed; "null" for an output left as it was
  } getters[] = {
      {"coordinateSystem", 0, "\n\t[1, 0, 0, 0]\n\t[0, 1, 0, 0]\n\t[0, 0, 1, 0]\n\t[0, 0, 0, 1]"},
      {"views.front", 0, "\n\t[1, 0, 0, 0]\n\t[0, 1, 0, 0]\n\t[0, 0, 1, 0]\n\t[0, 0, 0, 1]"},
      {"model.unitsToMeters", kNotImplemented, "-1"},
      {"model.floorPlane", kNotImplemented, "-1"},
      {"view.target", kNoData, "-1"},
      {"view.constructionPlane", kNoData, "-1"},
      {"view.rotatable", 0, "true"},
      {"view.focusDistance", kNoData, "-1"},
  };
  for (const auto& g : getters) {
    SCOPED_TRACE(g.name);
    // A record whose payload bytes are all ones shows whether it was written.
    zelvit::value v = record(zelvit::auto_type);
    std::memset(&v.payload, 0xFF, sizeof v.payload);
    EXPECT_EQ(standin::call_getter(handle, g.name, v), g.result);
    if (g.answer != "-1") {
      std::ostringstream printed;
      using zelvit::operator<<;
      printed << v;
      EXPECT_EQ(printed.str(), g.answer);
    } else {
      // The first byte and byte 127 stand for the whole payload: a getter that reports a failure
      // must leave the caller's output alone.
      EXPECT_EQ(v.payload.bytes[0], 0xFF);
      EXPECT_EQ(v.payload.bytes[127], 0xFF);
    }
  }
  const struct {
    const char* name;
    zelvit::value written;
  } setters[] = {
      {"settings.changed", zelvit::value(1L)},
      {"events.keyPress", zelvit::value(1L)},
      {"events.keyRelease", zelvit::value(1L)},
      {"transaction", zelvit::value(1L)},
      {"motion", zelvit::value(1L)},
      {"view.target", record(zelvit::point_type)},
      {"pointer.position", record(zelvit::point_type)},
  };
  // By default each of these setters must report not_implemented, whatever the type of the value
  // passed.
  for (const auto& s : setters) {
    EXPECT_EQ(standin::call_setter(handle, s.name, s.written), kNotImplemented) << s.name;
  }
  // Rotatable is exactly 1, written over a flag of all ones.
  zelvit::value rotatable = record(zelvit::auto_type);
  // With the field filled with ones, writing a single byte would leave 0xFFFFFF01 in as_bool. The
  // comparison with 1 passes only if the whole field is written.
  std::memset(&rotatable.payload, 0xFF, sizeof rotatable.payload);
  EXPECT_EQ(standin::call_getter(handle, "view.rotatable", rotatable), 0);
  EXPECT_EQ(rotatable.payload.as_bool, 1u);
  // The list must still be empty, so none of the answers above came from an accessor that the test
  // model records.
  EXPECT_TRUE(model.Calls().empty());
}

TEST_F(navigation3d_test, callback_from_inside_create_sees_the_model_disabled) {
  TestModel model;
  model.PutProfileHint("test");
  // Both start with values the test would reject, so it also fails if the accessor is never
  // reached from inside create.
  bool enabled_inside = true;
  long result = -1;
  model.result = [&] {
    enabled_inside = model.IsEnabled();
    return 0L;
  };
  // The getter is called while create is still running, before the model can know that the
  // connection succeeded. It has to work already, although the model reads as disabled.
  standin::during_create([&](unsigned long long handle) {
    zelvit::value v = record(zelvit::auto_type);
    result = standin::call_getter(handle, "view.affine", v);
  });
  model.EnableNavigation(true);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(enabled_inside);
  EXPECT_TRUE(model.IsEnabled());
}

TEST_F(navigation3d_test, destroying_an_enabled_model_closes_without_disabling) {
  auto model = std::make_unique<TestModel>();
  enable(*model);
  // The cookie has to be read before the model is destroyed, since the connection and its rows are
  // gone afterwards.
  const unsigned long long cookie = standin::connections().at(0).rows.at(0).cookie;
  model.reset();
  EXPECT_EQ(standin::close_calls(), 1u);
  EXPECT_TRUE(standin::connections().empty());
  using Statics = Vexo::Hovrix::StaticSinkCollection<Vexo::Hovrix::Navigation3D::CZelvitInterface,
                                                     Vexo::Hovrix::IWeakPtr>;
  EXPECT_THROW(Statics::s_sinkCollection.at(cookie), std::out_of_range) << "the cookie is gone";
}

TEST_F(navigation3d_test, implementation_forwards_results_unchanged) {
  TestModel model;
  model.result = [] { return kNotImplemented; };
  enable(model);
  zelvit::value v = record(zelvit::auto_type);
  // The result is a failure, yet the output keeps what the model wrote: the callback passes on
  // both and does not clear the record.
  EXPECT_EQ(standin::call_getter(quarnet_test::only_handle(), "pivot.position", v),
            kNotImplemented);
  EXPECT_EQ(v.payload.as_point.z, 3.0) << "the output as the model left it";
}

// From inside the library's create or close call (an accessor of the model,
// on the calling thread), a call that would change the enabled state or the
// stored hint is refused; one that changes nothing does nothing, there as
// anywhere. Inside create the model still reads disabled, inside close still
// enabled, so the hint is tried in both states. The outer call completes as
// usual either way.
TEST_F(navigation3d_test, from_inside_create_or_close_only_changes_are_refused) {
  // The field in_create selects the library call from which the inner call is made, and outcome is
  // what that inner call must report.
  const struct {
    const char* name;
    bool in_create;
    std::function<void(TestModel&)> call;
    const char* outcome;
  } cases[] = {
      {"enable", true, [](TestModel& m) { m.EnableNavigation(true); }, "refused"},
      {"disable", true, [](TestModel& m) { m.EnableNavigation(false); }, "done"},
      {"new hint", true, [](TestModel& m) { m.PutProfileHint("second"); }, "refused"},
      {"same hint", true, [](TestModel& m) { m.PutProfileHint("first"); }, "done"},
      {"enable", false, [](TestModel& m) { m.EnableNavigation(true); }, "done"},
      {"disable", false, [](TestModel& m) { m.EnableNavigation(false); }, "refused"},
      {"new hint", false, [](TestModel& m) { m.PutProfileHint("second"); }, "refused"},
      {"same hint", false, [](TestModel& m) { m.PutProfileHint("first"); }, "done"},
  };
  // What the call could have changed, taken just before and just after it.
  const auto state = [](const TestModel& m) {
    return std::tuple(m.IsEnabled(), m.GetProfileHint(), standin::create_calls(),
                      standin::close_calls());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.in_create ? " inside create" : " inside close"));
    standin::reset();
    TestModel model;
    model.PutProfileHint("first");
    // These starting values match no expected result, so a hook that never runs fails the case.
    std::string outcome = "not called";
    bool changed = true;
    const auto hook = [&](unsigned long long) {
      const auto before = state(model);
      outcome = quarnet_test::reentry_outcome([&] { c.call(model); });
      changed = state(model) != before;
    };
    if (c.in_create) {
      standin::during_create(hook);
    } else {
      standin::during_close(hook);
    }
    // Every case needs the connection first. The close cases then disable the model, and that is
    // what runs their hook.
    model.EnableNavigation(true);
    if (!c.in_create) model.EnableNavigation(false);
    // The hook refers to locals of this pass, some of which end before the model does. It is
    // removed here so that the close in the model's destructor cannot run it.
    standin::during_create(nullptr);
    standin::during_close(nullptr);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_FALSE(changed);
    EXPECT_EQ(model.IsEnabled(), c.in_create);
    EXPECT_EQ(model.GetProfileHint(), "first");
    EXPECT_EQ(standin::create_calls(), 1u);
    // An inner call that got through would add to these counts. Create cases end enabled with one
    // create and no close, close cases end disabled with one of each.
    EXPECT_EQ(standin::close_calls(), c.in_create ? 0u : 1u);
    EXPECT_EQ(standin::connections().size(), c.in_create ? 1u : 0u);
    if (c.in_create) {
      EXPECT_EQ(standin::connections().at(0).profile, "first");
    }
  }
}

}  // namespace
