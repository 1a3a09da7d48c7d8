/*
 * Checks the tagged record zelvit::value, from its constructors to the ways of reading it back.
 * Strict views return a reference or pointer to the payload in place and throw conversion_error
 * when the tag does not fit; the writable ones also claim an untyped record by setting its tag.
 * Lenient conversions to long, bool and double instead give a result for every tag tried here,
 * falling back to zero. Tables of cases drive the larger tests, with records built directly from a
 * tag and a payload so that states no constructor produces can be tried too.
 */
#include "navigation/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "records.hpp"
#include "text_helpers.hpp"

namespace {

using quarnet_test::failure_of;
using quarnet_test::record;
using quarnet_test::tag;
using zelvit::value;
using zelvit::value_payload;

// A writable buffer keeps the length it is given, while a std::string is tagged as constant text
// and its length includes the terminating zero: "main" gives 5 and an empty string 1.
TEST(value_test, constructors_write_tag_and_payload) {
  char buffer[4] = {};
  const value string(buffer, 4UL);
  EXPECT_EQ(string.tag, zelvit::string_type);
  EXPECT_EQ(string.payload.as_string.text, buffer);
  EXPECT_EQ(string.payload.as_string.length, 4u);

  const std::string id = "main";
  // The record borrows the string's characters, so the string must outlive it and stay unmodified.
  const value text(id);
  EXPECT_EQ(text.tag, zelvit::const_string_type);
  EXPECT_EQ(text.payload.as_string.text, id.c_str());
  EXPECT_EQ(text.payload.as_string.length, 5u);

  const std::string empty;
  const value none(empty);
  EXPECT_EQ(none.payload.as_string.length, 1u);
  EXPECT_STREQ(none.payload.as_string.text, "");

  EXPECT_EQ(value(-7L).tag, zelvit::long_type);
  EXPECT_EQ(value(-7L).payload.as_long, -7);
  EXPECT_EQ(value(1.5).tag, zelvit::double_type);
  EXPECT_EQ(value(1.5).payload.as_double, 1.5);
  const siActionNodeEx_s node{};
  EXPECT_EQ(value(&node).tag, zelvit::action_node_type);
  // Only the address is stored; the node must stay alive as long as the record is used.
  EXPECT_EQ(value(&node).payload.as_node, &node);
}

TEST(value_test, writable_view_types_an_untyped_record) {
  value v = record(zelvit::auto_type);
  // Taking the reference is what sets the tag, even before anything is written through it.
  zelvit::matrix& m = v;
  EXPECT_EQ(v.tag, zelvit::matrix_type);
  m.m23 = 4.5;
  EXPECT_EQ(v.payload.as_matrix.m23, 4.5);
}

TEST(value_test, writable_views_accept_own_tag_and_untyped) {
  struct Case {
    zelvit::value_tag_t own;
    std::function<void(value&)> view;
  };
  const Case cases[] = {
      {zelvit::matrix_type, [](value& v) { static_cast<void>(static_cast<zelvit::matrix&>(v)); }},
      {zelvit::plane_type, [](value& v) { static_cast<void>(static_cast<zelvit::plane&>(v)); }},
      {zelvit::box_type, [](value& v) { static_cast<void>(static_cast<zelvit::box&>(v)); }},
      {zelvit::frustum_type, [](value& v) { static_cast<void>(static_cast<zelvit::frustum&>(v)); }},
      {zelvit::point_type, [](value& v) { static_cast<void>(static_cast<zelvit::point&>(v)); }},
      {zelvit::double_type, [](value& v) { static_cast<void>(static_cast<double&>(v)); }},
      {zelvit::bool_type, [](value& v) { static_cast<void>(static_cast<unsigned int&>(v)); }},
  };
  // Each view runs on two fresh records, because the first run changes the tag: untyped becomes
  // the view's own tag, and a record that already has that tag keeps it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    value untyped = record(zelvit::auto_type);
    c.view(untyped);
    EXPECT_EQ(untyped.tag, c.own);
    value typed = record(c.own);
    c.view(typed);
    EXPECT_EQ(typed.tag, c.own);
  }
}

TEST(value_test, double_view_retags_float_without_touching_bytes) {
  value v = record(zelvit::float_type, &value_payload::as_float, 0.1f);
  const value before = v;
  // The view changes the tag but converts nothing. The bytes of 0.1f now count as part of a
  // double, so code that takes this view must write a value before anyone reads one.
  static_cast<void>(static_cast<double&>(v));
  EXPECT_EQ(v.tag, zelvit::double_type);
  EXPECT_EQ(std::memcmp(&v.payload, &before.payload, sizeof v.payload), 0);
}

TEST(value_test, views_that_do_not_fit_name_tag_and_target) {
  struct Case {
    int tag;
    std::function<void(value&)> view;
    const char* text;
  };
  // The message gives the tag as a signed number and then the type asked for, so tag 5 yields both
  // "matrix_type" and "vector_type". An unsigned int view reports bool_type, and a const char*
  // view string_type. std::as_const selects the read-only conversion; without it a non-const
  // record would use the writable one where both exist.
  const Case cases[] = {
      {7, [](value& v) { static_cast<void>(static_cast<zelvit::box&>(v)); },
       "Invalid conversion from value type 7 to box_type"},
      {4, [](value& v) { static_cast<void>(static_cast<unsigned int&>(v)); },
       "Invalid conversion from value type 4 to bool_type"},
      {3, [](value& v) { static_cast<void>(static_cast<zelvit::point&>(v)); },
       "Invalid conversion from value type 3 to point_type"},
      {-2, [](value& v) { static_cast<void>(static_cast<const zelvit::point&>(std::as_const(v))); },
       "Invalid conversion from value type -2 to point_type"},
      {5, [](value& v) { static_cast<void>(static_cast<const zelvit::matrix&>(std::as_const(v))); },
       "Invalid conversion from value type 5 to matrix_type"},
      {5, [](value& v) { static_cast<void>(static_cast<const zelvit::vector&>(std::as_const(v))); },
       "Invalid conversion from value type 5 to vector_type"},
      {12, [](value& v) { static_cast<void>(static_cast<const zelvit::box&>(std::as_const(v))); },
       "Invalid conversion from value type 12 to box_type"},
      {11,
       [](value& v) { static_cast<void>(static_cast<const zelvit::frustum&>(std::as_const(v))); },
       "Invalid conversion from value type 11 to frustum_type"},
      {9, [](value& v) { static_cast<void>(static_cast<const char*>(std::as_const(v))); },
       "Invalid conversion from value type 9 to string_type"},
      {14, [](value& v) { static_cast<void>(static_cast<zelvit::frustum&>(v)); },
       "Invalid conversion from value type 14 to frustum_type"},
      {1000, [](value& v) { static_cast<void>(static_cast<zelvit::plane&>(v)); },
       "Invalid conversion from value type 1000 to plane_type"},
      {-1, [](value& v) { static_cast<void>(static_cast<double&>(v)); },
       "Invalid conversion from value type -1 to double_type"},
  };
  for (const Case& c : cases) {
    // Tags such as -2 and 1000 stand for numbers a caller might send that have no view at all.
    value v = record(tag(c.tag));
    // A view that wrongly succeeds yields "" and fails the comparison, while an exception of
    // another type escapes and fails the test.
    EXPECT_EQ(failure_of<zelvit::conversion_error>([&] { c.view(v); }), c.text);
    EXPECT_EQ(v.tag, c.tag) << "a failed view keeps the tag";
  }
}

TEST(value_test, read_only_views_return_the_payload_in_place) {
  const value m = record(zelvit::matrix_type, &value_payload::as_matrix, zelvit::matrix{});
  // Comparing addresses shows that no copy is made; equal contents alone would not.
  EXPECT_EQ(&static_cast<const zelvit::matrix&>(m), &m.payload.as_matrix);
  const value p = record(zelvit::point_type, &value_payload::as_point, zelvit::point{1, 2, 3});
  EXPECT_EQ(static_cast<const zelvit::point&>(p).z, 3.0);
  const value d = record(zelvit::vector_type, &value_payload::as_vector, zelvit::vector{0, 0, 1});
  EXPECT_EQ(static_cast<const zelvit::vector&>(d).z, 1.0);
  char text[] = "fit";
  // One view serves both string tags. The length of 4 counts the terminating zero of "fit".
  for (const auto t : {zelvit::string_type, zelvit::const_string_type}) {
    const value s = record(t, &value_payload::as_string, zelvit::string_payload{text, 4});
    // With two char pointers EXPECT_EQ compares the addresses, not the characters.
    EXPECT_EQ(static_cast<const char*>(s), text) << "the text itself, not a copy";
  }
}

// One record with the result expected from each of the three conversions.
struct Lenient {
  const char* name;
  value record;
  long as_long;
  bool as_bool;
  double as_double;
};

TEST(value_test, lenient_conversions) {
  int object = 0;
  // The bool payload is an unsigned int and keeps its full value, so 0xFFFFFFFF becomes
  // 4294967295, not 1 or -1. Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2. Numbers
  // beyond long stop at its limits. 2^53+1 has no exact double and loses its last 1. A pointer
  // counts as zero and false even when it is not null, as do the tags without a number.
  const Lenient cases[] = {
      {"bool 0xFFFFFFFF", record(zelvit::bool_type, &value_payload::as_bool, 0xFFFFFFFFu),
       4294967295L, true, 4294967295.0},
      {"bool 0", record(zelvit::bool_type, &value_payload::as_bool, 0u), 0, false, 0.0},
      {"long 5", record(zelvit::long_type, &value_payload::as_long, 5L), 5, true, 5.0},
      {"long 2^53+1", record(zelvit::long_type, &value_payload::as_long, (1L << 53) + 1),
       (1L << 53) + 1, true, 9007199254740992.0},
      {"double 2.9", record(zelvit::double_type, &value_payload::as_double, 2.9), 2, true, 2.9},
      {"double -2.9", record(zelvit::double_type, &value_payload::as_double, -2.9), -2, true, -2.9},
      {"double -0.0", record(zelvit::double_type, &value_payload::as_double, -0.0), 0, false, -0.0},
      {"float -2.5", record(zelvit::float_type, &value_payload::as_float, -2.5f), -2, true, -2.5},
      {"float -0.0", record(zelvit::float_type, &value_payload::as_float, -0.0f), 0, false, -0.0},
      {"double 1e300", record(zelvit::double_type, &value_payload::as_double, 1e300),
       std::numeric_limits<long>::max(), true, 1e300},
      {"double -1e300", record(zelvit::double_type, &value_payload::as_double, -1e300),
       std::numeric_limits<long>::min(), true, -1e300},
      {"pointer",
       record(zelvit::pointer_type, &value_payload::as_pointer, static_cast<void*>(&object)), 0,
       false, 0.0},
      {"untyped", record(zelvit::auto_type), 0, false, 0.0},
      {"image array", record(zelvit::image_array_type), 0, false, 0.0},
      {"tag 1000", record(tag(1000)), 0, false, 0.0},
  };
  for (const Lenient& c : cases) {
    SCOPED_TRACE(c.name);
    const value& v = c.record;
    EXPECT_EQ(static_cast<long>(v), c.as_long);
    EXPECT_EQ(static_cast<bool>(v), c.as_bool);
    EXPECT_EQ(static_cast<double>(v), c.as_double);
    // -0.0 equals 0.0 in the comparison above, so the sign needs its own check.
    EXPECT_EQ(std::signbit(static_cast<double>(v)), std::signbit(c.as_double));
  }
}

TEST(value_test, long_conversion_at_the_ends_of_long) {
  // 2^63 is the first double and float beyond long; just below it they are
  // 2^10 (double) and 2^39 (float) apart, and -2^63 is long's lowest value.
  struct Case {
    const char* name;
    value record;
    long as_long;
  };
  constexpr long largest = std::numeric_limits<long>::max();
  constexpr long lowest = std::numeric_limits<long>::min();
  // Casting a floating value outside long's range is undefined in C++, so the limit must be
  // applied before the cast. The largest long, 2^63 - 1, rounds to 2^63 as a double; a test for
  // "greater than the largest long" would therefore let 2^63 itself through. -2^63 is exact and
  // needs no limiting.
  const Case cases[] = {
      {"double 2^63", record(zelvit::double_type, &value_payload::as_double, 0x1p63), largest},
      {"double below 2^63",
       record(zelvit::double_type, &value_payload::as_double, std::nextafter(0x1p63, 0.0)),
       9223372036854774784L},  // 2^63 - 2^10
      {"double -2^63", record(zelvit::double_type, &value_payload::as_double, -0x1p63), lowest},
      {"float 2^63", record(zelvit::float_type, &value_payload::as_float, 0x1p63f), largest},
      {"float below 2^63",
       record(zelvit::float_type, &value_payload::as_float, std::nextafter(0x1p63f, 0.0f)),
       9223371487098961920L},  // 2^63 - 2^39
      {"float -2^63", record(zelvit::float_type, &value_payload::as_float, -0x1p63f), lowest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<long>(c.record), c.as_long);
  }
}

TEST(value_test, lenient_conversions_of_nan) {
  // NaN is kept out of the table above because it is unequal to itself, so EXPECT_EQ could never
  // pass for it.
  for (const value& v : {record(zelvit::double_type, &value_payload::as_double,
                                std::numeric_limits<double>::quiet_NaN()),
                         record(zelvit::float_type, &value_payload::as_float,
                                std::numeric_limits<float>::quiet_NaN())}) {
    // NaN is not equal to zero, hence true, although the same record gives 0 as a long.
    EXPECT_TRUE(static_cast<bool>(v));
    EXPECT_TRUE(std::isnan(static_cast<double>(v)));
    // Comparisons with NaN are false, so range checks alone would not catch it before the cast.
    EXPECT_EQ(static_cast<long>(v), 0) << "NaN truncates to 0";
  }
}

TEST(value_test, bounded_text_stops_at_zero_or_length) {
  // The zero sits at index 3 and the array does not end in one. With length 6 the zero stops the
  // text at "fit"; with length 2 the length stops it first, at "fi".
  char buffer[] = {'f', 'i', 't', '\0', 'x', 'y'};
  EXPECT_EQ(zelvit::bounded_text({buffer, sizeof buffer}), "fit");
  EXPECT_EQ(zelvit::bounded_text({buffer, 2}), "fi");
  // A null pointer gives empty text whatever the length says, so the 10 must not lead to a read.
  EXPECT_EQ(zelvit::bounded_text({nullptr, 10}), "");
}

}  // namespace
