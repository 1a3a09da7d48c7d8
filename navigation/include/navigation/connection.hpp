// The connection object: the one place that holds a connection to the
// navigation library, with the accessor table's 41 callbacks and the dispatch
// they share.
//
// Open and Close are serialised by the connection's mutex (held across the
// library's create and close calls); Write and the Reads may overlap them,
// since every access to the handle is atomic. A call back into Open or Close
// from inside the library's create or close, on the same thread, is refused
// with std::errc::resource_deadlock_would_occur. Callbacks run on the
// library's threads and hold no lock while an accessor runs; each catches
// every exception (a thread's forced unwind excepted), writes one whole
// diagnostic message to standard error and returns a result code.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "navigation/accessors.hpp"
#include "navigation/library.hpp"
#include "navigation/registry.hpp"

namespace Vexo::Hovrix::Navigation3D {

class CZelvitInterface : public IZelvit, StaticSinkCollection<CZelvitInterface, IWeakPtr> {
 public:
  // Registers a weak handle to `accessors` and keeps its cookie; connects nothing.
  template <class Accessors>
  CZelvitInterface(std::shared_ptr<Accessors> accessors, bool flag, zelvit::zvOptions options)
      : m_handle(0),
        m_changingThread(),
        m_cookie(s_sinkCollection.insert(
            std::make_shared<WeakAccessorPtr<Accessors>>(std::move(accessors)))),
        m_connectionOptions{sizeof(connection_options_t), flag, options} {}

  CZelvitInterface(const CZelvitInterface&) = delete;
  CZelvitInterface& operator=(const CZelvitInterface&) = delete;

  // Erases the cookie, then closes an open connection.
  ~CZelvitInterface() noexcept override;

  long Write(const std::string& name, const zelvit::value& value) override;
  long Read(const std::string& name, zelvit::value& value) const override;
  // The string's present length is the buffer; it is grown once when the
  // library reports that it needs more.
  long Read(const std::string& name, std::string& text) const override;
  void Close() override;
  void Open() override;
  void Open(std::string profile) override;

  // The library's write and read, with a standard exception turned into one
  // diagnostic message and the result of exception_in_call.
  long WriteValue(unsigned long long handle, const char* name, const zelvit::value* value);
  long ReadValue(unsigned long long handle, const char* name, zelvit::value* value) const;

  unsigned long long GetCookie() const noexcept { return m_cookie; }
  // Takes this connection's handle out of the registry and hands it over
  // (null when gone). A callback with the cookie then finds no entry, or,
  // when `quiet`, the cookie leading nowhere: the no-model result without a
  // message.
  std::shared_ptr<IWeakPtr> RetireCookie(bool quiet = false) noexcept;
  // A copy of this connection's handle in the registry; null when it has none.
  std::shared_ptr<IWeakPtr> RegisteredHandle() const noexcept;

  // Throws std::system_error (std::errc::resource_deadlock_would_occur) when
  // the calling thread is inside this connection's Open or Close, that is,
  // inside the library's create or close call.
  void RefuseReentry() const;

  // The callback dispatch: looks the cookie up, locks the handle, runs the
  // row's operation on the facade and turns every exception into a result.
  template <class Operation>
  static long GetValue(unsigned long long cookie, const char* property, zelvit::value* value,
                       Operation operation);
  template <class Operation>
  static long SetValue(unsigned long long cookie, const char* property, const zelvit::value* value,
                       Operation operation);

  // The accessor table's callbacks, each named like the accessor it serves.
  using Cookie = unsigned long long;
  using Property = const char*;
  using Out = zelvit::value*;
  using In = const zelvit::value*;
  // clang-format off
  static long GetCoordinateSystem(Cookie, Property, Out);
  static long GetFrontView(Cookie, Property, Out);
  static long GetCameraMatrix(Cookie, Property, Out);
  static long GetViewConstructionPlane(Cookie, Property, Out);
  static long GetViewExtents(Cookie, Property, Out);
  static long GetViewFocusDistance(Cookie, Property, Out);
  static long GetViewFOV(Cookie, Property, Out);
  static long GetViewFrustum(Cookie, Property, Out);
  static long GetIsViewPerspective(Cookie, Property, Out);
  static long GetCameraTarget(Cookie, Property, Out);
  static long GetIsViewRotatable(Cookie, Property, Out);
  static long GetPointerPosition(Cookie, Property, Out);
  static long GetPivotPosition(Cookie, Property, Out);
  static long IsUserPivot(Cookie, Property, Out);
  static long GetPivotVisible(Cookie, Property, Out);
  static long GetHitLookAt(Cookie, Property, Out);
  static long GetModelExtents(Cookie, Property, Out);
  static long GetIsSelectionEmpty(Cookie, Property, Out);
  static long GetSelectionExtents(Cookie, Property, Out);
  static long GetSelectionTransform(Cookie, Property, Out);
  static long GetUnitsToMeters(Cookie, Property, Out);
  static long GetFloorPlane(Cookie, Property, Out);

  static long SetActiveCommand(Cookie, Property, In);
  static long SetKeyPress(Cookie, Property, In);
  static long SetKeyRelease(Cookie, Property, In);
  static long SetSettingsChanged(Cookie, Property, In);
  static long SetMotionFlag(Cookie, Property, In);
  static long SetTransaction(Cookie, Property, In);
  static long SetCameraMatrix(Cookie, Property, In);
  static long SetViewExtents(Cookie, Property, In);
  static long SetViewFOV(Cookie, Property, In);
  static long SetViewFrustum(Cookie, Property, In);
  static long SetCameraTarget(Cookie, Property, In);
  static long SetPointerPosition(Cookie, Property, In);
  static long SetPivotPosition(Cookie, Property, In);
  static long SetPivotVisible(Cookie, Property, In);
  static long SetHitLookFrom(Cookie, Property, In);
  static long SetHitDirection(Cookie, Property, In);
  static long SetHitAperture(Cookie, Property, In);
  static long SetHitSelectionOnly(Cookie, Property, In);
  static long SetSelectionTransform(Cookie, Property, In);
  // clang-format on

 private:
  // The library stores the handle through the address Open hands it, before
  // its create call returns; all our accesses are atomic views of it.
  unsigned long long LoadHandle() const noexcept;
  void StoreHandle(unsigned long long handle) noexcept;
  class ChangeLock;

  unsigned long long m_handle;                    // 0 while not connected
  std::mutex m_connectionMutex;                   // serialises Open and Close
  std::atomic<std::thread::id> m_changingThread;  // holds the mutex in Open or Close
  unsigned long long m_cookie;                    // this connection's key in the registry
  std::string m_profile;                          // of the last successful open
  const connection_options_t m_connectionOptions;
};

}  // namespace Vexo::Hovrix::Navigation3D
