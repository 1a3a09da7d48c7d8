#include "navigation/connection.hpp"

#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "navigation/client_gate.hpp"
#include "navigation/errors.hpp"
#include "navigation/printers.hpp"

namespace Vexo::Hovrix::Navigation3D {

namespace errc = zelvit::zelvit_errc;
using zelvit::operator<<;

namespace {

using Statics = StaticSinkCollection<CZelvitInterface, IWeakPtr>;

constexpr long kOutOfRangeInCall = zelvit::to_result_code(errc::out_of_range_in_call);
constexpr long kExceptionInCall = zelvit::to_result_code(errc::exception_in_call);
// What a callback gives when its cookie no longer leads to a model: the
// implementation object is gone (null facets) or the model has detached
// itself from it (see CZelvitImpl). Nothing runs and no message is written.
constexpr long kNoModel = kOutOfRangeInCall;

const char* printable(const char* text) { return text != nullptr ? text : "nullptr"; }

// The facade of a registered handle; null for a cookie retired quietly.
std::unique_ptr<AccessorInterface> facade_of(const std::shared_ptr<IWeakPtr>& handle) {
  return handle != nullptr ? handle->lock() : nullptr;
}

// A value record as the messages show it; the library may break its
// contract and hand over none.
struct Printed {
  const zelvit::value* value;
};
std::ostream& operator<<(std::ostream& out, Printed printed) {
  if (printed.value == nullptr) return out << "nullptr";
  return zelvit::operator<<(out, *printed.value);
}

// One diagnostic message, either
//   <opening><id>, <name>, value)\n<value><separator><what>\n
// or, with `value_in_call`,
//   <opening><id>, <name>,<value>)\n<what>\n
// The opening ("Uncaught exception thrown in GetValue(0x" ...) is one piece,
// so that a width left on the stream pads it whole.
void compose(std::ostream& out, const char* opening, unsigned long long id, const char* name,
             const zelvit::value* value, const char* separator, const char* what,
             bool value_in_call) {
  out << opening << std::hex << id << std::dec << ", " << printable(name);
  if (value_in_call) {
    out << "," << Printed{value} << ")\n" << what;
  } else {
    out << ", value)\n" << Printed{value} << separator << what;
  }
  out << '\n';
}

// Writes the message whole under the diagnostic mutex, and in one write
// when it can be composed first, so that not even the process's end tears
// it; then flushes. It is composed in the error stream's own format and
// leaves that stream's format as writing the pieces there would (decimal
// after the id, the printers' precision), so composing reads and sets the
// stream's format under the mutex too.
void report(const char* opening, unsigned long long id, const char* name,
            const zelvit::value* value, const char* separator, const char* what,
            bool value_in_call) {
  const std::unique_lock<std::mutex> lock(Statics::s_mutex);
  std::string text;
  try {
    std::ostringstream message;
    message.copyfmt(std::cerr);
    message.tie(nullptr);  // the write to the error stream flushes what it is tied to
    message.exceptions(std::ios_base::badbit);  // a failed insertion falls back below
    compose(message, opening, id, name, value, separator, what, value_in_call);
    text = std::move(message).str();
    std::cerr.flags(message.flags());
    std::cerr.precision(message.precision());
    std::cerr.width(message.width());
  } catch (const std::exception&) {
    text.clear();  // no room: written piece by piece instead
  }
  if (text.empty()) {
    compose(std::cerr, opening, id, name, value, separator, what, value_in_call);
  } else {
    std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::cerr.flush();
}

// The opening texts of one direction's messages.
struct Direction {
  const char* out_of_range;
  const char* uncaught;
  const char* unknown;
  bool value_in_call;  // a setter's message of an uncaught exception carries the value in the call
};
constexpr Direction kGetter{"std::out_of_range exception thrown in GetValue(0x",
                            "Uncaught exception thrown in GetValue(0x",
                            "Unknown exception thrown in GetValue(0x", false};
constexpr Direction kSetter{"std::out_of_range exception thrown in SetValue(0x",
                            "Uncaught exception thrown in SetValue(0x",
                            "Unknown exception thrown in SetValue(0x", true};

// The dispatch of both directions: look the cookie up, lock its handle (the
// registry's pointer goes at once), run the row's operation on the facade
// (which lives until the operation returns), and turn every exception into a
// result. By the time a message is written the facade is gone. A call
// without a value record is refused before anything runs (result
// exception_in_call, the value printed as "nullptr").
template <class Record, class Operation>
long dispatch(const Direction& direction, unsigned long long cookie, const char* property,
              Record* value, Operation& operation) {
  try {
    if (value == nullptr) throw std::invalid_argument("The value record is a null pointer.");
    std::unique_ptr<AccessorInterface> facade = facade_of(Statics::s_sinkCollection.at(cookie));
    if (facade == nullptr) return kNoModel;
    return operation(std::move(facade));
  } catch (const model_detached&) {
    return kNoModel;
  } catch (const std::out_of_range& e) {
    report(direction.out_of_range, cookie, property, value, "", e.what(), false);
    return kOutOfRangeInCall;
  } catch (const std::exception& e) {
    report(direction.uncaught, cookie, property, value, "", e.what(), direction.value_in_call);
    return kExceptionInCall;
  } catch (...) {
    // A thread's exit or cancellation unwinds without an exception object of
    // the C++ runtime (as does a foreign exception): it must go on to the
    // thread's start. Nothing else may unwind into the library.
    if (!std::current_exception()) throw;
    report(direction.unknown, cookie, property, value, "", "", direction.value_in_call);
    return kExceptionInCall;
  }
}

// The views a setter takes, chosen by its accessor's parameter: a record by
// the exact read-only view, a number or flag by the lenient conversion, the
// command identifier by the text view, read up to its first zero byte and
// never past `length`. A null text, or a read-only text whose zero byte is
// missing from the `length` that counts it, carries no identifier.
template <class Parameter>
decltype(auto) setter_view(const zelvit::value& v) {
  using T = std::decay_t<Parameter>;
  if constexpr (std::is_same_v<T, std::string>) {
    if (static_cast<const char*>(v) == nullptr) {
      throw std::invalid_argument("The command identifier is a null text.");
    }
    const std::string_view text = zelvit::bounded_text(v.payload.as_string);
    if (v.tag == zelvit::const_string_type && text.size() == v.payload.as_string.length) {
      throw std::invalid_argument("The command identifier is not terminated within its length.");
    }
    return std::string(text);
  } else if constexpr (std::is_reference_v<Parameter>) {
    return static_cast<const T&>(v);
  } else {
    return static_cast<T>(v);
  }
}

// The row operation of a getter callback: the facet, the writable view (which
// may give an untyped value its tag), the accessor.
template <class Facet, class View>
long Get(unsigned long long cookie, const char* property, zelvit::value* value,
         long (Facet::*accessor)(View&) const) {
  return CZelvitInterface::GetValue(cookie, property, value,
                                    [value, accessor](std::unique_ptr<AccessorInterface> facade) {
                                      const Facet* facet = GetInterface<Facet>(facade);
                                      View& view = *value;
                                      if (facet == nullptr) return kNoModel;
                                      return (facet->*accessor)(view);
                                    });
}

// The row operation of a setter callback.
template <class Facet, class Parameter>
long Set(unsigned long long cookie, const char* property, const zelvit::value* value,
         long (Facet::*accessor)(Parameter)) {
  return CZelvitInterface::SetValue(cookie, property, value,
                                    [value, accessor](std::unique_ptr<AccessorInterface> facade) {
                                      Facet* facet = GetInterface<Facet>(facade);
                                      decltype(auto) view = setter_view<Parameter>(*value);
                                      if (facet == nullptr) return kNoModel;
                                      return (facet->*accessor)(std::forward<decltype(view)>(view));
                                    });
}

}  // namespace

template <class Operation>
long CZelvitInterface::GetValue(unsigned long long cookie, const char* property,
                                zelvit::value* value, Operation operation) {
  return dispatch(kGetter, cookie, property, value, operation);
}

template <class Operation>
long CZelvitInterface::SetValue(unsigned long long cookie, const char* property,
                                const zelvit::value* value, Operation operation) {
  return dispatch(kSetter, cookie, property, value, operation);
}

// The 41 callbacks: each one accessor of one facet.
using C = CZelvitInterface;
// clang-format off
long C::GetCoordinateSystem(Cookie c, Property p, Out v)      { return Get(c, p, v, &ISpace3D::GetCoordinateSystem); }
long C::GetFrontView(Cookie c, Property p, Out v)             { return Get(c, p, v, &ISpace3D::GetFrontView); }
long C::GetCameraMatrix(Cookie c, Property p, Out v)          { return Get(c, p, v, &IView::GetCameraMatrix); }
long C::GetViewConstructionPlane(Cookie c, Property p, Out v) { return Get(c, p, v, &IView::GetViewConstructionPlane); }
long C::GetViewExtents(Cookie c, Property p, Out v)           { return Get(c, p, v, &IView::GetViewExtents); }
long C::GetViewFocusDistance(Cookie c, Property p, Out v)     { return Get(c, p, v, &IView::GetViewFocusDistance); }
long C::GetViewFOV(Cookie c, Property p, Out v)               { return Get(c, p, v, &IView::GetViewFOV); }
long C::GetViewFrustum(Cookie c, Property p, Out v)           { return Get(c, p, v, &IView::GetViewFrustum); }
long C::GetIsViewPerspective(Cookie c, Property p, Out v)     { return Get(c, p, v, &IView::GetIsViewPerspective); }
long C::GetCameraTarget(Cookie c, Property p, Out v)          { return Get(c, p, v, &IView::GetCameraTarget); }
long C::GetIsViewRotatable(Cookie c, Property p, Out v)       { return Get(c, p, v, &IView::GetIsViewRotatable); }
long C::GetPointerPosition(Cookie c, Property p, Out v)       { return Get(c, p, v, &IView::GetPointerPosition); }
long C::GetPivotPosition(Cookie c, Property p, Out v)         { return Get(c, p, v, &IPivot::GetPivotPosition); }
long C::IsUserPivot(Cookie c, Property p, Out v)              { return Get(c, p, v, &IPivot::IsUserPivot); }
long C::GetPivotVisible(Cookie c, Property p, Out v)          { return Get(c, p, v, &IPivot::GetPivotVisible); }
long C::GetHitLookAt(Cookie c, Property p, Out v)             { return Get(c, p, v, &IHit::GetHitLookAt); }
long C::GetModelExtents(Cookie c, Property p, Out v)          { return Get(c, p, v, &IModel::GetModelExtents); }
long C::GetIsSelectionEmpty(Cookie c, Property p, Out v)      { return Get(c, p, v, &IModel::GetIsSelectionEmpty); }
long C::GetSelectionExtents(Cookie c, Property p, Out v)      { return Get(c, p, v, &IModel::GetSelectionExtents); }
long C::GetSelectionTransform(Cookie c, Property p, Out v)    { return Get(c, p, v, &IModel::GetSelectionTransform); }
long C::GetUnitsToMeters(Cookie c, Property p, Out v)         { return Get(c, p, v, &IModel::GetUnitsToMeters); }
long C::GetFloorPlane(Cookie c, Property p, Out v)            { return Get(c, p, v, &IModel::GetFloorPlane); }

long C::SetActiveCommand(Cookie c, Property p, In v)          { return Set(c, p, v, &IEvents::SetActiveCommand); }
long C::SetKeyPress(Cookie c, Property p, In v)               { return Set(c, p, v, &IEvents::SetKeyPress); }
long C::SetKeyRelease(Cookie c, Property p, In v)             { return Set(c, p, v, &IEvents::SetKeyRelease); }
long C::SetSettingsChanged(Cookie c, Property p, In v)        { return Set(c, p, v, &IEvents::SetSettingsChanged); }
long C::SetMotionFlag(Cookie c, Property p, In v)             { return Set(c, p, v, &IState::SetMotionFlag); }
long C::SetTransaction(Cookie c, Property p, In v)            { return Set(c, p, v, &IState::SetTransaction); }
long C::SetCameraMatrix(Cookie c, Property p, In v)           { return Set(c, p, v, &IView::SetCameraMatrix); }
long C::SetViewExtents(Cookie c, Property p, In v)            { return Set(c, p, v, &IView::SetViewExtents); }
long C::SetViewFOV(Cookie c, Property p, In v)                { return Set(c, p, v, &IView::SetViewFOV); }
long C::SetViewFrustum(Cookie c, Property p, In v)            { return Set(c, p, v, &IView::SetViewFrustum); }
long C::SetCameraTarget(Cookie c, Property p, In v)           { return Set(c, p, v, &IView::SetCameraTarget); }
long C::SetPointerPosition(Cookie c, Property p, In v)        { return Set(c, p, v, &IView::SetPointerPosition); }
long C::SetPivotPosition(Cookie c, Property p, In v)          { return Set(c, p, v, &IPivot::SetPivotPosition); }
long C::SetPivotVisible(Cookie c, Property p, In v)           { return Set(c, p, v, &IPivot::SetPivotVisible); }
long C::SetHitLookFrom(Cookie c, Property p, In v)            { return Set(c, p, v, &IHit::SetHitLookFrom); }
long C::SetHitDirection(Cookie c, Property p, In v)           { return Set(c, p, v, &IHit::SetHitDirection); }
long C::SetHitAperture(Cookie c, Property p, In v)            { return Set(c, p, v, &IHit::SetHitAperture); }
long C::SetHitSelectionOnly(Cookie c, Property p, In v)       { return Set(c, p, v, &IHit::SetHitSelectionOnly); }
long C::SetSelectionTransform(Cookie c, Property p, In v)     { return Set(c, p, v, &IModel::SetSelectionTransform); }
// clang-format on

namespace {

enum class Facet { events, space3d, state, view, pivot, hit, model };

struct Row {
  Facet facet;
  const char* name;
  zelvit::getter_t getter;
  zelvit::setter_t setter;
};

// The accessor table, facet by facet in the order the library receives it.
// clang-format off
constexpr Row kRows[] = {
    {Facet::events,  "commands.activeCommand", nullptr,                     C::SetActiveCommand},
    {Facet::events,  "events.keyPress",        nullptr,                     C::SetKeyPress},
    {Facet::events,  "events.keyRelease",      nullptr,                     C::SetKeyRelease},
    {Facet::events,  "settings.changed",       nullptr,                     C::SetSettingsChanged},
    {Facet::space3d, "coordinateSystem",       C::GetCoordinateSystem,      nullptr},
    {Facet::space3d, "views.front",            C::GetFrontView,             nullptr},
    {Facet::state,   "motion",                 nullptr,                     C::SetMotionFlag},
    {Facet::state,   "transaction",            nullptr,                     C::SetTransaction},
    {Facet::view,    "view.affine",            C::GetCameraMatrix,          C::SetCameraMatrix},
    {Facet::view,    "view.constructionPlane", C::GetViewConstructionPlane, nullptr},
    {Facet::view,    "view.extents",           C::GetViewExtents,           C::SetViewExtents},
    {Facet::view,    "view.focusDistance",     C::GetViewFocusDistance,     nullptr},
    {Facet::view,    "view.fov",               C::GetViewFOV,               C::SetViewFOV},
    {Facet::view,    "view.frustum",           C::GetViewFrustum,           C::SetViewFrustum},
    {Facet::view,    "view.perspective",       C::GetIsViewPerspective,     nullptr},
    {Facet::view,    "view.target",            C::GetCameraTarget,          C::SetCameraTarget},
    {Facet::view,    "view.rotatable",         C::GetIsViewRotatable,       nullptr},
    {Facet::view,    "pointer.position",       C::GetPointerPosition,       C::SetPointerPosition},
    {Facet::pivot,   "pivot.position",         C::GetPivotPosition,         C::SetPivotPosition},
    {Facet::pivot,   "pivot.user",             C::IsUserPivot,              nullptr},
    {Facet::pivot,   "pivot.visible",          C::GetPivotVisible,          C::SetPivotVisible},
    {Facet::hit,     "hit.lookfrom",           nullptr,                     C::SetHitLookFrom},
    {Facet::hit,     "hit.direction",          nullptr,                     C::SetHitDirection},
    {Facet::hit,     "hit.aperture",           nullptr,                     C::SetHitAperture},
    {Facet::hit,     "hit.lookat",             C::GetHitLookAt,             nullptr},
    {Facet::hit,     "hit.selectionOnly",      nullptr,                     C::SetHitSelectionOnly},
    {Facet::model,   "model.extents",          C::GetModelExtents,          nullptr},
    {Facet::model,   "selection.empty",        C::GetIsSelectionEmpty,      nullptr},
    {Facet::model,   "selection.extents",      C::GetSelectionExtents,      nullptr},
    {Facet::model,   "selection.affine",       C::GetSelectionTransform,    C::SetSelectionTransform},
    {Facet::model,   "model.unitsToMeters",    C::GetUnitsToMeters,         nullptr},
    {Facet::model,   "model.floorPlane",       C::GetFloorPlane,            nullptr},
};
// clang-format on

bool offers(const std::unique_ptr<AccessorInterface>& facade, Facet facet) {
  switch (facet) {
    case Facet::events:
      return GetInterface<IEvents>(facade) != nullptr;
    case Facet::space3d:
      return GetInterface<ISpace3D>(facade) != nullptr;
    case Facet::state:
      return GetInterface<IState>(facade) != nullptr;
    case Facet::view:
      return GetInterface<IView>(facade) != nullptr;
    case Facet::pivot:
      return GetInterface<IPivot>(facade) != nullptr;
    case Facet::hit:
      return GetInterface<IHit>(facade) != nullptr;
    case Facet::model:
      return GetInterface<IModel>(facade) != nullptr;
  }
  return false;
}

// The rows of every facet the facade offers, all carrying `cookie`.
std::vector<zelvit::tagAccessor> accessor_table(const std::unique_ptr<AccessorInterface>& facade,
                                                unsigned long long cookie) {
  std::vector<zelvit::tagAccessor> rows;
  rows.reserve(std::size(kRows));
  for (const Row& row : kRows) {
    if (offers(facade, row.facet)) rows.push_back({row.name, row.getter, row.setter, cookie});
  }
  return rows;
}

}  // namespace

// Marks the thread that holds the connection mutex, for RefuseReentry.
class CZelvitInterface::ChangeLock {
 public:
  explicit ChangeLock(CZelvitInterface& connection)
      : m_connection(connection), m_lock(connection.m_connectionMutex) {
    m_connection.m_changingThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  ~ChangeLock() { m_connection.m_changingThread.store({}, std::memory_order_relaxed); }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

 private:
  CZelvitInterface& m_connection;
  const std::unique_lock<std::mutex> m_lock;
};

unsigned long long CZelvitInterface::LoadHandle() const noexcept {
  // Only viewed atomically; the object itself is not const.
  return std::atomic_ref(const_cast<unsigned long long&>(m_handle)).load(std::memory_order_acquire);
}

void CZelvitInterface::StoreHandle(unsigned long long handle) noexcept {
  std::atomic_ref(m_handle).store(handle, std::memory_order_release);
}

CZelvitInterface::~CZelvitInterface() noexcept {
  if (m_cookie != 0) s_sinkCollection.erase(m_cookie);
  if (const unsigned long long handle = std::atomic_ref(m_handle).exchange(0); handle != 0) {
    try {
      ZvClose(handle);
    } catch (...) {
      // A destructor cannot report it, and the connection is gone either way.
    }
  }
}

std::shared_ptr<IWeakPtr> CZelvitInterface::RetireCookie(bool quiet) noexcept {
  if (quiet) return s_sinkCollection.retire(m_cookie);
  std::shared_ptr<IWeakPtr> handle = RegisteredHandle();
  if (handle != nullptr) s_sinkCollection.erase(m_cookie);
  return handle;
}

std::shared_ptr<IWeakPtr> CZelvitInterface::RegisteredHandle() const noexcept {
  try {
    return s_sinkCollection.at(m_cookie);
  } catch (const std::exception&) {
    return nullptr;  // never registered, or erased already
  }
}

// The thread id is only ever compared with the caller's own, which this
// thread itself stored if it matches, so no ordering is needed.
void CZelvitInterface::RefuseReentry() const {
  if (m_changingThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    throw std::system_error(
        std::make_error_code(std::errc::resource_deadlock_would_occur),
        "Cannot open or close the connection from inside its own open or close");
  }
}

// The library stores the new handle into m_handle itself, so a callback made
// from inside the create call can already read and write properties.
void CZelvitInterface::Open(std::string profile) {
  if (profile.empty()) throw std::invalid_argument("The text for the profile is empty.");
  RefuseReentry();
  const ChangeLock lock(*this);
  if (LoadHandle() != 0) {
    throw std::system_error(zelvit::make_error_code(errc::connection_already_open),
                            "Connection to the library is already open.");
  }
  const std::unique_ptr<AccessorInterface> facade = facade_of(s_sinkCollection.at(m_cookie));
  if (facade == nullptr) throw model_detached();
  const std::vector<zelvit::tagAccessor> rows = accessor_table(facade, m_cookie);
  const long result =
      ZvCreate(&m_handle, profile.c_str(), rows.data(), rows.size(), &m_connectionOptions);
  if (result != 0) {
    throw std::system_error(
        zelvit::make_error_code(static_cast<errc::zelvit_errc_t>(result & 0xFFFF)),
        "Cannot create a connection to the 3DMouse.");
  }
  m_profile = std::move(profile);
}

void CZelvitInterface::Open() { Open(std::string(m_profile)); }

void CZelvitInterface::Close() {
  if (LoadHandle() == 0) return;
  RefuseReentry();
  const ChangeLock lock(*this);
  if (const unsigned long long handle = LoadHandle(); handle != 0) {
    ZvClose(handle);
    StoreHandle(0);
  }
}

long CZelvitInterface::Write(const std::string& name, const zelvit::value& value) {
  const unsigned long long handle = LoadHandle();
  if (handle == 0) return zelvit::to_result_code(errc::connection_not_open);
  return WriteValue(handle, name.c_str(), &value);
}

long CZelvitInterface::Read(const std::string& name, zelvit::value& value) const {
  const unsigned long long handle = LoadHandle();
  if (handle == 0) return zelvit::to_result_code(errc::connection_not_open);
  return ReadValue(handle, name.c_str(), &value);
}

long CZelvitInterface::Read(const std::string& name, std::string& text) const {
  const unsigned long long handle = LoadHandle();
  if (handle == 0) return zelvit::to_result_code(errc::connection_not_open);
  zelvit::value buffer(text.data(), text.size());
  long result = ReadValue(handle, name.c_str(), &buffer);
  if ((result & 0xFFFF) == errc::insufficient_buffer_space) {
    text.resize(buffer.payload.as_string.length);
    buffer = zelvit::value(text.data(), text.size());
    result = ReadValue(handle, name.c_str(), &buffer);
  }
  if (result == 0) text.resize(buffer.payload.as_string.length);
  return result;
}

long CZelvitInterface::WriteValue(unsigned long long handle, const char* name,
                                  const zelvit::value* value) {
  try {
    return ZvWriteValue(handle, name, value);
  } catch (const std::exception& e) {
    report("exception thrown in ZvWriteValue(0x", handle, name, value, " ", e.what(), false);
    return kExceptionInCall;
  }
}

long CZelvitInterface::ReadValue(unsigned long long handle, const char* name,
                                 zelvit::value* value) const {
  try {
    return ZvReadValue(handle, name, value);
  } catch (const std::exception& e) {
    report("exception thrown in ZvReadValue(0x", handle, name, value, " ", e.what(), false);
    return kExceptionInCall;
  }
}

}  // namespace Vexo::Hovrix::Navigation3D
