// The smallest complete model: it answers the 26 accessors CNavigation3D
// leaves pure, enables navigation under a profile and writes and reads back a
// property through the navigation library. Exits 0 when all of that works.
#include <cstdio>
#include <exception>
#include <string>

#include "navigation/navigation3d.hpp"

// Drives one model through a fixed sequence: name the profile, enable, write the active command
// set, read it back, disable. While it is enabled, ViewModel answers the callbacks from constants,
// with the camera matrix as its only state. A wrong read or a standard exception ends in exit
// status 1 and a line on stderr. The assertion tests for equality, so building under a later
// standard fails as well as under an earlier one.
static_assert(__cplusplus == 201703L, "the consumer is meant to build as C++17");

namespace {

// Every accessor returns 0 for success. Only the camera matrix is kept when written; the other
// setters drop their value, so the matching getters go on giving the constants.
class ViewModel : public Vexo::Hovrix::Navigation3D::CNavigation3D {
 public:
  ViewModel() : CNavigation3D(false, false) {}
  // The call belongs in this destructor and not in a base: after this body m_camera is gone and
  // the object is a plain CNavigation3D, whose accessors are pure.
  ~ViewModel() override { DetachAccessors(); }  // first: the library's threads may be inside

  // clang-format off
  long GetCameraMatrix(zelvit::matrix& m) const override        { m = m_camera; return 0; }
  long GetPointerPosition(zelvit::point& p) const override      { p = {}; return 0; }
  // The same cube as GetModelExtents, so the view spans exactly the model.
  long GetViewExtents(zelvit::box& b) const override            { b = {{-1, -1, -1}, {1, 1, 1}}; return 0; }
  long GetViewFOV(double& fov) const override                   { fov = 45; return 0; }
  // In order: left, right, bottom, top, near plane and far plane.
  long GetViewFrustum(zelvit::frustum& f) const override        { f = {-1, 1, -1, 1, 0.1, 100}; return 0; }
  long GetIsViewPerspective(unsigned int& p) const override     { p = 1; return 0; }
  long SetCameraMatrix(const zelvit::matrix& m) override        { m_camera = m; return 0; }
  long SetViewExtents(const zelvit::box&) override              { return 0; }
  long SetViewFOV(double) override                              { return 0; }
  long SetViewFrustum(const zelvit::frustum&) override          { return 0; }
  long GetModelExtents(zelvit::box& b) const override           { b = {{-1, -1, -1}, {1, 1, 1}}; return 0; }
  long GetSelectionExtents(zelvit::box& b) const override       { b = {}; return 0; }
  long GetSelectionTransform(zelvit::matrix& m) const override  { m = kIdentity; return 0; }
  // Flags travel as unsigned int. The 1 agrees with the empty box that GetSelectionExtents gives.
  long GetIsSelectionEmpty(unsigned int& e) const override      { e = 1; return 0; }
  long SetSelectionTransform(const zelvit::matrix&) override    { return 0; }
  long GetPivotPosition(zelvit::point& p) const override        { p = {}; return 0; }
  long IsUserPivot(unsigned int& u) const override              { u = 0; return 0; }
  long SetPivotPosition(const zelvit::point&) override          { return 0; }
  long GetPivotVisible(unsigned int& v) const override          { v = 0; return 0; }
  long SetPivotVisible(bool) override                           { return 0; }
  long GetHitLookAt(zelvit::point& p) const override            { p = {}; return 0; }
  long SetHitAperture(double) override                          { return 0; }
  long SetHitDirection(const zelvit::vector&) override          { return 0; }
  long SetHitLookFrom(const zelvit::point&) override            { return 0; }
  long SetHitSelectionOnly(bool) override                       { return 0; }
  long SetActiveCommand(std::string) override                   { return 0; }
  // clang-format on

 private:
  static constexpr zelvit::matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  zelvit::matrix m_camera = kIdentity;
};

}  // namespace

int main() {
  try {
    // Declared inside the try block, so the model is detached and destroyed before the handler
    // prints anything.
    ViewModel model;
    model.PutProfileHint("quarnet consumer");
    model.EnableNavigation(true);
    model.PutActiveCommands("consumer.commands");
    const std::string active = model.GetActiveCommands();
    if (!model.IsEnabled() || active != "consumer.commands") {
      std::fprintf(stderr, "consumer: enabled %d, active command set \"%s\"\n", model.IsEnabled(),
                   active.c_str());
      return 1;
    }
    // Comes before the success line: if disabling throws, the run counts as failed.
    model.EnableNavigation(false);
    std::printf("consumer: navigation enabled under \"%s\"\n", model.GetProfileHint().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
}
