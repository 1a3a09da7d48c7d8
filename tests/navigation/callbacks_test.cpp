// The accessor table and its callbacks, called through the stand-in as the
// library calls them.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <iomanip>
#include <ios>
#include <thread>

#include "accessors_fixture.hpp"
#include "model_fixture.hpp"
#include "navigation/connection.hpp"
#include "navigation/printers.hpp"
#include "records.hpp"
#include "text_helpers.hpp"

namespace {

namespace standin = zelvit_standin;
using quarnet_test::Argument;
using quarnet_test::CerrCapture;
using quarnet_test::hex;
using quarnet_test::kException;
using quarnet_test::kNotImplemented;
using quarnet_test::kOutOfRange;
using quarnet_test::print;
using quarnet_test::record;
using quarnet_test::TestModel;
using Vexo::Hovrix::Navigation3D::CZelvitInterface;
using zelvit::value;
using zelvit::value_payload;

class callbacks_test : public testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the model is made: the tests take the front connection to be this
    // model's own.
    standin::reset();
    model = std::make_unique<TestModel>();
    model->PutProfileHint("callbacks");
    model->EnableNavigation(true);
    handle = quarnet_test::only_handle();
    // A fatal assertion here keeps the next line from calling front() on a list that may be empty,
    // and gtest then skips the test body.
    ASSERT_NE(handle, 0u);
    // The first row serves as well as another, since rows_in_table_order checks that the rows all
    // carry the same cookie.
    cookie = standin::connections().front().rows.front().cookie;
  }
  void TearDown() override {
    model.reset();
    standin::reset();
  }

  // The record goes by reference because a getter callback works in place: it may change the tag
  // as well as fill the payload. The return value is the callback's result code, 0 on success.
  long read(const char* name, value& v) { return standin::call_getter(handle, name, v); }
  long write(const char* name, const value& v) { return standin::call_setter(handle, name, v); }

  // Held by pointer so that TearDown can end the model's life at a chosen point, ahead of the
  // reset.
  std::unique_ptr<TestModel> model;
  // Zero stands for no connection, which is what SetUp asserts against.
  unsigned long long handle = 0;
  // The key by which a callback finds its model in the registry. It is the first argument of a
  // direct call and appears in hexadecimal in the messages.
  unsigned long long cookie = 0;
};

// Pins the order of the rows and which of the two callbacks each one has. Whether a row leads to
// the right accessor is left to the getter and setter tests below.
TEST_F(callbacks_test, rows_in_table_order) {
  const struct {
    const char* name;
    bool getter;
    bool setter;
  } expected[] = {
      {"commands.activeCommand", false, true},
      {"events.keyPress", false, true},
      {"events.keyRelease", false, true},
      {"settings.changed", false, true},
      {"coordinateSystem", true, false},
      {"views.front", true, false},
      {"motion", false, true},
      {"transaction", false, true},
      {"view.affine", true, true},
      {"view.constructionPlane", true, false},
      {"view.extents", true, true},
      {"view.focusDistance", true, false},
      {"view.fov", true, true},
      {"view.frustum", true, true},
      {"view.perspective", true, false},
      {"view.target", true, true},
      {"view.rotatable", true, false},
      {"pointer.position", true, true},
      {"pivot.position", true, true},
      {"pivot.user", true, false},
      {"pivot.visible", true, true},
      {"hit.lookfrom", false, true},
      {"hit.direction", false, true},
      {"hit.aperture", false, true},
      {"hit.lookat", true, false},
      {"hit.selectionOnly", false, true},
      {"model.extents", true, false},
      {"selection.empty", true, false},
      {"selection.extents", true, false},
      {"selection.affine", true, true},
      {"model.unitsToMeters", true, false},
      {"model.floorPlane", true, false},
  };
  const std::vector<standin::Row> rows = standin::connections().front().rows;
  // This has to be fatal: the loop runs to rows.size() and indexes expected with it, so a longer
  // table would read past the end of the array.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].name, expected[i].name);
    EXPECT_EQ(rows[i].getter != nullptr, expected[i].getter);
    EXPECT_EQ(rows[i].setter != nullptr, expected[i].setter);
    EXPECT_EQ(rows[i].cookie, cookie);
  }
}

// Reads every row that has a getter twice, first with an untyped record and then with one that
// already has the answer's type. Both reads must give the same payload.
TEST_F(callbacks_test, getters_type_an_untyped_record_and_answer) {
  using namespace quarnet_test;
  const struct {
    const char* name;
    const char* accessor;
    value answer;
  } cases[] = {
      {"coordinateSystem", "GetCoordinateSystem",
       record(zelvit::matrix_type, &value_payload::as_matrix, kMatrix)},
      {"views.front", "GetFrontView",
       record(zelvit::matrix_type, &value_payload::as_matrix, kMatrix)},
      {"view.affine", "GetCameraMatrix",
       record(zelvit::matrix_type, &value_payload::as_matrix, kMatrix)},
      {"view.constructionPlane", "GetViewConstructionPlane",
       record(zelvit::plane_type, &value_payload::as_plane, kPlane)},
      {"view.extents", "GetViewExtents", record(zelvit::box_type, &value_payload::as_box, kBox)},
      {"view.focusDistance", "GetViewFocusDistance", value(kDouble)},
      {"view.fov", "GetViewFOV", value(kDouble)},
      {"view.frustum", "GetViewFrustum",
       record(zelvit::frustum_type, &value_payload::as_frustum, kFrustum)},
      {"view.perspective", "GetIsViewPerspective",
       record(zelvit::bool_type, &value_payload::as_bool, 1u)},
      {"view.target", "GetCameraTarget",
       record(zelvit::point_type, &value_payload::as_point, kPoint)},
      {"view.rotatable", "GetIsViewRotatable",
       record(zelvit::bool_type, &value_payload::as_bool, 0u)},
      {"pointer.position", "GetPointerPosition",
       record(zelvit::point_type, &value_payload::as_point, kPoint)},
      {"pivot.position", "GetPivotPosition",
       record(zelvit::point_type, &value_payload::as_point, kPoint)},
      {"pivot.user", "IsUserPivot", record(zelvit::bool_type, &value_payload::as_bool, 1u)},
      {"pivot.visible", "GetPivotVisible", record(zelvit::bool_type, &value_payload::as_bool, 1u)},
      {"hit.lookat", "GetHitLookAt", record(zelvit::point_type, &value_payload::as_point, kPoint)},
      {"model.extents", "GetModelExtents", record(zelvit::box_type, &value_payload::as_box, kBox)},
      {"selection.empty", "GetIsSelectionEmpty",
       record(zelvit::bool_type, &value_payload::as_bool, 0u)},
      {"selection.extents", "GetSelectionExtents",
       record(zelvit::box_type, &value_payload::as_box, kBox)},
      {"selection.affine", "GetSelectionTransform",
       record(zelvit::matrix_type, &value_payload::as_matrix, kMatrix)},
      {"model.unitsToMeters", "GetUnitsToMeters", value(kDouble)},
      {"model.floorPlane", "GetFloorPlane",
       record(zelvit::plane_type, &value_payload::as_plane, kPlane)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An untyped record leaves the choice of type to the getter, so the tag checked below is the
    // one the callback wrote.
    value untyped = record(zelvit::auto_type);
    EXPECT_EQ(read(c.name, untyped), 0);
    EXPECT_EQ(model->LastAccessor(), c.accessor);
    EXPECT_EQ(untyped.tag, c.answer.tag);
    // Payloads are compared as printed text, which reads the member that belongs to the tag. That
    // is why the tag is checked first.
    EXPECT_EQ(print(untyped), print(c.answer));
    // The second read brings the right tag but not the answer, so a getter that accepted the type
    // without filling the payload would show here.
    value typed = record(c.answer.tag);
    EXPECT_EQ(read(c.name, typed), 0);
    EXPECT_EQ(print(typed), print(c.answer));
  }
}

// Writes to every row that has a setter and checks both the accessor reached and the argument
// after conversion. Rows whose conversion has more than one interesting input appear twice.
TEST_F(callbacks_test, setters_take_their_views) {
  using namespace quarnet_test;
  // Six bytes are passed, but the command ends at the first null character, so the accessor
  // receives "fit" and not the "xy" behind it.
  char fit[] = {'f', 'i', 't', '\0', 'x', 'y'};
  // There is no terminator here, so only the record's length of 4 can end the text. Reading on to
  // a null character would run past the array.
  char unterminated[] = {'z', 'o', 'o', 'm'};
  const zelvit::vector direction{0, 0, -1};
  // Only its address matters. It goes to motion as a non-null pointer record and must arrive as
  // false, so a pointer does not count as a true number.
  int object = 0;
  // Numbers convert as in a C++ cast: -2.7 arrives as -2 and 1.9f as 1, cut towards zero, and the
  // long 2 as 2.0. The all-ones bool payload arrives as 4294967295, not -1, so it widens as
  // unsigned. A bool payload of 2 arrives as true, and an untyped record gives view.fov 0.0
  // instead of an error.
  const struct {
    const char* name;
    value written;
    const char* accessor;
    Argument received;
  } cases[] = {
      {"commands.activeCommand", value(fit, sizeof fit), "SetActiveCommand", std::string("fit")},
      {"commands.activeCommand", value(unterminated, sizeof unterminated), "SetActiveCommand",
       std::string("zoom")},
      {"events.keyPress", value(-2.7), "SetKeyPress", -2L},
      {"events.keyRelease", value(7L), "SetKeyRelease", 7L},
      {"settings.changed", record(zelvit::bool_type, &value_payload::as_bool, 0xFFFFFFFFu),
       "SetSettingsChanged", 4294967295L},
      {"motion", value(5L), "SetMotionFlag", true},
      {"motion",
       record(zelvit::pointer_type, &value_payload::as_pointer, static_cast<void*>(&object)),
       "SetMotionFlag", false},
      {"transaction", record(zelvit::float_type, &value_payload::as_float, 1.9f), "SetTransaction",
       1L},
      {"view.affine", record(zelvit::matrix_type, &value_payload::as_matrix, kMatrix),
       "SetCameraMatrix", kMatrix},
      {"view.extents", record(zelvit::box_type, &value_payload::as_box, kBox), "SetViewExtents",
       kBox},
      {"view.fov", value(2L), "SetViewFOV", 2.0},
      {"view.fov", record(zelvit::auto_type), "SetViewFOV", 0.0},
      {"view.frustum", record(zelvit::frustum_type, &value_payload::as_frustum, kFrustum),
       "SetViewFrustum", kFrustum},
      {"view.target", record(zelvit::point_type, &value_payload::as_point, kPoint),
       "SetCameraTarget", kPoint},
      {"pointer.position", record(zelvit::point_type, &value_payload::as_point, kPoint),
       "SetPointerPosition", kPoint},
      {"pivot.position", record(zelvit::point_type, &value_payload::as_point, kPoint),
       "SetPivotPosition", kPoint},
      {"pivot.visible", record(zelvit::bool_type, &value_payload::as_bool, 2u), "SetPivotVisible",
       true},
      {"hit.lookfrom", record(zelvit::point_type, &value_payload::as_point, kPoint),
       "SetHitLookFrom", kPoint},
      {"hit.direction", record(zelvit::vector_type, &value_payload::as_vector, direction),
       "SetHitDirection", direction},
      {"hit.aperture", value(0.25), "SetHitAperture", 0.25},
      {"hit.selectionOnly", value(0L), "SetHitSelectionOnly", false},
      {"selection.affine", record(zelvit::matrix_type, &value_payload::as_matrix, kMatrix),
       "SetSelectionTransform", kMatrix},
  };
  for (const auto& c : cases) {
    // The tag is part of the trace because a name such as view.fov occurs in more than one case.
    SCOPED_TRACE(std::string(c.name) + " from tag " + std::to_string(c.written.tag));
    EXPECT_EQ(write(c.name, c.written), 0);
    EXPECT_EQ(model->LastAccessor(), c.accessor);
    EXPECT_TRUE(quarnet_test::SameArgument(model->LastArgument(), c.received));
  }
}

// The conversion runs ahead of the accessor, so a record of the wrong type gives kException and
// the model does not notice the call.
TEST_F(callbacks_test, views_that_do_not_fit_fail_before_the_accessor) {
  const CerrCapture cerr;
  // A getter may type an untyped record, but the view.affine setter must refuse one, as there is
  // no matrix in it to pass on. Conversion is also strict between close types: a point is no
  // vector, and the long 1 is no bool for a getter. The last case is text with a null pointer and
  // a length of 8.
  const struct {
    const char* name;
    bool getter;
    value v;
  } cases[] = {
      {"view.affine", true, record(zelvit::point_type)},
      {"view.rotatable", true, value(1L)},
      {"hit.direction", false, record(zelvit::point_type)},
      {"view.affine", false, record(zelvit::auto_type)},
      {"commands.activeCommand", false, value(3L)},
      {"commands.activeCommand", false, value(nullptr, 8UL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The callbacks take a writable record, while the table is const. The copy also leaves the
    // original tag to compare with.
    value v = c.v;
    EXPECT_EQ(c.getter ? read(c.name, v) : write(c.name, v), kException);
    // A refused record must keep the tag it came with, also on the getter path, which retypes
    // records it accepts.
    EXPECT_EQ(v.tag, c.v.tag);
  }
  // One check after the loop covers all the cases, since the calls of a model add up over its
  // life.
  EXPECT_TRUE(model->Calls().empty()) << "no accessor ran";
}

// Fixes the order inside a getter: the record gets its type first, then the accessor runs. The
// caller therefore sees the new tag even with a failure result.
TEST_F(callbacks_test, getter_types_the_record_even_when_the_accessor_fails) {
  // The model's accessors run this function for their result, so one assignment makes them fail,
  // and in later tests throw.
  model->result = [] { return kNotImplemented; };
  value v = record(zelvit::auto_type);
  EXPECT_EQ(read("view.affine", v), kNotImplemented);
  EXPECT_EQ(v.tag, zelvit::matrix_type);

  // Retyping is not limited to untyped records: a float record is accepted for view.fov and
  // becomes a double, the type the model answers in.
  value f = record(zelvit::float_type);
  EXPECT_EQ(read("view.fov", f), kNotImplemented);
  EXPECT_EQ(f.tag, zelvit::double_type);
}

TEST_F(callbacks_test, unregistered_cookie_messages) {
  const CerrCapture cerr;
  value untyped = record(zelvit::auto_type);
  EXPECT_EQ(CZelvitInterface::GetCameraMatrix(31, "view.affine", &untyped), kOutOfRange);
  // The lookup comes before the view, so the tag is untouched. Compare
  // gone_implementation_gives_null_facets, where the cookie is found and the record does get its
  // type.
  EXPECT_EQ(untyped.tag, zelvit::auto_type);
  // The cast turns the temporary into an lvalue whose address can be taken. The temporary lives
  // until the end of the full expression, so the pointer is valid for the whole call.
  EXPECT_EQ(CZelvitInterface::SetKeyPress(255, "events.keyPress",
                                          &static_cast<const value&>(value(255L))),
            kOutOfRange);
  // The record is printed directly before the exception's text, with no separator: "null" for the
  // untyped one and "255" for the long. The same number shows as 0xff in the cookie's place, so
  // the stream is back in decimal by then.
  EXPECT_EQ(cerr.Text(),
            "std::out_of_range exception thrown in GetValue(0x1f, view.affine, value)\n"
            "nullCookie does not exist in the Collection\n"
            "std::out_of_range exception thrown in SetValue(0xff, events.keyPress, value)\n"
            "255Cookie does not exist in the Collection\n");
}

// The library's contract says every call brings a value record; one that
// does not is refused before the lookup, and the message prints "nullptr".
TEST_F(callbacks_test, a_call_without_a_value_record_is_refused) {
  const CerrCapture cerr;
  EXPECT_EQ(CZelvitInterface::GetCameraMatrix(cookie, "view.affine", nullptr), kException);
  EXPECT_EQ(CZelvitInterface::SetCameraMatrix(cookie, "view.affine", nullptr), kException);
  // Cookie 31 is not registered, yet the result is kException and not kOutOfRange, which proves
  // that the null check precedes the lookup.
  EXPECT_EQ(CZelvitInterface::GetCameraMatrix(31, "view.affine", nullptr), kException);
  EXPECT_TRUE(model->Calls().empty());
  const std::string c = hex(cookie);
  // The place of the missing record differs: a getter writes "nullptr" at the start of the second
  // line, a setter inside the parentheses of the first.
  EXPECT_EQ(cerr.Text(), "Uncaught exception thrown in GetValue(0x" + c +
                             ", view.affine, value)\n"
                             "nullptrThe value record is a null pointer.\n"
                             "Uncaught exception thrown in SetValue(0x" +
                             c +
                             ", view.affine,nullptr)\n"
                             "The value record is a null pointer.\n"
                             "Uncaught exception thrown in GetValue(0x1f, view.affine, value)\n"
                             "nullptrThe value record is a null pointer.\n");
}

// A thread that ends inside an accessor unwinds through the callback to its
// own start: no handler on the way may stop that unwind (the runtime would
// abort the process). Run in a child process, which must exit normally.
TEST_F(callbacks_test, a_thread_ending_inside_an_accessor_unwinds_through_the_callback) {
  // The exit code tells what happened: 3 if the callback returned instead of unwinding, 4 if a
  // later read failed, 0 if all went well. The later read on the main thread shows that the ended
  // thread left nothing behind that blocks or breaks the next call. _Exit leaves the child without
  // running destructors.
  EXPECT_EXIT(
      {
        model->result = []() -> long { pthread_exit(nullptr); };
        std::thread library([&] {
          value v = record(zelvit::auto_type);
          read("view.affine", v);
          std::_Exit(3);  // the callback returned
        });
        library.join();
        model->result = [] { return 0L; };
        value v = record(zelvit::auto_type);
        std::_Exit(read("view.affine", v) == 0 ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

// Goes through the handlers in turn: a failed conversion, a standard exception, out_of_range, and
// a thrown value that is no exception object, which has no text to print.
TEST_F(callbacks_test, exception_messages) {
  const CerrCapture cerr;
  // The model's result is not set yet, so this failure comes from the conversion alone. The 5 in
  // its message is the tag of the point record written here.
  EXPECT_EQ(write("view.affine",
                  record(zelvit::point_type, &value_payload::as_point, quarnet_test::kPoint)),
            kException);
  model->result = []() -> long { throw std::runtime_error("boom"); };
  value v = record(zelvit::auto_type);
  EXPECT_EQ(read("view.affine", v), kException);
  // An out_of_range thrown by the accessor gives the same result code as an unregistered cookie.
  // Only the text after the value, here "far", tells the two apart.
  model->result = []() -> long { throw std::out_of_range("far"); };
  EXPECT_EQ(write("events.keyPress", value(255L)), kOutOfRange);
  model->result = []() -> long { throw 42; };
  EXPECT_EQ(write("view.fov", value(1.5)), kException);
  // The record still has the matrix tag from the read above, so it is made untyped again for a
  // getter that answers with a double. The assignment yields v itself, which read needs as an
  // lvalue.
  EXPECT_EQ(read("model.unitsToMeters", v = record(zelvit::auto_type)), kException);

  const std::string c = hex(cookie);
  // A getter's message shows the record as the accessor left it: the matrix is already filled in
  // when "boom" is thrown. For setters the handler decides the layout: the out_of_range one prints
  // the value on the second line, the others inside the parentheses.
  EXPECT_EQ(cerr.Text(),
            "Uncaught exception thrown in SetValue(0x" + c +
                ", view.affine,[1, 2, 3])\n"
                "Invalid conversion from value type 5 to matrix_type\n"
                "Uncaught exception thrown in GetValue(0x" +
                c +
                ", view.affine, value)\n"
                "\n\t[1, 2, 3, 4]\n\t[5, 6, 7, 8]\n\t[9, 10, 11, 12]\n\t[13, 14, 15, 16]boom\n"
                "std::out_of_range exception thrown in SetValue(0x" +
                c +
                ", events.keyPress, value)\n"
                "255far\n"
                "Unknown exception thrown in SetValue(0x" +
                c +
                ", view.fov,1.5)\n\n"
                "Unknown exception thrown in GetValue(0x" +
                c +
                ", model.unitsToMeters, value)\n"
                "0.5\n");
}

// A message is written in the error stream's own format, and leaves that
// format as its pieces written there one by one would: decimal after the
// cookie, and the printer's precision.
TEST_F(callbacks_test, messages_keep_the_stream_format_and_leave_it_as_their_pieces_do) {
  const CerrCapture cerr;
  std::ios saved(nullptr);
  // Keeps the whole format of the error stream, so the settings made for this test can be undone
  // and do not reach later output.
  saved.copyfmt(std::cerr);
  // Each setting leaves a trace to check: the sign shows in "+1.25", while the base and the
  // precision are ones the message must have replaced afterwards.
  std::cerr << std::showpos << std::hex << std::setprecision(3);
  model->result = []() -> long { throw std::runtime_error("boom"); };
  const long result = write("view.fov", value(1.25));
  // Flags and precision have to be read before copyfmt puts the saved format back, or the checks
  // below would see the saved values.
  const std::ios_base::fmtflags flags = std::cerr.flags();
  const std::streamsize precision = std::cerr.precision();
  std::cerr.copyfmt(saved);

  EXPECT_EQ(result, kException);
  EXPECT_EQ(cerr.Text(),
            "Uncaught exception thrown in SetValue(0x" + hex(cookie) + ", view.fov,+1.25)\nboom\n");
  // The message changes the base for the cookie and ends in decimal. It does not return to the
  // hexadecimal set above.
  EXPECT_EQ(flags & std::ios_base::basefield, std::ios_base::dec);
  EXPECT_TRUE(flags & std::ios_base::showpos);
  EXPECT_EQ(precision, 17);
}

// A width left on the stream pads the message's opening text as a whole, and
// nothing after it.
TEST_F(callbacks_test, a_width_left_on_the_stream_pads_the_opening_text_whole) {
  const std::string opening = "Uncaught exception thrown in SetValue(0x";
  const std::string rest = hex(cookie) + ", view.fov,1.25)\nboom\n";
  // The opening is 40 characters long, so a width of 60 leaves 20 asterisks. A width applies to
  // one insertion only: an opening written in pieces would have its first piece padded to 60
  // instead.
  const std::string padding(60 - opening.size(), '*');
  const struct {
    std::ios_base::fmtflags adjust;
    std::string expected;
  } cases[] = {
      {std::ios_base::right, padding + opening + rest},
      {std::ios_base::left, opening + padding + rest},
  };
  model->result = []() -> long { throw std::runtime_error("boom"); };
  for (const auto& c : cases) {
    // A new capture for each case, so the text compared holds a single message.
    const CerrCapture cerr;
    std::ios saved(nullptr);
    saved.copyfmt(std::cerr);
    // The mask clears the other adjustment bits, so exactly one of left and right is in force.
    std::cerr.setf(c.adjust, std::ios_base::adjustfield);
    std::cerr << std::setfill('*') << std::setw(60);
    const long result = write("view.fov", value(1.25));
    // Read before the format is restored. It is 0 because the padded insertion used the width up,
    // so the rest of the message is not padded.
    const std::streamsize width = std::cerr.width();
    std::cerr.copyfmt(saved);

    EXPECT_EQ(result, kException);
    EXPECT_EQ(cerr.Text(), c.expected);
    EXPECT_EQ(width, 0);
  }
}

// A failure that the accessor returns, rather than throws, is the caller's to interpret: the
// callbacks neither map it to a code of their own nor write a message.
TEST_F(callbacks_test, failure_result_of_the_accessor_passes_unchanged) {
  const CerrCapture cerr;
  model->result = [] { return 0x12345678L; };
  value v = record(zelvit::auto_type);
  EXPECT_EQ(read("pivot.position", v), 0x12345678L);
  EXPECT_EQ(write("transaction", value(1L)), 0x12345678L);
  EXPECT_EQ(cerr.Text(), "");
}

// Half of the threads fail inside the accessor and half in the cookie lookup, so messages from two
// different handlers compete for the stream. Pieces of one inside another would break the count.
TEST_F(callbacks_test, messages_of_concurrent_failures_stay_whole) {
  const CerrCapture cerr;
  // Set before the threads start, because they all read it without a lock.
  model->result = []() -> long { throw std::runtime_error("boom"); };
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, as the loop changes t while the threads run.
    // Everything else is shared by reference and outlives the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        value v = record(zelvit::auto_type);
        if (t % 2 == 0) {
          CZelvitInterface::GetViewFOV(cookie, "view.fov", &v);
        } else {
          // Odd thread numbers give the cookie plus 2, 4, 6 or 8, none of which is registered, so
          // these calls fail in the lookup and do not reach the model.
          CZelvitInterface::SetViewFOV(cookie + 1 + static_cast<unsigned long long>(t), "view.fov",
                                       &static_cast<const value&>(value(2L)));
        }
      }
    });
  }
  // All writers must be done before the captured text is read.
  for (std::thread& t : threads) t.join();
  // The text must be a run of whole messages of the two kinds, nothing else.
  const std::optional<std::size_t> count = quarnet_test::CountWholeMessages(
      cerr.Text(),
      {"Uncaught exception thrown in GetValue(0x" + hex(cookie) + ", view.fov, value)\n0.5boom\n",
       "std::out_of_range exception thrown in SetValue(0x{h}, view.fov, value)\n"
       "2Cookie does not exist in the Collection\n"});
  // 8 threads with 200 calls each make 1600 messages. An empty optional is unequal to any number,
  // so text that could not be counted fails here too.
  EXPECT_EQ(count, std::size_t{kThreads * kCalls});
}

TEST_F(callbacks_test, detached_model_is_not_reached) {
  const CerrCapture cerr;
  model->Detach();
  value v = record(zelvit::auto_type);
  EXPECT_EQ(read("view.affine", v), kOutOfRange);
  EXPECT_EQ(write("motion", value(1L)), kOutOfRange);
  EXPECT_TRUE(model->Calls().empty());
  // Its cookie left the registry when it detached.
  const std::string c = hex(cookie);
  EXPECT_EQ(cerr.Text(), "std::out_of_range exception thrown in GetValue(0x" + c +
                             ", view.affine, value)\n"
                             "nullCookie does not exist in the Collection\n"
                             "std::out_of_range exception thrown in SetValue(0x" +
                             c +
                             ", motion, value)\n"
                             "1Cookie does not exist in the Collection\n");
}

// The cookie is still registered here but the object behind it is gone, so the callback gets past
// the lookup and finds no accessor to call. No fixture is used, since the test needs a connection
// that outlives its implementation.
TEST(callbacks_without_object_test, gone_implementation_gives_null_facets) {
  const CerrCapture cerr;
  auto accessors = std::make_shared<quarnet_test::Accessors>();
  CZelvitInterface connection(std::shared_ptr<Vexo::Hovrix::Navigation3D::IAccessors>(accessors),
                              false, zelvit::zvOptions::none);
  // This drops the last owner: the shared pointer passed to the constructor was a temporary, and
  // the connection does not keep the object alive.
  accessors.reset();
  value v = record(zelvit::auto_type);
  EXPECT_EQ(CZelvitInterface::GetCameraMatrix(connection.GetCookie(), "view.affine", &v),
            kOutOfRange);
  EXPECT_EQ(v.tag, zelvit::matrix_type) << "the view ran before the facet was found missing";
  EXPECT_EQ(CZelvitInterface::SetActiveCommand(connection.GetCookie(), "commands.activeCommand",
                                               &static_cast<const value&>(value(std::string("x")))),
            kOutOfRange);
  // The result code equals that of an unregistered cookie, but this case is not reported as an
  // exception, so the error stream stays empty.
  EXPECT_EQ(cerr.Text(), "");
}

}  // namespace
