// The accessor and property interfaces the navigation client layer is built on.
//
// The seven facets carry the direction library -> model: each accessor answers
// a read (a const getter filling its out-parameter) or accepts a write of one
// property, and returns a result code (0 on success). IZelvitProperty and
// IZelvit carry the direction model -> library. The interfaces take no locks:
// accessors are called on the library's threads, so implementations guard
// their own shared state.
#pragma once

#include <string>

#include "navigation/value.hpp"

namespace Vexo::Hovrix::Navigation3D {

// clang-format off
class ISpace3D {
 public:
  virtual ~ISpace3D() = default;
  virtual long GetCoordinateSystem(zelvit::matrix& matrix) const = 0;  // "coordinateSystem"
  virtual long GetFrontView(zelvit::matrix& matrix) const = 0;         // "views.front"
};

class IView {
 public:
  virtual ~IView() = default;
  virtual long GetCameraMatrix(zelvit::matrix& matrix) const = 0;          // "view.affine"
  virtual long GetCameraTarget(zelvit::point& target) const = 0;           // "view.target"
  virtual long GetPointerPosition(zelvit::point& position) const = 0;      // "pointer.position"
  virtual long GetViewConstructionPlane(zelvit::plane& plane) const = 0;   // "view.constructionPlane"
  virtual long GetViewExtents(zelvit::box& extents) const = 0;             // "view.extents"
  virtual long GetViewFocusDistance(double& distance) const = 0;           // "view.focusDistance"
  virtual long GetViewFOV(double& fov) const = 0;                          // "view.fov"
  virtual long GetViewFrustum(zelvit::frustum& frustum) const = 0;         // "view.frustum"
  virtual long GetIsViewPerspective(unsigned int& perspective) const = 0;  // "view.perspective"
  virtual long GetIsViewRotatable(unsigned int& rotatable) const = 0;      // "view.rotatable"
  virtual long SetCameraMatrix(const zelvit::matrix& matrix) = 0;          // "view.affine"
  virtual long SetCameraTarget(const zelvit::point& target) = 0;           // "view.target"
  virtual long SetPointerPosition(const zelvit::point& position) = 0;      // "pointer.position"
  virtual long SetViewExtents(const zelvit::box& extents) = 0;             // "view.extents"
  virtual long SetViewFOV(double fov) = 0;                                 // "view.fov"
  virtual long SetViewFrustum(const zelvit::frustum& frustum) = 0;         // "view.frustum"
};

class IModel {
 public:
  virtual ~IModel() = default;
  virtual long GetModelExtents(zelvit::box& extents) const = 0;             // "model.extents"
  virtual long GetSelectionExtents(zelvit::box& extents) const = 0;         // "selection.extents"
  virtual long GetSelectionTransform(zelvit::matrix& transform) const = 0;  // "selection.affine"
  virtual long GetIsSelectionEmpty(unsigned int& empty) const = 0;          // "selection.empty"
  virtual long SetSelectionTransform(const zelvit::matrix& transform) = 0;  // "selection.affine"
  virtual long GetUnitsToMeters(double& factor) const = 0;                  // "model.unitsToMeters"
  virtual long GetFloorPlane(zelvit::plane& floor) const = 0;               // "model.floorPlane"
};

class IPivot {
 public:
  virtual ~IPivot() = default;
  virtual long GetPivotPosition(zelvit::point& position) const = 0;  // "pivot.position"
  virtual long IsUserPivot(unsigned int& user) const = 0;            // "pivot.user"
  virtual long SetPivotPosition(const zelvit::point& position) = 0;  // "pivot.position"
  virtual long GetPivotVisible(unsigned int& visible) const = 0;     // "pivot.visible"
  virtual long SetPivotVisible(bool visible) = 0;                    // "pivot.visible"
};

class IHit {
 public:
  virtual ~IHit() = default;
  virtual long GetHitLookAt(zelvit::point& position) const = 0;       // "hit.lookat"
  virtual long SetHitAperture(double aperture) = 0;                   // "hit.aperture"
  virtual long SetHitDirection(const zelvit::vector& direction) = 0;  // "hit.direction"
  virtual long SetHitLookFrom(const zelvit::point& eye) = 0;          // "hit.lookfrom"
  virtual long SetHitSelectionOnly(bool selection_only) = 0;          // "hit.selectionOnly"
};

class IEvents {
 public:
  virtual ~IEvents() = default;
  virtual long SetActiveCommand(std::string command_id) = 0;  // "commands.activeCommand"
  virtual long SetSettingsChanged(long change) = 0;           // "settings.changed"
  virtual long SetKeyPress(long key) = 0;                     // "events.keyPress"
  virtual long SetKeyRelease(long key) = 0;                   // "events.keyRelease"
};

class IState {
 public:
  virtual ~IState() = default;
  virtual long SetTransaction(long transaction) = 0;  // "transaction"
  virtual long SetMotionFlag(bool motion) = 0;        // "motion"
};
// clang-format on

// All 41 accessors; a pointer to it converts to each facet (null to null).
class IAccessors : public ISpace3D,
                   public IView,
                   public IModel,
                   public IPivot,
                   public IHit,
                   public IEvents,
                   public IState {};

// Reads and writes a property of the navigation library by name.
class IZelvitProperty {
 public:
  virtual ~IZelvitProperty() = default;
  virtual long Write(const std::string& name, const zelvit::value& value) = 0;
  virtual long Read(const std::string& name, zelvit::value& value) const = 0;
  virtual long Read(const std::string& name, std::string& text) const = 0;
};

// Adds opening and closing the connection to the navigation library. Open
// reports failure by throwing.
class IZelvit : public IZelvitProperty {
 public:
  virtual void Close() = 0;
  virtual void Open() = 0;  // again, under the profile of the last successful open
  virtual void Open(std::string profile) = 0;
};

}  // namespace Vexo::Hovrix::Navigation3D
