// The navigation library's function interface: the four functions the client
// calls, the two callback types it hands over, and the records it passes.
//
// The library calls the callbacks synchronously, on threads of its choosing,
// possibly from inside ZvCreate. A handle is never 0; every result is a
// signed 64-bit result code, 0 meaning success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "navigation/value.hpp"

namespace zelvit {

// Reads a property: fills the record, returns a result code.
using getter_t = long (*)(unsigned long long cookie, const char* property, value* v);
// Writes a property: reads the record, returns a result code.
using setter_t = long (*)(unsigned long long cookie, const char* property, const value* v);

// One row of the accessor table; rows are laid end to end.
// name (8) | getter (8) | setter (8) | cookie (8)
struct tagAccessor {
  const char* name;  // lives as long as the process
  getter_t getter;   // null: the property cannot be read
  setter_t setter;   // null: the property cannot be written
  unsigned long long cookie;
};
static_assert(sizeof(tagAccessor) == 32 && offsetof(tagAccessor, getter) == 8 &&
              offsetof(tagAccessor, setter) == 16 && offsetof(tagAccessor, cookie) == 24);

// The option value chosen at creation; the library gives it its meaning.
enum class zvOptions : std::uint32_t {
  none = 0,
  selected = 2,
};

}  // namespace zelvit

// The creation options handed to ZvCreate.
// size (4) | flag (1) | padding (3) | option_flags (4)
struct connection_options_t {
  std::uint32_t size;  // always 12
  bool flag;
  zelvit::zvOptions option_flags;
};
static_assert(sizeof(connection_options_t) == 12 && offsetof(connection_options_t, flag) == 4 &&
              offsetof(connection_options_t, option_flags) == 8);

extern "C" {

// Opens a connection under `profile` with `count` rows. 0: connected and
// *handle set. Otherwise the low 16 bits are an error number and *handle
// stays 0. The rows may be freed on return.
long ZvCreate(unsigned long long* handle, const char* profile, const zelvit::tagAccessor* rows,
              unsigned long long count, const connection_options_t* options);

// Ends a connection; the result carries no meaning.
long ZvClose(unsigned long long handle);

// Reads a property. For a string_type record over a caller's buffer, a buffer
// that is too small gives a result whose low 16 bits are 55 with the size
// needed in `length`; success leaves the text's length there.
long ZvReadValue(unsigned long long handle, const char* name, zelvit::value* v);

// Writes a property; the record and what it points to need only outlive the call.
long ZvWriteValue(unsigned long long handle, const char* name, const zelvit::value* v);

}  // extern "C"
