/*
 * Converts tagged value records to C++ types in three ways. Mutable references may retag the
 * record to the type asked for, const views demand the exact tag, and both throw conversion_error
 * on a mismatch. The by-value long, bool and double conversions go through cast_value, which never
 * throws.
 */
#include "navigation/value.hpp"

#include <cmath>
#include <limits>
#include <sstream>

namespace zelvit {
namespace {

// Truncation toward zero, defined for every double: NaN gives 0 and values
// beyond the range of long give its nearest end.
long truncate_to_long(double d) noexcept {
  constexpr double two_to_63 = 9223372036854775808.0;
  // NaN fails every ordered comparison, so without this test it would reach the cast, which is
  // undefined for it.
  if (std::isnan(d)) return 0;
  // 2^63 itself is already out of range, hence >=; -2^63 still fits, hence the strict < below.
  if (d >= two_to_63) return std::numeric_limits<long>::max();
  if (d < -two_to_63) return std::numeric_limits<long>::min();
  return static_cast<long>(d);
}

}  // namespace

// A reader of C strings would stop at the zero: "ab\0cd" would arrive as "ab".
void require_c_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("embedded null character");
  }
}

void value::throw_conversion_error(const std::string& target) const {
  std::ostringstream text;
  text << "Invalid conversion from value type " << static_cast<std::int32_t>(tag) << " to "
       << target;
  throw conversion_error(text.str().c_str());
}

template <typename T>
T& value::conversion_operator(T value_payload::*member, value_tag_t own_tag, const char* target) {
  // An untyped record takes the type of its first mutable access, so a later request for another
  // type throws.
  if (tag == auto_type) tag = own_tag;
  if (tag == own_tag) return payload.*member;
  // The float's bytes are left as they are: the accessor overwrites them.
  if (own_tag == double_type && tag == float_type) {
    // One way only: a double record is never narrowed to float. A stored 1.5f does not become 1.5,
    // so write through the reference before reading it.
    tag = double_type;
    return payload.*member;
  }
  throw_conversion_error(target);
}

template <typename T>
const T& value::exact_view(T value_payload::*member, value_tag_t required,
                           const char* target) const {
  // A const record cannot be retagged, so an untyped one throws here too.
  if (tag != required) throw_conversion_error(target);
  return payload.*member;
}

// clang-format off
value::operator matrix&()       { return conversion_operator(&value_payload::as_matrix,  matrix_type,  "matrix_type"); }
value::operator plane&()        { return conversion_operator(&value_payload::as_plane,   plane_type,   "plane_type"); }
value::operator box&()          { return conversion_operator(&value_payload::as_box,     box_type,     "box_type"); }
value::operator frustum&()      { return conversion_operator(&value_payload::as_frustum, frustum_type, "frustum_type"); }
value::operator point&()        { return conversion_operator(&value_payload::as_point,   point_type,   "point_type"); }
value::operator double&()       { return conversion_operator(&value_payload::as_double,  double_type,  "double_type"); }
value::operator unsigned int&() { return conversion_operator(&value_payload::as_bool,    bool_type,    "bool_type"); }

value::operator const matrix&() const  { return exact_view(&value_payload::as_matrix,  matrix_type,  "matrix_type"); }
value::operator const box&() const     { return exact_view(&value_payload::as_box,     box_type,     "box_type"); }
value::operator const frustum&() const { return exact_view(&value_payload::as_frustum, frustum_type, "frustum_type"); }
value::operator const point&() const   { return exact_view(&value_payload::as_point,   point_type,   "point_type"); }
value::operator const vector&() const  { return exact_view(&value_payload::as_vector,  vector_type,  "vector_type"); }
// clang-format on

value::operator const char*() const {
  if (tag != string_type && tag != const_string_type) throw_conversion_error("string_type");
  // The stored pointer goes out without its length and may be null.
  return payload.as_string.text;
}

template <typename T>
T cast_value(const value& v) noexcept {
  static_assert(std::is_same_v<T, long> || std::is_same_v<T, bool> || std::is_same_v<T, double>);
  const value_payload& p = v.payload;
  switch (v.tag) {
    case bool_type:
      if constexpr (std::is_same_v<T, bool>) return p.as_bool != 0;
      return static_cast<T>(p.as_bool);  // zero-extended
    case long_type:
      if constexpr (std::is_same_v<T, bool>) return p.as_long != 0;
      return static_cast<T>(p.as_long);
    case float_type:
      // Compared with zero, not truncated: 0.5 is true as bool but 0 as long.
      if constexpr (std::is_same_v<T, bool>) return p.as_float != 0.0f;
      if constexpr (std::is_same_v<T, long>) return truncate_to_long(p.as_float);
      return static_cast<T>(p.as_float);
    case double_type:
      if constexpr (std::is_same_v<T, bool>) return p.as_double != 0.0;
      if constexpr (std::is_same_v<T, long>) return truncate_to_long(p.as_double);
      return static_cast<T>(p.as_double);
    // Untyped, string and geometry records give zero, which the caller cannot tell from a stored
    // zero.
    default:
      return T{};
  }
}

// The template's body is in this source file, so another target type needs an instantiation here
// and a place in the static_assert.
template long cast_value<long>(const value&) noexcept;
template bool cast_value<bool>(const value&) noexcept;
template double cast_value<double>(const value&) noexcept;

value::operator long() const noexcept { return cast_value<long>(*this); }
value::operator bool() const noexcept { return cast_value<bool>(*this); }
// static_cast<double> on a non-const record picks operator double& instead, which can retag or
// throw.
value::operator double() const noexcept { return cast_value<double>(*this); }

}  // namespace zelvit
