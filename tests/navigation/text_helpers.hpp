// Small text helpers the client-layer tests share.
#pragma once

#include <sstream>
#include <string>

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

}  // namespace quarnet_test
