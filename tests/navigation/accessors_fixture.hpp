// An IAccessors whose 41 accessors answer fixed values and record writes.
#pragma once

#include <string>

#include "navigation/accessors.hpp"
#include "navigation/errors.hpp"

namespace quarnet_test {

// Gives the callbacks an implementation with no behaviour of its own, for tests that need an
// IAccessors but not a whole model. Every getter goes through answer, which overwrites the output
// with its type's default value, and every setter goes through accept, which notes the setter's
// name and drops the argument. Both return 0, so a non-zero result seen by a test comes from the
// code around the accessors. The recorded name is plain shared state without a lock, so setters
// must not run on two threads at once.
class Accessors : public Vexo::Hovrix::Navigation3D::IAccessors {
 public:
  long GetCoordinateSystem(zelvit::matrix& m) const override { return answer(m); }
  long GetFrontView(zelvit::matrix& m) const override { return answer(m); }
  long GetCameraMatrix(zelvit::matrix& m) const override { return answer(m); }
  long GetCameraTarget(zelvit::point& p) const override { return answer(p); }
  long GetPointerPosition(zelvit::point& p) const override { return answer(p); }
  long GetViewConstructionPlane(zelvit::plane& p) const override { return answer(p); }
  long GetViewExtents(zelvit::box& b) const override { return answer(b); }
  // For a double the default value is 0.0, the same answer that GetViewFOV and GetUnitsToMeters
  // give.
  long GetViewFocusDistance(double& d) const override { return answer(d); }
  long GetViewFOV(double& d) const override { return answer(d); }
  long GetViewFrustum(zelvit::frustum& f) const override { return answer(f); }
  // Flags are unsigned int here, so each of them reads 0, meaning false.
  long GetIsViewPerspective(unsigned int& b) const override { return answer(b); }
  long GetIsViewRotatable(unsigned int& b) const override { return answer(b); }
  // The name is typed by hand in each setter; renaming a setter means changing its string too.
  long SetCameraMatrix(const zelvit::matrix&) override { return accept("SetCameraMatrix"); }
  long SetCameraTarget(const zelvit::point&) override { return accept("SetCameraTarget"); }
  long SetPointerPosition(const zelvit::point&) override { return accept("SetPointerPosition"); }
  long SetViewExtents(const zelvit::box&) override { return accept("SetViewExtents"); }
  long SetViewFOV(double) override { return accept("SetViewFOV"); }
  long SetViewFrustum(const zelvit::frustum&) override { return accept("SetViewFrustum"); }
  long GetModelExtents(zelvit::box& b) const override { return answer(b); }
  long GetSelectionExtents(zelvit::box& b) const override { return answer(b); }
  long GetSelectionTransform(zelvit::matrix& m) const override { return answer(m); }
  long GetIsSelectionEmpty(unsigned int& b) const override { return answer(b); }
  long SetSelectionTransform(const zelvit::matrix&) override {
    return accept("SetSelectionTransform");
  }
  long GetUnitsToMeters(double& d) const override { return answer(d); }
  long GetFloorPlane(zelvit::plane& p) const override { return answer(p); }
  long GetPivotPosition(zelvit::point& p) const override { return answer(p); }
  long IsUserPivot(unsigned int& b) const override { return answer(b); }
  long SetPivotPosition(const zelvit::point&) override { return accept("SetPivotPosition"); }
  long GetPivotVisible(unsigned int& b) const override { return answer(b); }
  long SetPivotVisible(bool) override { return accept("SetPivotVisible"); }
  long GetHitLookAt(zelvit::point& p) const override { return answer(p); }
  long SetHitAperture(double) override { return accept("SetHitAperture"); }
  long SetHitDirection(const zelvit::vector&) override { return accept("SetHitDirection"); }
  long SetHitLookFrom(const zelvit::point&) override { return accept("SetHitLookFrom"); }
  long SetHitSelectionOnly(bool) override { return accept("SetHitSelectionOnly"); }
  // Records the accessor's name, not the command identifier, which is dropped.
  long SetActiveCommand(std::string) override { return accept("SetActiveCommand"); }
  long SetSettingsChanged(long) override { return accept("SetSettingsChanged"); }
  long SetKeyPress(long) override { return accept("SetKeyPress"); }
  long SetKeyRelease(long) override { return accept("SetKeyRelease"); }
  long SetTransaction(long) override { return accept("SetTransaction"); }
  long SetMotionFlag(bool) override { return accept("SetMotionFlag"); }

  // Empty until the first setter runs. Each setter overwrites it and getters leave it alone, so
  // check it before the next write.
  mutable std::string last_call;

 private:
  // T is deduced from the getter's output parameter, so one body serves the records, the doubles
  // and the flags.
  template <class T>
  long answer(T& out) const {
    // Replaces whatever the caller had in the record, so old contents cannot pass for an answer.
    out = T{};
    return 0;
  }
  // Not const, which keeps the const getters from recording a call by mistake.
  long accept(const char* name) {
    last_call = name;
    return 0;
  }
};

}  // namespace quarnet_test
