// Small text helpers the client-layer tests share.
#pragma once

#include <sstream>
#include <string>
#include <system_error>

#include "navigation/printers.hpp"

namespace quarnet_test {

// What the diagnostic printers write for `item`.
template <class T>
std::string print(const T& item) {
  std::ostringstream os;
  using zelvit::operator<<;
  os << item;
  return os.str();
}

// A number as the messages write it: lower-case hexadecimal.
inline std::string hex(unsigned long long n) {
  std::ostringstream os;
  os << std::hex << n;
  return os.str();
}

// The what() of the `Exception` that `call` throws, or "" when it throws none;
// any other exception passes.
template <class Exception = std::exception, class Call>
std::string failure_of(Call call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

// What came of `call` made from inside the library's create or close: "done",
// "refused" (the re-entrance refusal) or the text of another system_error.
template <class Call>
std::string reentry_outcome(Call call) {
  try {
    call();
    return "done";
  } catch (const std::system_error& e) {
    return e.code() == std::errc::resource_deadlock_would_occur ? "refused" : e.what();
  }
}

}  // namespace quarnet_test
