// Result codes and the navigation library's error category.
//
// A result is a signed 64-bit `long`: 0 for success, anything else a failure.
// Every failure the client forms is positive, so results are tested against
// 0 only, never by their sign. Everything here is safe on any thread.
#pragma once

#include <cstdint>
#include <system_error>

namespace zelvit {

// The navigation library's error numbers: the same on every platform.
namespace zelvit_errc {
enum zelvit_errc_t : std::int32_t {
  connection_not_open = 1,
  exception_in_call = 5,
  out_of_range_in_call = 22,
  insufficient_buffer_space = 55,
  connection_already_open = 56,
  not_implemented = 78,
  no_data_available = 96,
  property_not_located = 513,
  function_not_valid = 514,
};
}  // namespace zelvit_errc

// Error number -> result: bits 0-15 the number, bits 16-30 facility 4, bit 31
// set, bits 32-63 clear. Zero and negative numbers pass unchanged.
constexpr long to_result_code(long error) noexcept {
  return error <= 0 ? error : (error & 0xFFFF) | 0x40000L | 0x80000000L;
}

static_assert(to_result_code(zelvit_errc::not_implemented) == 0x8004004EL);
static_assert(to_result_code(zelvit_errc::connection_not_open) > 0);

// (number, the library's category "zelvit").
std::error_code make_error_code(zelvit_errc::zelvit_errc_t error) noexcept;

// Result -> error code: the low 16 bits as the value, in the library's
// category when bits 16-30 hold facility 4, else in the generic category.
std::error_code error_code_from_result(long result) noexcept;

}  // namespace zelvit
