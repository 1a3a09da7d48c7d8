// NavigationModel: the navigation model behind ZelvitNavigationModel.
//
// Every one of the 41 accessors calls an overridable hook: a getter hook
// returns an optional value (empty: the accessor reports not_implemented and
// leaves its output alone), a setter hook takes the value and the accessor
// reports 0. 26 hooks are pure; the other 15 have defaults. The class also
// builds command sets and publishes them. It takes no lock and no interpreter
// lock of its own: the trampoline does that.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "navigation/command_tree.hpp"
#include "navigation/navigation3d.hpp"

// Joins two layers of virtual functions. The library calls the CamelCase accessors declared by the
// base; each forwards to the underscore hook that a trampoline, and through it Python, can
// override. Hooks are public so that they can be bound by member pointer, while the accessors are
// protected here. Adding an operation therefore takes a hook, an accessor that forwards to it, a
// row in the bindings and an override in the trampoline.
class NavigationModel : public Vexo::Hovrix::Navigation3D::CNavigation3D {
 public:
  // The option value is selected when `options` is nonzero.
  NavigationModel(bool flag, int options);

  // The frame timing source as the same 32 bits.
  int _get_frame_timing_source() const;
  // Takes a plain int, so Python needs no enum type for it; the value is cast and not
  // range-checked.
  void _put_frame_timing_source(int source);

  // The command-set builder; a call out of order throws a value that is not a
  // standard exception, and a text holding a zero byte std::invalid_argument:
  // either changes nothing.
  void _begin_command_set(std::string id, std::string label);
  // Opens a category inside the innermost open one, or at the top of the set if none is open. It
  // is attached to its parent only by _end_command_category, so its place among its siblings is
  // decided when it closes, not when it opens.
  void _begin_command_category(std::string id, std::string label);
  // Adds to the innermost open category, or straight to the set when there is none. Commands made
  // before a nested category is closed therefore come ahead of it in the parent.
  void _create_command(std::string id, std::string label, std::string description);
  // Closes the innermost category only; throws when none is open.
  void _end_command_category();
  // Closes the open categories and publishes the set; it stays open when the
  // publish fails.
  void _end_command_set();

  // The hooks, in slot order.
  // clang-format off
  virtual std::optional<zelvit::point>   _get_pointer_position() const = 0;
  virtual std::optional<zelvit::box>     _get_view_extents() const = 0;
  virtual std::optional<double>          _get_view_fov() const = 0;
  virtual std::optional<zelvit::frustum> _get_view_frustum() const = 0;
  // Boolean hooks answer with bool, although their accessors write an unsigned int; the second
  // CallPythonGetter converts between them.
  virtual std::optional<bool>            _get_is_view_perspective() const = 0;
  virtual std::optional<zelvit::box>     _get_selection_extents() const = 0;
  virtual std::optional<zelvit::matrix>  _get_selection_transform() const = 0;
  virtual std::optional<bool>            _get_is_selection_empty() const = 0;
  virtual std::optional<bool>            _get_pivot_visible() const = 0;
  virtual std::optional<zelvit::matrix>  _get_camera_matrix() const = 0;
  virtual std::optional<zelvit::box>     _get_model_extents() const = 0;
  virtual std::optional<zelvit::point>   _get_pivot_position() const = 0;
  virtual std::optional<zelvit::point>   _get_hit_look_at() const = 0;
  virtual std::optional<bool>            _is_user_pivot() const = 0;
  // From here to _get_view_focus_distance the getters have defaults that ask the base, so a
  // subclass may leave them out. The coordinate system, front view, units and rotatable defaults
  // give a value whatever code the base returns.
  virtual std::optional<zelvit::matrix>  _get_coordinate_system() const;
  virtual std::optional<zelvit::matrix>  _get_front_view() const;
  virtual std::optional<double>          _get_units_to_meters() const;
  // This default, like those for the camera target, construction plane and focus distance, is
  // empty when the base returns a nonzero code.
  virtual std::optional<zelvit::plane>   _get_floor_plane() const;
  virtual std::optional<zelvit::point>   _get_camera_target() const;
  virtual std::optional<zelvit::plane>   _get_view_construction_plane() const;
  virtual std::optional<bool>            _get_is_view_rotatable() const;
  virtual std::optional<double>          _get_view_focus_distance() const;
  // Setter hooks take their argument by value, so a hook works on its own copy and does not depend
  // on how long the library's reference stays valid.
  virtual void _set_camera_matrix(zelvit::matrix matrix) = 0;
  virtual void _set_view_extents(zelvit::box extents) = 0;
  virtual void _set_view_fov(double fov) = 0;
  virtual void _set_view_frustum(zelvit::frustum frustum) = 0;
  virtual void _set_selection_transform(zelvit::matrix transform) = 0;
  virtual void _set_pivot_position(zelvit::point position) = 0;
  virtual void _set_pivot_visible(bool visible) = 0;
  virtual void _set_hit_aperture(double aperture) = 0;
  // The direction comes as a point, though the accessor receives a vector; its three numbers are
  // components, not a position.
  virtual void _set_hit_direction(zelvit::point direction) = 0;
  virtual void _set_hit_look_from(zelvit::point eye) = 0;
  virtual void _set_hit_selection_only(bool selection_only) = 0;
  virtual void _set_active_command(std::string id) = 0;
  // The hooks from here on have empty defaults: without an override the event is dropped and the
  // accessor still reports 0.
  virtual void _set_motion_flag(bool motion);
  virtual void _set_settings_changed(long change);
  virtual void _set_key_press(long key);
  virtual void _set_key_release(long key);
  virtual void _set_transaction(long transaction);
  virtual void _set_camera_target(zelvit::point target);
  virtual void _set_pointer_position(zelvit::point position);
  // clang-format on

 protected:
  // clang-format off
  long GetPointerPosition(zelvit::point& p) const override          { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_pointer_position), p); }
  // The type of the output argument picks the CallPythonGetter overload and must match the type
  // inside the hook's optional, here box. The exception is unsigned int, which goes with a bool
  // hook.
  long GetViewExtents(zelvit::box& b) const override                { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_view_extents), b); }
  long GetViewFOV(double& fov) const override                       { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_view_fov), fov); }
  long GetViewFrustum(zelvit::frustum& f) const override            { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_view_frustum), f); }
  // An unsigned int output selects the boolean overload, which is the more specialized of the two
  // templates.
  long GetIsViewPerspective(unsigned int& b) const override         { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_is_view_perspective), b); }
  long GetSelectionExtents(zelvit::box& b) const override           { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_selection_extents), b); }
  long GetSelectionTransform(zelvit::matrix& m) const override      { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_selection_transform), m); }
  long GetIsSelectionEmpty(unsigned int& b) const override          { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_is_selection_empty), b); }
  long GetPivotVisible(unsigned int& b) const override              { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_pivot_visible), b); }
  long GetCameraMatrix(zelvit::matrix& m) const override            { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_camera_matrix), m); }
  long GetModelExtents(zelvit::box& b) const override               { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_model_extents), b); }
  long GetPivotPosition(zelvit::point& p) const override            { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_pivot_position), p); }
  long GetHitLookAt(zelvit::point& p) const override                { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_hit_look_at), p); }
  long IsUserPivot(unsigned int& b) const override                  { return CallPythonGetter(std::mem_fn(&NavigationModel::_is_user_pivot), b); }
  long GetCoordinateSystem(zelvit::matrix& m) const override        { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_coordinate_system), m); }
  long GetFrontView(zelvit::matrix& m) const override               { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_front_view), m); }
  long GetUnitsToMeters(double& factor) const override              { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_units_to_meters), factor); }
  // With the default hook and a base that has no floor plane, the optional is empty, p keeps its
  // old contents and the result is not_implemented.
  long GetFloorPlane(zelvit::plane& p) const override               { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_floor_plane), p); }
  long GetCameraTarget(zelvit::point& p) const override             { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_camera_target), p); }
  long GetViewConstructionPlane(zelvit::plane& p) const override    { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_view_construction_plane), p); }
  long GetIsViewRotatable(unsigned int& b) const override           { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_is_view_rotatable), b); }
  long GetViewFocusDistance(double& d) const override               { return CallPythonGetter(std::mem_fn(&NavigationModel::_get_view_focus_distance), d); }

  // The setters reach their 0 only when the hook returns; an exception from a hook passes out
  // through the accessor, as nothing here catches it. A hook has no way to report a failure code
  // of its own.
  long SetCameraMatrix(const zelvit::matrix& m) override            { _set_camera_matrix(m); return 0; }
  long SetViewExtents(const zelvit::box& b) override                { _set_view_extents(b); return 0; }
  long SetViewFOV(double fov) override                              { _set_view_fov(fov); return 0; }
  long SetViewFrustum(const zelvit::frustum& f) override            { _set_view_frustum(f); return 0; }
  long SetSelectionTransform(const zelvit::matrix& m) override      { _set_selection_transform(m); return 0; }
  long SetPivotPosition(const zelvit::point& p) override            { _set_pivot_position(p); return 0; }
  long SetPivotVisible(bool visible) override                       { _set_pivot_visible(visible); return 0; }
  long SetHitAperture(double aperture) override                     { _set_hit_aperture(aperture); return 0; }
  // Rebuilt component by component because the hook takes a point: the vector (0, 0, -1) arrives
  // as the point (0, 0, -1).
  long SetHitDirection(const zelvit::vector& v) override            { _set_hit_direction({v.x, v.y, v.z}); return 0; }
  long SetHitLookFrom(const zelvit::point& p) override              { _set_hit_look_from(p); return 0; }
  long SetHitSelectionOnly(bool only) override                      { _set_hit_selection_only(only); return 0; }
  // The string is already this function's own copy, so it is moved on to the hook.
  long SetActiveCommand(std::string id) override                    { _set_active_command(std::move(id)); return 0; }
  long SetMotionFlag(bool motion) override                          { _set_motion_flag(motion); return 0; }
  long SetSettingsChanged(long change) override                     { _set_settings_changed(change); return 0; }
  long SetKeyPress(long key) override                               { _set_key_press(key); return 0; }
  long SetKeyRelease(long key) override                             { _set_key_release(key); return 0; }
  long SetTransaction(long transaction) override                    { _set_transaction(transaction); return 0; }
  long SetCameraTarget(const zelvit::point& p) override             { _set_camera_target(p); return 0; }
  long SetPointerPosition(const zelvit::point& p) override          { _set_pointer_position(p); return 0; }
  // clang-format on

 private:
  // Runs a getter hook (virtually) and copies a present value out.
  template <class T, class Hook>
  long CallPythonGetter(Hook hook, T& out) const {
    // The answer is held in a local first, so a hook that throws leaves the caller's output
    // untouched.
    std::optional<T> answer = hook(this);
    // An empty answer means "no value", not zero or false: the code tells the caller that the
    // output was not written.
    if (!answer) return zelvit::to_result_code(zelvit::zelvit_errc::not_implemented);
    out = *answer;
    return 0;
  }
  // Booleans are answered as 1 or 0.
  template <class Hook>
  long CallPythonGetter(Hook hook, unsigned int& out) const {
    bool answer = false;
    // The explicit bool selects the general overload above, so this does not call itself.
    const long result = CallPythonGetter<bool>(hook, answer);
    // Written only on success, so an empty answer leaves the caller's value alone instead of
    // turning it into 0.
    if (result == 0) out = answer ? 1u : 0u;
    return result;
  }

  // The set being built; it is kept after publishing, until the next _begin_command_set replaces
  // it.
  Vexo::Hovrix::CCommandSet m_commandSet;
  // Holds entries only while m_commandSetOpen is true, since _end_command_set empties it before it
  // publishes.
  std::vector<Vexo::Hovrix::CCategory> m_categoryStack;  // open categories, innermost last
  // True from a successful begin until a publish that did not throw; the builder calls test it to
  // enforce their order.
  bool m_commandSetOpen = false;
};
