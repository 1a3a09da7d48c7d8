// The base class of every navigation model.
//
// A model derives from CNavigation3D and implements the accessors the library
// reads and writes through its callbacks (15 have defaults here). The base
// enables and disables navigation under a profile hint, reads and selects the
// active command set, publishes command trees and writes the frame time and
// timing source. Its own operations take no lock: callers serialise them.
// Accessors run on the library's threads.
//
// The rule for every model class: the most-derived class calls
// DetachAccessors() first thing in its own destructor, even when a base
// class does so too. Until the first detach, callbacks dispatch through the
// model's virtual table, which each destructor on the way down rewrites, and
// reach parts that are already gone. Debug builds catch a class that forgot
// its detach wherever a more-derived class than the one detaching first was
// seen (see CheckFirstDetach).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <typeinfo>

#include "navigation/accessors.hpp"
#include "navigation/command_tree.hpp"
#include "navigation/impl.hpp"

namespace Vexo::Hovrix::Navigation3D {

class CNavigation3D : public IZelvitProperty, protected IAccessors {
 public:
  // Who paces the frames the library sees; compared and written as 32 bits.
  enum class TimingSource : std::int32_t {
    Application = 0,
    NavigationLibrary = 1,
  };

  // `flag` goes to the creation options unchanged; `selected` chooses option 2.
  CNavigation3D(bool flag, bool selected);
  ~CNavigation3D() override;

  CNavigation3D(const CNavigation3D&) = delete;
  CNavigation3D& operator=(const CNavigation3D&) = delete;

  long Write(const std::string& name, const zelvit::value& value) override;
  long Read(const std::string& name, zelvit::value& value) const override;
  long Read(const std::string& name, std::string& text) const override;

  // "commands.activeSet"; both throw std::system_error on a failed read or write.
  // An id holding a zero byte throws std::invalid_argument and changes nothing.
  std::string GetActiveCommands() const;
  void PutActiveCommands(const std::string& id);

  // From inside the library's create or close call on this thread (an
  // accessor of this model running there), two calls throw std::system_error
  // (resource_deadlock_would_occur) and change nothing: EnableNavigation with
  // a state other than IsEnabled(), and PutProfileHint with a hint other than
  // the stored one, enabled or not (the stored hint would no longer be the
  // one the connection is opened under; a hint holding a zero byte is
  // refused as everywhere, first). The same state and the same hint do
  // nothing there, as everywhere.
  std::string GetProfileHint() const { return m_profileHint; }
  // Stores the hint and reconnects under it when enabled; the same hint does
  // nothing. A hint holding a zero byte throws std::invalid_argument and
  // changes nothing.
  void PutProfileHint(std::string profile);

  bool IsEnabled() const { return m_enabled; }
  // Opens (throwing on failure) or closes the connection; the present state
  // does nothing.
  void EnableNavigation(bool enable);

  std::chrono::steady_clock::time_point GetFrameTime() const { return m_frameTime; }
  // Writes "frame.time" in milliseconds when the time changed; a failed write is ignored.
  void PutFrameTime(std::chrono::steady_clock::time_point frame_time);

  TimingSource GetFrameTimingSource() const { return m_frameTimingSource; }
  // Writes "frame.timingSource" when it changed; a failed write is ignored.
  void PutFrameTimingSource(TimingSource source);

  // Writes "commands.tree" with the address of the root's record: the tree
  // must stay as it is for as long as the library may read it.
  void AddCommandSet(const CCommandSet& commands);
  void AddCommands(const CCommandTree& commands);

  // A result code back as an error code: the low 16 bits, in the library's
  // category when bits 16-30 hold 4, else in the generic one.
  std::error_code make_error_code(long result) const;

 protected:
  // Stops callbacks from reaching this model and waits for those inside it on
  // other threads to leave. Call it first thing in the destructor of the
  // most-derived class (see above).
  void DetachAccessors() noexcept {
    CheckFirstDetach();
    m_impl->DetachClient();
  }
  // Its two halves: turn later callbacks away, then wait for those inside.
  // A model whose callbacks may wait for a lock that its destroyer holds
  // shuts while holding it and drains after letting it go. With
  // LateCallbacks::quiet, the callbacks that come later get the same result
  // without a diagnostic message (for a process that is ending).
  using LateCallbacks = CZelvitImpl::LateCallbacks;
  void ShutAccessors(LateCallbacks late = LateCallbacks::unknown_cookie) noexcept {
    CheckFirstDetach();
    m_impl->ShutClient(late);
  }
  // The wait can end at a deadline (true when none is inside); one in the
  // past only looks.
  bool DrainAccessors(std::chrono::steady_clock::time_point deadline =
                          std::chrono::steady_clock::time_point::max()) noexcept {
    return m_impl->DrainClient(deadline);
  }
  bool AccessorsDetached() const noexcept { return m_impl->IsClientDetached(); }
  // Whether this thread runs a library callback of this model that nothing
  // has claimed yet; claims it. An accessor's first call into the model's own
  // code asks, to tell the library's call from calls made from inside it.
  bool ClaimLibraryCall() const noexcept { return m_impl->ClaimClientCall(); }
  // In a forked child: stop waiting for the callbacks of threads the fork
  // left behind. Call while no other thread runs.
  void ForgetVanishedCallbacks() noexcept { m_impl->ForgetVanishedCallbacks(); }

  // The 15 defaults.
  long SetSettingsChanged(long change) override;
  long SetKeyPress(long key) override;
  long SetKeyRelease(long key) override;
  long GetCoordinateSystem(zelvit::matrix& matrix) const override;
  long GetFrontView(zelvit::matrix& matrix) const override;
  long GetUnitsToMeters(double& factor) const override;
  long GetFloorPlane(zelvit::plane& floor) const override;
  long SetTransaction(long transaction) override;
  long SetMotionFlag(bool motion) override;
  long GetCameraTarget(zelvit::point& target) const override;
  long GetViewConstructionPlane(zelvit::plane& plane) const override;
  long GetIsViewRotatable(unsigned int& rotatable) const override;
  long GetViewFocusDistance(double& distance) const override;
  long SetCameraTarget(const zelvit::point& target) override;
  long SetPointerPosition(const zelvit::point& position) override;

 private:
  // Asserts (in debug builds) that the first detach is not made by a proper
  // base of a class this model was seen to be: when enabled (m_enabledAs) or
  // by a callback passing the gate (CZelvitImpl::ClientSeenAs). In a
  // destructor typeid names the class being destroyed, and every class seen
  // is the most-derived one or one of its bases, so a correct model never
  // fires; a more-derived class seen, that forgot its detach, does. A class
  // never seen (enabled in a base's constructor, never called back) cannot
  // be told apart. Where the runtime does not describe class bases in the
  // Itanium C++ ABI's form, nothing is checked.
  void CheckFirstDetach() const noexcept;

  bool m_enabled = false;
  std::string m_profileHint;
  std::chrono::steady_clock::time_point m_frameTime{};
  TimingSource m_frameTimingSource = TimingSource::Application;
  std::shared_ptr<CZelvitImpl> m_impl;
  const std::type_info* m_enabledAs = nullptr;  // the class it was when last enabled
};

}  // namespace Vexo::Hovrix::Navigation3D
