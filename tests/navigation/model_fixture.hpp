// A C++ navigation model for tests: every getter answers a known value, every
// setter records what it received; `result` decides what each accessor
// returns (or throws). With `use_defaults` the 15 accessors the base class
// supplies run the base's bodies instead.
#pragma once

#include <cctype>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "navigation/navigation3d.hpp"
#include "navigation/registry.hpp"
#include "zelvit_standin/control.hpp"

namespace quarnet_test {

using Vexo::Hovrix::Navigation3D::CNavigation3D;

// Sixteen different elements, so a shifted or transposed matrix cannot pass for the right one.
inline constexpr zelvit::matrix kMatrix = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr zelvit::point kPoint = {1, 2, 3};
inline constexpr zelvit::box kBox = {{-1, -2, -3}, {1, 2, 3}};
inline constexpr zelvit::plane kPlane = {{0, 0, 1}, 2};
inline constexpr zelvit::frustum kFrustum = {-1, 1, -0.75, 0.75, 0.1, 1000};
inline constexpr double kDouble = 0.5;

using Argument = std::variant<std::monostate, long, bool, double, std::string, zelvit::point,
                              zelvit::vector, zelvit::matrix, zelvit::box, zelvit::frustum>;

// Getters leave the argument at std::monostate, since they receive nothing but the place for their
// answer.
struct Call {
  std::string accessor;
  Argument argument;
};

// Numbers and texts compare by value, records byte for byte.
inline bool SameArgument(const Argument& a, const Argument& b) {
  // A long 1 and a true therefore differ. The check also protects std::get below, which would
  // throw if `b` held another alternative.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        const T& right = std::get<T>(b);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
          return left == right;
        } else {
          // Bytes are stricter than ==: 0.0 and -0.0 differ here, though they are equal as plain
          // doubles in the branch above.
          return std::memcmp(&left, &right, sizeof(T)) == 0;
        }
      },
      a);
}

// Getters go through Answer and setters through Record; both log the call and then return whatever
// `result` gives. Callbacks may come on several threads: the log is guarded by a mutex, but
// `result`, `use_defaults` and `logging` are plain members and have to be set while no callback
// can run.
class TestModel : public CNavigation3D {
 public:
  explicit TestModel(bool flag = false, bool selected = false) : CNavigation3D(flag, selected) {}
  // Keeps callbacks out while the log, the mutex and `result` still exist. A derived class has to
  // detach in its own destructor too, because its part is already gone when this one runs.
  ~TestModel() override { DetachAccessors(); }

  std::vector<Call> Calls() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  // Empty if nothing was logged. LastArgument locks separately, so while callbacks arrive the two
  // may describe different calls; Calls() keeps name and argument together.
  std::string LastAccessor() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.empty() ? "" : m_calls.back().accessor;
  }
  Argument LastArgument() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.empty() ? Argument{} : m_calls.back().argument;
  }

  // What every accessor returns after answering; it may throw instead.
  std::function<long()> result = [] { return 0L; };
  bool use_defaults = false;
  bool logging = true;  // off for tests that make millions of calls

  // For tests that call accessors directly, or detach the model early.
  Vexo::Hovrix::Navigation3D::IAccessors* Accessors() { return this; }
  // Derived test models call this first in their destructors and ~TestModel then detaches again,
  // so a repeated detach has to be harmless.
  void Detach() { DetachAccessors(); }

  // clang-format off
  long GetCameraMatrix(zelvit::matrix& m) const override           { return Answer("GetCameraMatrix", m, kMatrix); }
  long GetPointerPosition(zelvit::point& p) const override         { return Answer("GetPointerPosition", p, kPoint); }
  long GetViewExtents(zelvit::box& b) const override               { return Answer("GetViewExtents", b, kBox); }
  long GetViewFOV(double& d) const override                        { return Answer("GetViewFOV", d, kDouble); }
  long GetViewFrustum(zelvit::frustum& f) const override           { return Answer("GetViewFrustum", f, kFrustum); }
  long GetIsViewPerspective(unsigned int& b) const override        { return Answer("GetIsViewPerspective", b, 1u); }
  long SetCameraMatrix(const zelvit::matrix& m) override           { return Record("SetCameraMatrix", m); }
  long SetViewExtents(const zelvit::box& b) override               { return Record("SetViewExtents", b); }
  long SetViewFOV(double d) override                               { return Record("SetViewFOV", d); }
  long SetViewFrustum(const zelvit::frustum& f) override           { return Record("SetViewFrustum", f); }
  long GetModelExtents(zelvit::box& b) const override              { return Answer("GetModelExtents", b, kBox); }
  long GetSelectionExtents(zelvit::box& b) const override          { return Answer("GetSelectionExtents", b, kBox); }
  long GetSelectionTransform(zelvit::matrix& m) const override     { return Answer("GetSelectionTransform", m, kMatrix); }
  long GetIsSelectionEmpty(unsigned int& b) const override         { return Answer("GetIsSelectionEmpty", b, 0u); }
  long SetSelectionTransform(const zelvit::matrix& m) override     { return Record("SetSelectionTransform", m); }
  long GetPivotPosition(zelvit::point& p) const override           { return Answer("GetPivotPosition", p, kPoint); }
  long IsUserPivot(unsigned int& b) const override                 { return Answer("IsUserPivot", b, 1u); }
  long SetPivotPosition(const zelvit::point& p) override           { return Record("SetPivotPosition", p); }
  long GetPivotVisible(unsigned int& b) const override             { return Answer("GetPivotVisible", b, 1u); }
  long SetPivotVisible(bool b) override                            { return Record("SetPivotVisible", b); }
  long GetHitLookAt(zelvit::point& p) const override               { return Answer("GetHitLookAt", p, kPoint); }
  long SetHitAperture(double d) override                           { return Record("SetHitAperture", d); }
  long SetHitDirection(const zelvit::vector& v) override           { return Record("SetHitDirection", v); }
  long SetHitLookFrom(const zelvit::point& p) override             { return Record("SetHitLookFrom", p); }
  long SetHitSelectionOnly(bool b) override                        { return Record("SetHitSelectionOnly", b); }
  long SetActiveCommand(std::string id) override                   { return Record("SetActiveCommand", std::move(id)); }

  // The qualified name runs the base's body directly; a plain SetSettingsChanged(n) would call
  // this override again without end. The same holds for the overrides below.
  long SetSettingsChanged(long n) override                         { return use_defaults ? CNavigation3D::SetSettingsChanged(n) : Record("SetSettingsChanged", n); }
  long SetKeyPress(long n) override                                { return use_defaults ? CNavigation3D::SetKeyPress(n) : Record("SetKeyPress", n); }
  long SetKeyRelease(long n) override                              { return use_defaults ? CNavigation3D::SetKeyRelease(n) : Record("SetKeyRelease", n); }
  long GetCoordinateSystem(zelvit::matrix& m) const override       { return use_defaults ? CNavigation3D::GetCoordinateSystem(m) : Answer("GetCoordinateSystem", m, kMatrix); }
  long GetFrontView(zelvit::matrix& m) const override              { return use_defaults ? CNavigation3D::GetFrontView(m) : Answer("GetFrontView", m, kMatrix); }
  long GetUnitsToMeters(double& d) const override                  { return use_defaults ? CNavigation3D::GetUnitsToMeters(d) : Answer("GetUnitsToMeters", d, kDouble); }
  long GetFloorPlane(zelvit::plane& p) const override              { return use_defaults ? CNavigation3D::GetFloorPlane(p) : Answer("GetFloorPlane", p, kPlane); }
  long SetTransaction(long n) override                             { return use_defaults ? CNavigation3D::SetTransaction(n) : Record("SetTransaction", n); }
  long SetMotionFlag(bool b) override                              { return use_defaults ? CNavigation3D::SetMotionFlag(b) : Record("SetMotionFlag", b); }
  long GetCameraTarget(zelvit::point& p) const override            { return use_defaults ? CNavigation3D::GetCameraTarget(p) : Answer("GetCameraTarget", p, kPoint); }
  long GetViewConstructionPlane(zelvit::plane& p) const override   { return use_defaults ? CNavigation3D::GetViewConstructionPlane(p) : Answer("GetViewConstructionPlane", p, kPlane); }
  long GetIsViewRotatable(unsigned int& b) const override          { return use_defaults ? CNavigation3D::GetIsViewRotatable(b) : Answer("GetIsViewRotatable", b, 0u); }
  long GetViewFocusDistance(double& d) const override              { return use_defaults ? CNavigation3D::GetViewFocusDistance(d) : Answer("GetViewFocusDistance", d, kDouble); }
  long SetCameraTarget(const zelvit::point& p) override            { return use_defaults ? CNavigation3D::SetCameraTarget(p) : Record("SetCameraTarget", p); }
  long SetPointerPosition(const zelvit::point& p) override         { return use_defaults ? CNavigation3D::SetPointerPosition(p) : Record("SetPointerPosition", p); }
  // clang-format on

 private:
  // Fills `out` before asking `result`, so the answer is written even when `result` returns an
  // error or throws.
  template <class T, class U>
  long Answer(const char* accessor, T& out, const U& answer) const {
    Log(accessor, {});
    out = answer;
    return result();
  }
  // Taking T by value copies records that arrive by const reference, so the log stays valid after
  // the callback has returned.
  template <class T>
  long Record(const char* accessor, T argument) {
    Log(accessor, Argument(std::move(argument)));
    return result();
  }
  void Log(const char* accessor, Argument argument) const {
    if (!logging) return;
    // Held only for the append and released before `result` runs, so a `result` that blocks or
    // calls Calls() does not deadlock on this mutex.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({accessor, std::move(argument)});
  }

  mutable std::mutex m_mutex;
  mutable std::vector<Call> m_calls;
};

// Captures what is written to std::cerr while it lives.
class CerrCapture {
 public:
  // m_text has to be declared before m_old, because the initialiser of m_old already uses its
  // buffer.
  CerrCapture() : m_old(std::cerr.rdbuf(m_text.rdbuf())) {}
  // Puts the old buffer back before m_text is destroyed; otherwise std::cerr would keep a pointer
  // to a dead buffer. Nested captures have to end in reverse order.
  ~CerrCapture() { std::cerr.rdbuf(m_old); }
  std::string Text() const { return m_text.str(); }

 private:
  std::ostringstream m_text;
  std::streambuf* m_old;
};

// Counts the whole messages in `text`, each of which must be one of the
// `forms`; "{h}" in a form stands for a number in lower-case hexadecimal.
// Returns nullopt when anything else is found, a broken message included.
inline std::optional<std::size_t> CountWholeMessages(const std::string& text,
                                                     const std::vector<std::string>& forms) {
  // With the form "id {h};" and the text "id 1f;id 2;", `hole` and `head` are 3, the digits move
  // `end` from 3 to 5 and the tail of 1 moves it to 6. The second message starts there and ends at
  // 11, the size of the text, so the count is 2.
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    bool matched = false;
    for (const std::string& form : forms) {
      const std::size_t hole = form.find("{h}");
      const std::size_t head = hole == std::string::npos ? form.size() : hole;
      // compare cuts the range at the end of `text`, so a message broken off early is unequal
      // rather than out of range.
      if (text.compare(at, head, form, 0, head) != 0) continue;
      std::size_t end = at + head;
      if (hole != std::string::npos) {
        const std::size_t digits = end;
        // Takes every digit it can and gives none back, so the text after "{h}" must not begin
        // with 0-9 or a-f. isxdigit accepts A-F as well, hence the isupper check.
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) &&
               !std::isupper(static_cast<unsigned char>(text[end]))) {
          ++end;
        }
        if (end == digits) continue;
        const std::size_t tail = form.size() - hole - 3;
        if (text.compare(end, tail, form, hole + 3, tail) != 0) continue;
        end += tail;
      }
      // The first form that fits wins, and the next message starts right behind it. An empty form
      // would fit without advancing, so each form needs some text.
      at = end;
      matched = true;
      break;
    }
    // One stretch that fits no form discards the count so far. An empty text never gets here and
    // yields 0.
    if (!matched) return std::nullopt;
  }
  return count;
}

// The one open connection of the stand-in (the test opened exactly one).
inline unsigned long long only_handle() {
  const auto open = zelvit_standin::connections();
  // Returns 0 when none or several are open, rather than picking one.
  return open.size() == 1 ? open.front().handle : 0;
}

}  // namespace quarnet_test
