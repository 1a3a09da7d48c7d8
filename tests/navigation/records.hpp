// Small builders for value records of any tag, as the library hands them over.
#pragma once

#include <cstring>

#include "navigation/value.hpp"

namespace quarnet_test {

// The results the client forms, as the library receives them.
inline constexpr long kNotOpen = 0x80040001L;         // connection_not_open
inline constexpr long kException = 0x80040005L;       // exception_in_call
inline constexpr long kOutOfRange = 0x80040016L;      // out_of_range_in_call
inline constexpr long kNotImplemented = 0x8004004EL;  // not_implemented
inline constexpr long kNoData = 0x80040060L;          // no_data_available

// A record of `tag` with a zero payload.
inline zelvit::value record(zelvit::value_tag_t tag) {
  zelvit::value v(0L);
  v.tag = tag;
  std::memset(&v.payload, 0, sizeof v.payload);
  return v;
}

template <class Payload>
zelvit::value record(zelvit::value_tag_t tag, Payload zelvit::value_payload::*member,
                     const Payload& payload) {
  zelvit::value v = record(tag);
  v.payload.*member = payload;
  return v;
}

// Tags as numbers, for records the library may get wrong.
inline zelvit::value_tag_t tag(int number) { return static_cast<zelvit::value_tag_t>(number); }

}  // namespace quarnet_test
