// What the library can get wrong, fed to the callbacks and around the model's
// reads and writes: each input gives its defined result, at most one whole
// diagnostic message, and leaves the model untouched wherever it is refused.
#include <gtest/gtest.h>

#include <functional>

#include "model_fixture.hpp"
#include "navigation/connection.hpp"
#include "records.hpp"
#include "text_helpers.hpp"

namespace {

namespace standin = zelvit_standin;
using quarnet_test::Argument;
using quarnet_test::CerrCapture;
using quarnet_test::hex;
using quarnet_test::kException;
using quarnet_test::kOutOfRange;
using quarnet_test::record;
using quarnet_test::tag;
using quarnet_test::TestModel;
using Vexo::Hovrix::Navigation3D::CZelvitInterface;
using zelvit::value;
using zelvit::value_payload;

// Replaces every "{c}" in `text` with `cookie`.
std::string with_cookie(std::string text, const std::string& cookie) {
  // The search resumes at the place just replaced. It ends because a cookie is hexadecimal digits
  // and never contains "{c}" itself. With cookie "1f", "GetValue(0x{c}, ..." becomes
  // "GetValue(0x1f, ...".
  for (std::size_t at = text.find("{c}"); at != std::string::npos; at = text.find("{c}", at)) {
    text.replace(at, 3, cookie);
  }
  return text;
}

class bad_input_test : public testing::Test {
 protected:
  void SetUp() override {
    // Clears earlier connections first, since the lines below rely on this model's connection
    // being the only one.
    standin::reset();
    model.PutProfileHint("bad input");
    model.EnableNavigation(true);
    handle = quarnet_test::only_handle();
    // Any row would do, as all rows of a connection carry the same cookie. It can be read only
    // once enabling has made the connection.
    cookie = standin::connections().front().rows.front().cookie;
  }
  void TearDown() override { standin::reset(); }

  TestModel model;
  unsigned long long handle = 0;
  unsigned long long cookie = 0;
};

// Four bytes with no zero byte after them; a string literal "abcd" would have five. It is at file
// scope so that the pointers kept in the case table stay valid.
char g_unterminated[] = {'a', 'b', 'c', 'd'};

// The cases show which setters are lenient: view.fov and motion turn an unknown or untyped record
// into 0.0 and false, while the record and text setters refuse it. The same four unterminated
// bytes are refused as read-only text but accepted as a buffer, whose length alone may end the
// text.
TEST_F(bad_input_test, callbacks_refuse_or_convert_as_defined) {
  const struct {
    const char* what;
    bool getter;
    const char* property;
    value input;
    long result;
    const char* message;  // "" for none; {c} is the cookie in hexadecimal
    Argument received;    // monostate: the model was not called
  } cases[] = {
      {"unknown tag -1 to a getter",
       true,
       "view.affine",
       record(tag(-1)),
       kException,
       "Uncaught exception thrown in GetValue(0x{c}, view.affine, value)\n"
       "nullInvalid conversion from value type -1 to matrix_type\n",
       {}},
      {"unknown tag 15 to a getter",
       true,
       "view.fov",
       record(tag(15)),
       kException,
       "Uncaught exception thrown in GetValue(0x{c}, view.fov, value)\n"
       "nullInvalid conversion from value type 15 to double_type\n",
       {}},
      {"unknown tag 1000 to a record setter",
       false,
       "view.affine",
       record(tag(1000)),
       kException,
       "Uncaught exception thrown in SetValue(0x{c}, view.affine,null)\n"
       "Invalid conversion from value type 1000 to matrix_type\n",
       {}},
      {"unknown tag 15 to a lenient setter", false, "view.fov", record(tag(15)), 0, "", 0.0},
      {"unknown tag -1 to the text setter",
       false,
       "commands.activeCommand",
       record(tag(-1)),
       kException,
       "Uncaught exception thrown in SetValue(0x{c}, commands.activeCommand,null)\n"
       "Invalid conversion from value type -1 to string_type\n",
       {}},
      {"untyped to a record setter",
       false,
       "view.extents",
       record(zelvit::auto_type),
       kException,
       "Uncaught exception thrown in SetValue(0x{c}, view.extents,null)\n"
       "Invalid conversion from value type -2 to box_type\n",
       {}},
      {"untyped to a lenient setter", false, "motion", record(zelvit::auto_type), 0, "", false},
      {"untyped to the text setter",
       false,
       "commands.activeCommand",
       record(zelvit::auto_type),
       kException,
       "Uncaught exception thrown in SetValue(0x{c}, commands.activeCommand,null)\n"
       "Invalid conversion from value type -2 to string_type\n",
       {}},
      {"null text",
       false,
       "commands.activeCommand",
       value(nullptr, 16UL),
       kException,
       "Uncaught exception thrown in SetValue(0x{c}, commands.activeCommand,empty)\n"
       "The command identifier is a null text.\n",
       {}},
      {"null read-only text",
       false,
       "commands.activeCommand",
       record(zelvit::const_string_type, &value_payload::as_string,
              zelvit::string_payload{nullptr, 3}),
       kException,
       "Uncaught exception thrown in SetValue(0x{c}, commands.activeCommand,empty)\n"
       "The command identifier is a null text.\n",
       {}},
      {"read-only text without its zero byte",
       false,
       "commands.activeCommand",
       record(zelvit::const_string_type, &value_payload::as_string,
              zelvit::string_payload{g_unterminated, sizeof g_unterminated}),
       kException,
       "Uncaught exception thrown in SetValue(0x{c}, commands.activeCommand,abcd)\n"
       "The command identifier is not terminated within its length.\n",
       {}},
      {"a buffer filled to its length", false, "commands.activeCommand",
       value(g_unterminated, sizeof g_unterminated), 0, "", std::string("abcd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CerrCapture cerr;
    // The model is shared by all cases and its call list keeps growing, so each case compares
    // against the count before it.
    const std::size_t calls_before = model.Calls().size();
    // Works on a copy because a getter may write to its record; c.input keeps the original tag for
    // the comparison below.
    value v = c.input;
    const long result = c.getter ? standin::call_getter(handle, c.property, v)
                                 : standin::call_setter(handle, c.property, v);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(cerr.Text(), with_cookie(c.message, hex(cookie)));
    const std::vector<quarnet_test::Call> calls = model.Calls();
    if (std::holds_alternative<std::monostate>(c.received)) {
      EXPECT_EQ(calls.size(), calls_before) << "the model was not called";
      // A refused record keeps its tag, so the caller cannot mistake it for an answer.
      EXPECT_EQ(v.tag, c.input.tag);
    } else {
      // Must be an ASSERT: calling back() on an empty list would be undefined.
      ASSERT_EQ(calls.size(), calls_before + 1);
      EXPECT_TRUE(quarnet_test::SameArgument(calls.back().argument, c.received));
    }
  }
}

TEST_F(bad_input_test, unregistered_cookie) {
  const CerrCapture cerr;
  value v = record(zelvit::auto_type);
  EXPECT_EQ(CZelvitInterface::GetPivotPosition(0, "pivot.position", &v), kOutOfRange);
  // The cast makes it possible to take the address of a temporary, which lives until the whole
  // expression ends and so outlasts the callback.
  EXPECT_EQ(
      CZelvitInterface::SetPivotVisible(0, "pivot.visible", &static_cast<const value&>(value(1L))),
      kOutOfRange);
  EXPECT_EQ(cerr.Text(),
            "std::out_of_range exception thrown in GetValue(0x0, pivot.position, value)\n"
            "nullCookie does not exist in the Collection\n"
            "std::out_of_range exception thrown in SetValue(0x0, pivot.visible, value)\n"
            "1Cookie does not exist in the Collection\n");
  EXPECT_TRUE(model.Calls().empty());
}

TEST_F(bad_input_test, library_exceptions_around_reads_and_writes) {
  // Messages about reads and writes name the connection's handle, where messages from callbacks
  // name the cookie.
  const std::string h = hex(handle);
  // Taking any arguments lets the same lambda serve as both the read hook and the write hook.
  const auto standard = [](auto...) -> std::optional<long> { throw std::runtime_error("boom"); };
  const auto other = [](auto...) -> std::optional<long> { throw 42; };
  {
    const CerrCapture cerr;
    standin::on_read(standard);
    value v = record(zelvit::auto_type);
    EXPECT_EQ(model.Read("view.fov", v), kException);
    standin::on_write(standard);
    // The value is part of the message: 1.0 prints as "1", and the untyped record of the read
    // prints as "null".
    EXPECT_EQ(model.Write("frame.time", value(1.0)), kException);
    EXPECT_EQ(cerr.Text(), "exception thrown in ZvReadValue(0x" + h +
                               ", view.fov, value)\nnull boom\n"
                               "exception thrown in ZvWriteValue(0x" +
                               h + ", frame.time, value)\n1 boom\n");
  }
  {
    // Not a standard exception: it passes to the model's caller, unreported.
    const CerrCapture cerr;
    standin::on_read(other);
    std::string text;
    EXPECT_THROW(model.Read("commands.activeSet", text), int);
    standin::on_write(other);
    // PutActiveCommands reaches the library through the write hook, so the int thrown there passes
    // through it as well.
    EXPECT_THROW(model.PutActiveCommands("main"), int);
    EXPECT_EQ(cerr.Text(), "");
  }
  // Reads and writes go from the model to the library and must not call an accessor on the way.
  EXPECT_TRUE(model.Calls().empty());
}

}  // namespace
