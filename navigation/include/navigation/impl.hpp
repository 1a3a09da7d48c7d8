// The implementation object: between a navigation model and its connection.
//
// Toward the model it is an IZelvit, forwarded to the connection it owns;
// toward the library's callbacks it is an IAccessors, forwarded to the model.
// It is always owned through a shared pointer (the model holds it, a running
// callback holds it for one call), so it can outlive its model: every
// forwarder passes the client gate, which the model shuts when it is
// destroyed. It takes no lock of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <typeinfo>

#include "navigation/accessors.hpp"
#include "navigation/client_gate.hpp"
#include "navigation/connection.hpp"
#include "navigation/errors.hpp"

namespace Vexo::Hovrix::Navigation3D {

class CZelvitImpl : public IZelvit, IAccessors, public std::enable_shared_from_this<CZelvitImpl> {
 public:
  // Throws std::logic_error "The accessor interface is null" for a null view.
  static std::shared_ptr<CZelvitImpl> CreateInstance(IAccessors* client, bool flag,
                                                     zelvit::zvOptions options);
  // Option value 2 when `selected`, else 0.
  static std::shared_ptr<CZelvitImpl> CreateInstance(IAccessors* client, bool flag, bool selected);

  long Write(const std::string& name, const zelvit::value& value) override;
  long Read(const std::string& name, zelvit::value& value) const override;
  long Read(const std::string& name, std::string& text) const override;
  void Close() override;
  void Open() override;
  void Open(std::string profile) override;

  // Stops callbacks from reaching the client: later ones find no registry
  // entry, or a shut gate, and get the result of out_of_range_in_call without
  // calling it; this waits for those inside it on other threads to leave. A
  // model calls it first thing in its destruction, before any part is gone.
  void DetachClient() noexcept {
    ShutClient();
    static_cast<void>(DrainClient());
  }
  // How the callbacks that come after a detach are answered.
  enum class LateCallbacks {
    unknown_cookie,  // the cookie is erased: the unknown-cookie message, and its result
    quiet,           // the cookie stays, leading nowhere: the same result, no message
  };
  // The two halves of DetachClient, for a caller that must let go of a lock
  // between them (a lock the callbacks inside may be waiting for). Shutting
  // also takes our handle out of the registry, so no new callback finds us;
  // the first shut decides what late callbacks meet.
  void ShutClient(LateCallbacks late = LateCallbacks::unknown_cookie) noexcept;
  // Waits until no callback is inside the client, or until `deadline` (by
  // default, for as long as that takes); true when none is. A deadline in
  // the past only looks.
  bool DrainClient(std::chrono::steady_clock::time_point deadline =
                       std::chrono::steady_clock::time_point::max()) noexcept;
  bool IsClientDetached() const noexcept { return m_gate.closed(); }
  // True once per library callback that reaches the client, for the first
  // to ask on the callback's thread (see ClientGate::ClaimInnermostPass).
  bool ClaimClientCall() const noexcept { return m_gate.ClaimInnermostPass(); }
  // The client's class as the last callback to note a change found it (in a
  // constructor or destructor, the class being built or destroyed); null
  // before any, and always in release builds. The type records are static,
  // so no ordering is needed.
  const std::type_info* ClientSeenAs() const noexcept {
    return m_clientSeenAs.load(std::memory_order_relaxed);
  }
  // In the child of a fork, which has only the thread that forked: the
  // callbacks that other threads had inside the client never leave it, so
  // drains stop counting the references they hold. Call while no other
  // thread runs.
  void ForgetVanishedCallbacks() noexcept;

  // Throws std::system_error (std::errc::resource_deadlock_would_occur) on a
  // thread that is inside this connection's open or close.
  void RefuseReentry() const { m_connection->RefuseReentry(); }

 protected:
  explicit CZelvitImpl(IAccessors* client) : m_client(client) {}

 private:
  // clang-format off
  long SetActiveCommand(std::string id) override                   { return Forward(&IEvents::SetActiveCommand, std::move(id)); }
  long SetSettingsChanged(long change) override                    { return Forward(&IEvents::SetSettingsChanged, change); }
  long SetKeyPress(long key) override                              { return Forward(&IEvents::SetKeyPress, key); }
  long SetKeyRelease(long key) override                            { return Forward(&IEvents::SetKeyRelease, key); }
  long GetHitLookAt(zelvit::point& p) const override               { return Forward(&IHit::GetHitLookAt, p); }
  long SetHitAperture(double aperture) override                    { return Forward(&IHit::SetHitAperture, aperture); }
  long SetHitDirection(const zelvit::vector& v) override           { return Forward(&IHit::SetHitDirection, v); }
  long SetHitLookFrom(const zelvit::point& p) override             { return Forward(&IHit::SetHitLookFrom, p); }
  long SetHitSelectionOnly(bool only) override                     { return Forward(&IHit::SetHitSelectionOnly, only); }
  long GetModelExtents(zelvit::box& b) const override              { return Forward(&IModel::GetModelExtents, b); }
  long GetSelectionExtents(zelvit::box& b) const override          { return Forward(&IModel::GetSelectionExtents, b); }
  long GetSelectionTransform(zelvit::matrix& m) const override     { return Forward(&IModel::GetSelectionTransform, m); }
  long GetIsSelectionEmpty(unsigned int& empty) const override     { return Forward(&IModel::GetIsSelectionEmpty, empty); }
  long SetSelectionTransform(const zelvit::matrix& m) override     { return Forward(&IModel::SetSelectionTransform, m); }
  long GetUnitsToMeters(double& factor) const override             { return Forward(&IModel::GetUnitsToMeters, factor); }
  long GetFloorPlane(zelvit::plane& p) const override              { return Forward(&IModel::GetFloorPlane, p); }
  long GetPivotPosition(zelvit::point& p) const override           { return Forward(&IPivot::GetPivotPosition, p); }
  long IsUserPivot(unsigned int& user) const override              { return Forward(&IPivot::IsUserPivot, user); }
  long SetPivotPosition(const zelvit::point& p) override           { return Forward(&IPivot::SetPivotPosition, p); }
  long GetPivotVisible(unsigned int& visible) const override       { return Forward(&IPivot::GetPivotVisible, visible); }
  long SetPivotVisible(bool visible) override                      { return Forward(&IPivot::SetPivotVisible, visible); }
  long GetCoordinateSystem(zelvit::matrix& m) const override       { return Forward(&ISpace3D::GetCoordinateSystem, m); }
  long GetFrontView(zelvit::matrix& m) const override              { return Forward(&ISpace3D::GetFrontView, m); }
  long SetTransaction(long transaction) override                   { return Forward(&IState::SetTransaction, transaction); }
  long SetMotionFlag(bool motion) override                         { return Forward(&IState::SetMotionFlag, motion); }
  long GetCameraMatrix(zelvit::matrix& m) const override           { return Forward(&IView::GetCameraMatrix, m); }
  long GetCameraTarget(zelvit::point& p) const override            { return Forward(&IView::GetCameraTarget, p); }
  long GetPointerPosition(zelvit::point& p) const override         { return Forward(&IView::GetPointerPosition, p); }
  long GetViewConstructionPlane(zelvit::plane& p) const override   { return Forward(&IView::GetViewConstructionPlane, p); }
  long GetViewExtents(zelvit::box& b) const override               { return Forward(&IView::GetViewExtents, b); }
  long GetViewFocusDistance(double& distance) const override       { return Forward(&IView::GetViewFocusDistance, distance); }
  long GetViewFOV(double& fov) const override                      { return Forward(&IView::GetViewFOV, fov); }
  long GetViewFrustum(zelvit::frustum& f) const override           { return Forward(&IView::GetViewFrustum, f); }
  long GetIsViewPerspective(unsigned int& perspective) const override { return Forward(&IView::GetIsViewPerspective, perspective); }
  long GetIsViewRotatable(unsigned int& rotatable) const override  { return Forward(&IView::GetIsViewRotatable, rotatable); }
  long SetCameraMatrix(const zelvit::matrix& m) override           { return Forward(&IView::SetCameraMatrix, m); }
  long SetCameraTarget(const zelvit::point& p) override            { return Forward(&IView::SetCameraTarget, p); }
  long SetPointerPosition(const zelvit::point& p) override         { return Forward(&IView::SetPointerPosition, p); }
  long SetViewExtents(const zelvit::box& b) override               { return Forward(&IView::SetViewExtents, b); }
  long SetViewFOV(double fov) override                             { return Forward(&IView::SetViewFOV, fov); }
  long SetViewFrustum(const zelvit::frustum& f) override           { return Forward(&IView::SetViewFrustum, f); }
  // clang-format on

  // Calls the same accessor of the client's facet, unless the client has
  // detached itself. Exceptions pass to the callback.
  template <class Facet, class... Parameters, class... Arguments>
  long Forward(long (Facet::*accessor)(Parameters...) const, Arguments&&... arguments) const {
    const ClientGate::Pass pass(m_gate);
    if (!pass) return zelvit::to_result_code(zelvit::zelvit_errc::out_of_range_in_call);
    NoteClientSeen();
    return (static_cast<const Facet*>(m_client)->*accessor)(std::forward<Arguments>(arguments)...);
  }
  template <class Facet, class... Parameters, class... Arguments>
  long Forward(long (Facet::*accessor)(Parameters...), Arguments&&... arguments) {
    const ClientGate::Pass pass(m_gate);
    if (!pass) return zelvit::to_result_code(zelvit::zelvit_errc::out_of_range_in_call);
    NoteClientSeen();
    return (static_cast<Facet*>(m_client)->*accessor)(std::forward<Arguments>(arguments)...);
  }

  // Debug builds note the client's class as a callback finds it, for the
  // model's detach check, storing only on a change so that callbacks on many
  // threads do not all write one cache line. Release builds do nothing.
  void NoteClientSeen() const noexcept {
#ifndef NDEBUG
    if (const std::type_info* seen = &typeid(*m_client); ClientSeenAs() != seen) {
      m_clientSeenAs.store(seen, std::memory_order_relaxed);
    }
#endif
  }

  // The strong references to us that are no callback's: the model's, and
  // those of the passes the calling thread holds.
  long OwnReferences() const noexcept { return 1 + static_cast<long>(m_gate.PassesOfThisThread()); }
  // Whether no callback holds a reference to us or a copy of our handle.
  bool ClientIdle() const noexcept;

  mutable std::atomic<const std::type_info*> m_clientSeenAs{nullptr};  // see ClientSeenAs

  IAccessors* const m_client;  // the model's accessors; not owned, never null
  ClientGate m_gate;
  std::shared_ptr<IWeakPtr> m_retiredHandle;       // our registry entry, once shut
  long m_vanishedOwners = 0;                       // references and handle copies held
  long m_vanishedHandles = 0;                      // by threads that a fork left behind
  std::unique_ptr<CZelvitInterface> m_connection;  // destroyed first: erases the cookie, closes
};

}  // namespace Vexo::Hovrix::Navigation3D
