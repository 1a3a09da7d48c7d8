/*
 * Tests how the library's error numbers, its result codes and std::error_code are turned into one
 * another. Going out, an error number is packed into the low 16 bits of a result code; coming
 * back, the bits above them decide which category the number belongs to. The remaining tests
 * follow the category's messages into the text of a std::system_error. The tests share no state.
 */
#include "navigation/errors.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace {

namespace errc = zelvit::zelvit_errc;

// Only the low 16 bits of a positive error survive: 0x12345 becomes 0x2345 under 0x80040000. Zero
// and negative input pass through unchanged.
TEST(errors_test, to_result_code_forms_positive_failures) {
  const struct {
    long error;
    long result;
  } cases[] = {
      {errc::connection_not_open, 0x80040001L},
      {errc::exception_in_call, 0x80040005L},
      {errc::out_of_range_in_call, 0x80040016L},
      {errc::not_implemented, 0x8004004EL},
      {errc::no_data_available, 0x80040060L},
      {0x12345, 0x80042345L},
      {0, 0},
      {-7, -7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zelvit::to_result_code(c.error), c.result) << c.error;
  }
  EXPECT_EQ(zelvit::to_result_code(errc::not_implemented), 2147745870L);
  for (const long error : {1L, 5L, 22L, 78L, 96L}) EXPECT_GT(zelvit::to_result_code(error), 0);
}

TEST(errors_test, error_code_from_result_by_facility) {
  // This reference shares its name with the namespace, but lookup of a name before :: passes over
  // variables, so zelvit:: still works below.
  const std::error_category& zelvit = zelvit::make_error_code(errc::exception_in_call).category();
  const struct {
    long result;
    int value;
    bool library_category;
  } cases[] = {
      {0x80040016L, 22, true},
      {static_cast<long>(static_cast<std::int32_t>(0x80040005u)), 5, true},  // sign-extended
      {0x00041234L, 0x1234, true},                                           // bit 31 clear
      {55, 55, false},                                                       // no facility
      {0x80030007L, 7, false},                                               // facility 3
  };
  for (const auto& c : cases) {
    const std::error_code code = zelvit::error_code_from_result(c.result);
    EXPECT_EQ(code.value(), c.value) << std::hex << c.result;
    EXPECT_EQ(&code.category() == &zelvit, c.library_category) << std::hex << c.result;
    if (!c.library_category) {
      EXPECT_EQ(&code.category(), &std::generic_category());
    }
  }
}

TEST(errors_test, category_name_and_messages) {
  const std::error_code code = zelvit::make_error_code(errc::insufficient_buffer_space);
  EXPECT_EQ(code.value(), 55);
  EXPECT_STREQ(code.category().name(), "zelvit");
  const std::error_category& category = code.category();
  EXPECT_EQ(category.message(55), "Insufficient buffer space.");
  EXPECT_EQ(category.message(513), "Cannot locate the requested zelvit property.");
  EXPECT_EQ(category.message(514), "The requested function is not valid.");
  // Numbers without a text of their own, such as 56 right after 55, borrow the generic category's
  // message.
  for (const int generic : {0, 1, 5, 22, 56, 78, 96}) {
    EXPECT_EQ(category.message(generic), std::generic_category().message(generic)) << generic;
  }
}

TEST(errors_test, system_error_text_carries_the_category_message) {
  const std::system_error error(zelvit::make_error_code(errc::insufficient_buffer_space),
                                "Cannot create a connection to the 3DMouse.");
  EXPECT_STREQ(error.what(),
               "Cannot create a connection to the 3DMouse.: Insufficient buffer space.");
}

}  // namespace
