// The connection object against the stand-in library.
#include "navigation/connection.hpp"

#include <gtest/gtest.h>

#include "accessors_fixture.hpp"
#include "model_fixture.hpp"
#include "navigation/errors.hpp"
#include "records.hpp"
#include "text_helpers.hpp"

namespace {

namespace standin = zelvit_standin;
using quarnet_test::CerrCapture;
using quarnet_test::failure_of;
using quarnet_test::kNotOpen;
using quarnet_test::record;
using Vexo::Hovrix::Navigation3D::CZelvitInterface;
using Vexo::Hovrix::Navigation3D::IAccessors;

class connection_test : public testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
  void TearDown() override { standin::reset(); }

  // Must stay declared before `connection`: members are initialised in declaration order, and the
  // initialiser below reads this pointer.
  std::shared_ptr<quarnet_test::Accessors> accessors = std::make_shared<quarnet_test::Accessors>();
  CZelvitInterface connection{std::shared_ptr<IAccessors>(accessors), true,
                              zelvit::zvOptions::selected};
};

TEST_F(connection_test, empty_profile_is_refused_in_either_state) {
  EXPECT_EQ(failure_of([&] { connection.Open(""); }), "The text for the profile is empty.");
  EXPECT_THROW(connection.Open(""), std::invalid_argument);
  connection.Open("first");
  // An empty profile is still reported as a bad argument while a connection is open, not as an
  // already open connection.
  EXPECT_THROW(connection.Open(""), std::invalid_argument);
  EXPECT_EQ(standin::connections().size(), 1u) << "still connected";
}

TEST_F(connection_test, open_hands_over_profile_rows_and_options) {
  connection.Open("profile");
  const standin::Connection c = standin::connections().at(0);
  EXPECT_EQ(c.profile, "profile");
  EXPECT_EQ(c.options.size, 12u);
  EXPECT_TRUE(c.options.flag);
  EXPECT_EQ(c.options.option_flags, zelvit::zvOptions::selected);
  EXPECT_EQ(c.rows.size(), 32u);
  // The library hands this cookie back with its callbacks, and the static accessors find the
  // object by it, so a row with another cookie would miss this connection.
  for (const standin::Row& row : c.rows) EXPECT_EQ(row.cookie, connection.GetCookie());
}

TEST_F(connection_test, second_open_is_refused) {
  connection.Open("first");
  try {
    connection.Open("second");
    ADD_FAILURE() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), zelvit::make_error_code(zelvit::zelvit_errc::connection_already_open));
    EXPECT_EQ(std::string(e.what()).rfind("Connection to the library is already open.", 0), 0u);
  }
  // The count of 1 shows that the second Open is turned down before it reaches the library's
  // create call.
  EXPECT_EQ(standin::create_calls(), 1u);
  EXPECT_EQ(standin::connections().at(0).profile, "first");
}

TEST_F(connection_test, failed_create_reports_the_low_16_bits) {
  // The error is the result's low 16 bits, whatever stands above them: 0x80040037 and
  // 0x7FFF00410037 both end in 0x0037, which is 55. The second value needs a long wider than 32
  // bits. Even 0x80071234, with its different upper half, is reported in the library's category.
  const struct {
    long result;
    int error;
  } cases[] = {{0x80040037L, 55}, {0x7FFF00410037L, 55}, {0x80071234L, 0x1234}};
  for (const auto& c : cases) {
    standin::fail_next_create(c.result);
    try {
      connection.Open("profile");
      ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error);
      EXPECT_STREQ(e.code().category().name(), "zelvit");
      EXPECT_EQ(std::string(e.what()).rfind("Cannot create a connection to the 3DMouse.", 0), 0u);
    }
  }
  standin::fail_next_create(0x80040037L);
  EXPECT_EQ(failure_of([&] { connection.Open("profile"); }),
            "Cannot create a connection to the 3DMouse.: Insufficient buffer space.");
  EXPECT_TRUE(standin::connections().empty());
  // Open() without an argument reuses the profile of the last successful Open. The attempts so far
  // all failed, so it finds an empty text.
  EXPECT_EQ(failure_of([&] { connection.Open(); }), "The text for the profile is empty.")
      << "no profile was stored";
}

TEST_F(connection_test, close_and_reopen) {
  connection.Close();
  EXPECT_EQ(standin::close_calls(), 0u) << "nothing to close";
  connection.Open("first");
  connection.Close();
  // Closing twice is harmless: the second call finds nothing open, and the count stays at 1.
  connection.Close();
  EXPECT_EQ(standin::close_calls(), 1u);
  connection.Open("second");
  connection.Close();
  connection.Open();
  const standin::Connection c = standin::connections().at(0);
  EXPECT_EQ(c.profile, "second") << "Open() reuses the last profile";
  // Two closes have passed, yet the new rows carry the cookie the object still reports: Close ends
  // the connection, not the registration.
  EXPECT_EQ(c.rows.front().cookie, connection.GetCookie()) << "the cookie stays registered";
}

TEST_F(connection_test, reads_and_writes_need_a_connection) {
  const CerrCapture cerr;
  // A recognisable start value, to show that the refused read leaves the caller's text untouched.
  std::string text = "keep";
  zelvit::value v = record(zelvit::auto_type);
  EXPECT_EQ(connection.Write("frame.time", zelvit::value(1.0)), kNotOpen);
  EXPECT_EQ(connection.Read("view.fov", v), kNotOpen);
  EXPECT_EQ(connection.Read("commands.activeSet", text), kNotOpen);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(cerr.Text(), "");
}

TEST_F(connection_test, text_read_grows_the_buffer_once) {
  connection.Open("profile");
  const unsigned long long handle = quarnet_test::only_handle();
  // The text starts empty, so five characters do not fit at first: the read has to enlarge it and
  // ask again before it can return 0.
  standin::set_text(handle, "commands.activeSet", "hello");
  std::string text;
  EXPECT_EQ(connection.Read("commands.activeSet", text), 0);
  EXPECT_EQ(text, "hello");
  // The opposite case: 20 characters of room for a text of 5, so the leftover x's must be cut off.
  text.assign(20, 'x');
  EXPECT_EQ(connection.Read("commands.activeSet", text), 0);
  EXPECT_EQ(text, "hello") << "resized to the length read";

  int reads = 0;
  // This hook answers in the library's place and reports too little room on each call while asking
  // for 5 characters. The read tries once more with the larger buffer and then returns that result
  // instead of looping.
  standin::on_read([&](unsigned long long, const char*, zelvit::value* v) -> std::optional<long> {
    ++reads;
    v->payload.as_string.length = 5;
    return 0x80040037L;
  });
  text.clear();
  EXPECT_EQ(connection.Read("commands.activeSet", text), 0x80040037L);
  EXPECT_EQ(reads, 2) << "one retry";
  EXPECT_EQ(text.size(), 5u);
}

TEST_F(connection_test, library_exceptions_become_messages) {
  connection.Open("profile");
  const unsigned long long handle = quarnet_test::only_handle();
  std::ostringstream h;
  h << std::hex << handle;
  const CerrCapture cerr;
  // A std::exception leaving the library's write becomes the result 0x80040005 and a message on
  // std::cerr that shows the call, the value and what().
  standin::on_write(
      [](unsigned long long, const char*, const zelvit::value*) -> std::optional<long> {
        throw std::runtime_error("boom");
      });
  EXPECT_EQ(connection.Write("frame.time", zelvit::value(12.5)), 0x80040005L);
  standin::on_read([](unsigned long long, const char*, zelvit::value* v) -> std::optional<long> {
    // Filled in before the throw, to show that the message prints the value as the failed call
    // left it: a long, 7.
    v->tag = zelvit::long_type;
    v->payload.as_long = 7;
    throw std::logic_error("bang");
  });
  zelvit::value v = record(zelvit::auto_type);
  EXPECT_EQ(connection.Read("view.fov", v), 0x80040005L);
  EXPECT_EQ(cerr.Text(), "exception thrown in ZvWriteValue(0x" + h.str() +
                             ", frame.time, value)\n12.5 boom\n"
                             "exception thrown in ZvReadValue(0x" +
                             h.str() + ", view.fov, value)\n7 bang\n");

  // An int is not a std::exception, so it is not turned into a result code and reaches the caller
  // of Write.
  standin::on_write([](unsigned long long, const char*,
                       const zelvit::value*) -> std::optional<long> { throw 7; });
  EXPECT_THROW(connection.Write("frame.time", zelvit::value(1.0)), int);
  standin::on_write(nullptr);
  standin::on_read([](unsigned long long, const char*, zelvit::value*) {
    return std::optional<long>(0x8004ABCDL);
  });
  EXPECT_EQ(connection.Read("view.fov", v), 0x8004ABCDL) << "library results pass unchanged";
}

TEST_F(connection_test, destruction_erases_the_cookie_before_closing) {
  auto doomed = std::make_unique<CZelvitInterface>(std::shared_ptr<IAccessors>(accessors), false,
                                                   zelvit::zvOptions::none);
  doomed->Open("profile");
  const unsigned long long handle = standin::connections().back().handle;
  long during_close = 0;
  // Runs inside the close call that the destructor makes. The getter no longer finds the cookie
  // and answers out of range, 0x16 or 22 in the low bits. In the opposite order a late callback
  // could still reach an object that is being destroyed.
  standin::during_close([&](unsigned long long closing) {
    zelvit::value v = record(zelvit::auto_type);
    const CerrCapture cerr;
    during_close = standin::call_getter(closing, "view.affine", v);
  });
  doomed.reset();
  EXPECT_EQ(during_close, 0x80040016L) << "the cookie was gone when the library closed";
  EXPECT_FALSE(standin::connection(handle).has_value());
  EXPECT_EQ(standin::close_calls(), 1u);
}

// The library may call back from inside its create and close calls, on the
// calling thread: Open and Close from there are refused, not locked twice.
TEST_F(connection_test, open_and_close_from_inside_the_library_are_refused) {
  std::vector<std::string> outcomes;
  const auto attempt = [&](auto call) { outcomes.push_back(quarnet_test::reentry_outcome(call)); };
  standin::during_create([&](unsigned long long) {
    attempt([&] { connection.Open("again"); });
    attempt([&] { connection.Close(); });
  });
  standin::during_close([&](unsigned long long) {
    attempt([&] { connection.Close(); });
    attempt([&] { connection.Open("again"); });
  });
  connection.Open("first");
  EXPECT_EQ(standin::connections().at(0).profile, "first");
  connection.Close();
  EXPECT_EQ(outcomes, std::vector<std::string>(4, "refused"));
  EXPECT_EQ(standin::create_calls(), 1u);
  EXPECT_EQ(standin::close_calls(), 1u);
  EXPECT_TRUE(standin::connections().empty());

  standin::during_create(nullptr);
  standin::during_close(nullptr);
  connection.Open("later");
  EXPECT_EQ(standin::connections().size(), 1u) << "the refusals left nothing locked";
}

// The library stores the handle before its create call returns, so a callback
// made from inside it can already write and read properties.
TEST_F(connection_test, writes_and_reads_from_inside_create_reach_the_library) {
  // Neither result starts at 0, so the checks for 0 below also prove that the hook ran.
  long wrote = -1;
  long read = -1;
  // Starts as auto_type; the read changes the tag to the type of the stored value, double.
  zelvit::value back = record(zelvit::auto_type);
  standin::during_create([&](unsigned long long) {
    wrote = connection.Write("frame.time", zelvit::value(2.5));
    read = connection.Read("frame.time", back);
  });
  connection.Open("first");
  EXPECT_EQ(wrote, 0);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(back.tag, zelvit::double_type);
  EXPECT_EQ(back.payload.as_double, 2.5);
  const std::optional<standin::Written> written =
      standin::written(standin::connections().at(0).handle, "frame.time");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->record.payload.as_double, 2.5);
}

}  // namespace
