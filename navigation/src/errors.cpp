/*
 * Turns numeric results into std::error_code values; the category picked here later supplies the
 * message, falling back to the generic wording for codes it has no text for.
 */
#include "navigation/errors.hpp"

#include "error_category.hpp"

namespace zelvit {

const char* zelvit_error_category::name() const noexcept { return "zelvit"; }

std::string zelvit_error_category::message(int error) const {
  switch (error) {
    case zelvit_errc::insufficient_buffer_space:
      return "Insufficient buffer space.";
    case zelvit_errc::property_not_located:
      return "Cannot locate the requested zelvit property.";
    case zelvit_errc::function_not_valid:
      return "The requested function is not valid.";
    default:
      return std::generic_category().message(error);
  }
}

std::error_code make_error_code(zelvit_errc::zelvit_errc_t error) noexcept {
  return {error, zelvit_category};
}

std::error_code error_code_from_result(long result) noexcept {
  const int error = static_cast<int>(result & 0xFFFF);
  // The mask drops the sign bit: 0x80040005 gives code 5, facility 4; 0x80070005 gives facility 7,
  // hence the generic category.
  const long facility = (result >> 16) & 0x7FFF;
  if (facility == 4) return {error, zelvit_category};
  return {error, std::generic_category()};
}

}  // namespace zelvit
