// FrameTime: the argument of _put_frame_time, a steady-clock time point given
// as a datetime.timedelta or a float of seconds since the clock's epoch.
//
// pybind11's chrono conversion does the converting, as it does for the
// result of _get_frame_time, but its arithmetic is unchecked: a time whose
// nanosecond count does not fit in 64 bits would wrap or be undefined. The
// caster below refuses such a time exactly, before any arithmetic that could
// overflow, and leaves every other value to the stock conversion. Used only
// with the interpreter lock held.
#pragma once

#include <pybind11/chrono.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>

struct FrameTime {
  std::chrono::steady_clock::time_point value;
};

namespace pybind11::detail {

template <>
class type_caster<FrameTime> {
  using time_point = std::chrono::steady_clock::time_point;
  using stock_caster = make_caster<time_point>;

 public:
  // The stock signature: "datetime.timedelta".
  PYBIND11_TYPE_CASTER(FrameTime, stock_caster::name);

  // Accepts what the stock conversion accepts (timedelta and float, with
  // their subclasses). Out of range: OverflowError; NaN: ValueError.
  bool load(handle src, bool convert) {
    if (!src) return false;
    if (PyDateTimeAPI == nullptr) {
      PyDateTime_IMPORT;
      if (PyDateTimeAPI == nullptr) throw error_already_set();
    }
    if (PyDelta_Check(src.ptr())) {
      RequireInRange(src.ptr());
    } else if (PyFloat_Check(src.ptr())) {
      RequireInRange(PyFloat_AsDouble(src.ptr()));
    }
    stock_caster stock;
    if (!stock.load(src, convert)) return false;
    value.value = static_cast<time_point&>(stock);
    return true;
  }

 private:
  [[noreturn]] static void ThrowOutOfRange() {
    throw std::overflow_error(
        "frame time out of range: its nanosecond count does not fit in 64 bits");
  }

  // ((days * 86400 + seconds) * 10**6 + microseconds) * 1000, checked at
  // each step; days * 86400 + seconds cannot overflow, since |days| < 10**9.
  static void RequireInRange(PyObject* delta) {
    const std::int64_t days = PyDateTime_DELTA_GET_DAYS(delta);
    const std::int64_t seconds = PyDateTime_DELTA_GET_SECONDS(delta);
    const std::int64_t microseconds = PyDateTime_DELTA_GET_MICROSECONDS(delta);
    std::int64_t count = days * 86400 + seconds;
    if (__builtin_mul_overflow(count, 1000000, &count) ||
        __builtin_add_overflow(count, microseconds, &count) ||
        __builtin_mul_overflow(count, 1000, &count)) {
      ThrowOutOfRange();
    }
  }

  // The stock conversion multiplies by 10**9 in double and truncates toward
  // zero, which is defined for products in [-2**63, 2**63).
  static void RequireInRange(double seconds) {
    if (std::isnan(seconds)) {
      throw std::invalid_argument("cannot convert float NaN to a frame time");
    }
    if (std::isinf(seconds)) {
      throw std::overflow_error("cannot convert float infinity to a frame time");
    }
    const double nanoseconds = seconds * 1e9;
    if (!(nanoseconds >= -0x1p63 && nanoseconds < 0x1p63)) ThrowOutOfRange();
  }
};

}  // namespace pybind11::detail
