// PyNavigationModel: the trampoline that lets a Python subclass of
// ZelvitNavigationModel supply NavigationModel's hooks.
//
// Each hook takes the interpreter lock, looks for a Python override of its
// own name and calls it; without one, a pure hook throws and a hook with a
// default runs NavigationModel's default without the lock. The trampolines
// are the only place the module takes the interpreter lock. A model that is
// being destroyed, or whose interpreter is ending, answers no callback from
// Python again: the callback gets the no-model result.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "navigation/client_gate.hpp"
#include "navigation_model.hpp"

class PyNavigationModel : public NavigationModel {
 public:
  PyNavigationModel(bool flag, int options);
  ~PyNavigationModel() override;

  PyNavigationModel(const PyNavigationModel&) = delete;
  PyNavigationModel& operator=(const PyNavigationModel&) = delete;

  // For the moment the interpreter begins to end (the module's exit
  // handler): detaches every live model, quietly, and waits without the
  // interpreter lock for the callbacks inside a hook to finish. Once the
  // interpreter is finalizing it ends any thread that asks for its lock, so
  // no callback may be left that still needs it; models made later are
  // detached from the start. Call with the lock held.
  static void DetachAllAtExit();

  // clang-format off
  std::optional<zelvit::point>   _get_pointer_position() const override        { return Get<zelvit::point>("_get_pointer_position"); }
  std::optional<zelvit::box>     _get_view_extents() const override            { return Get<zelvit::box>("_get_view_extents"); }
  std::optional<double>          _get_view_fov() const override                { return Get<double>("_get_view_fov"); }
  std::optional<zelvit::frustum> _get_view_frustum() const override            { return Get<zelvit::frustum>("_get_view_frustum"); }
  std::optional<bool>            _get_is_view_perspective() const override     { return Get<bool>("_get_is_view_perspective"); }
  std::optional<zelvit::box>     _get_selection_extents() const override       { return Get<zelvit::box>("_get_selection_extents"); }
  std::optional<zelvit::matrix>  _get_selection_transform() const override     { return Get<zelvit::matrix>("_get_selection_transform"); }
  std::optional<bool>            _get_is_selection_empty() const override      { return Get<bool>("_get_is_selection_empty"); }
  std::optional<bool>            _get_pivot_visible() const override           { return Get<bool>("_get_pivot_visible"); }
  std::optional<zelvit::matrix>  _get_camera_matrix() const override           { return Get<zelvit::matrix>("_get_camera_matrix"); }
  std::optional<zelvit::box>     _get_model_extents() const override           { return Get<zelvit::box>("_get_model_extents"); }
  std::optional<zelvit::point>   _get_pivot_position() const override          { return Get<zelvit::point>("_get_pivot_position"); }
  std::optional<zelvit::point>   _get_hit_look_at() const override             { return Get<zelvit::point>("_get_hit_look_at"); }
  std::optional<bool>            _is_user_pivot() const override               { return Get<bool>("_is_user_pivot"); }
  std::optional<zelvit::matrix>  _get_coordinate_system() const override       { return Get<zelvit::matrix>("_get_coordinate_system", [&] { return NavigationModel::_get_coordinate_system(); }); }
  std::optional<zelvit::matrix>  _get_front_view() const override              { return Get<zelvit::matrix>("_get_front_view", [&] { return NavigationModel::_get_front_view(); }); }
  std::optional<double>          _get_units_to_meters() const override         { return Get<double>("_get_units_to_meters", [&] { return NavigationModel::_get_units_to_meters(); }); }
  std::optional<zelvit::plane>   _get_floor_plane() const override             { return Get<zelvit::plane>("_get_floor_plane", [&] { return NavigationModel::_get_floor_plane(); }); }
  std::optional<zelvit::point>   _get_camera_target() const override           { return Get<zelvit::point>("_get_camera_target", [&] { return NavigationModel::_get_camera_target(); }); }
  std::optional<zelvit::plane>   _get_view_construction_plane() const override { return Get<zelvit::plane>("_get_view_construction_plane", [&] { return NavigationModel::_get_view_construction_plane(); }); }
  std::optional<bool>            _get_is_view_rotatable() const override       { return Get<bool>("_get_is_view_rotatable", [&] { return NavigationModel::_get_is_view_rotatable(); }); }
  std::optional<double>          _get_view_focus_distance() const override     { return Get<double>("_get_view_focus_distance", [&] { return NavigationModel::_get_view_focus_distance(); }); }
  void _set_camera_matrix(zelvit::matrix m) override                           { Set("_set_camera_matrix", m); }
  void _set_view_extents(zelvit::box b) override                               { Set("_set_view_extents", b); }
  void _set_view_fov(double fov) override                                      { Set("_set_view_fov", fov); }
  void _set_view_frustum(zelvit::frustum f) override                           { Set("_set_view_frustum", f); }
  void _set_selection_transform(zelvit::matrix m) override                     { Set("_set_selection_transform", m); }
  void _set_pivot_position(zelvit::point p) override                           { Set("_set_pivot_position", p); }
  void _set_pivot_visible(bool visible) override                               { Set("_set_pivot_visible", visible); }
  void _set_hit_aperture(double aperture) override                             { Set("_set_hit_aperture", aperture); }
  void _set_hit_direction(zelvit::point direction) override                    { Set("_set_hit_direction", direction); }
  void _set_hit_look_from(zelvit::point eye) override                          { Set("_set_hit_look_from", eye); }
  void _set_hit_selection_only(bool only) override                             { Set("_set_hit_selection_only", only); }
  void _set_active_command(std::string id) override                            { Set("_set_active_command", id); }
  void _set_motion_flag(bool motion) override                                  { Set("_set_motion_flag", motion, [&] { NavigationModel::_set_motion_flag(motion); }); }
  void _set_settings_changed(long change) override                             { Set("_set_settings_changed", change, [&] { NavigationModel::_set_settings_changed(change); }); }
  void _set_key_press(long key) override                                       { Set("_set_key_press", key, [&] { NavigationModel::_set_key_press(key); }); }
  void _set_key_release(long key) override                                     { Set("_set_key_release", key, [&] { NavigationModel::_set_key_release(key); }); }
  void _set_transaction(long transaction) override                             { Set("_set_transaction", transaction, [&] { NavigationModel::_set_transaction(transaction); }); }
  void _set_camera_target(zelvit::point target) override                       { Set("_set_camera_target", target, [&] { NavigationModel::_set_camera_target(target); }); }
  void _set_pointer_position(zelvit::point position) override                  { Set("_set_pointer_position", position, [&] { NavigationModel::_set_pointer_position(position); }); }
  // clang-format on

 private:
  // A hook without a body: there is nothing to fall back on.
  struct Pure {};

  // The Python override of `name`, or none. A detached model (a callback
  // that waited for the interpreter lock while the model was being destroyed
  // or the interpreter began to end) touches no Python object and runs no
  // default. Call with the lock held.
  pybind11::function Override(const char* name) const {
    if (AccessorsDetached()) throw Vexo::Hovrix::Navigation3D::model_detached();
    return pybind11::get_override(static_cast<const NavigationModel*>(this), name);
  }

  [[noreturn]] static void ThrowPure(const char* name) {
    throw std::runtime_error(
        std::string("Tried to call pure virtual function \"NavigationModel::") + name + "\"");
  }

  template <class T, class Fallback = Pure>
  std::optional<T> Get(const char* name, Fallback fallback = {}) const {
    {
      const pybind11::gil_scoped_acquire lock;
      if (const pybind11::function override = Override(name)) {
        return pybind11::cast<std::optional<T>>(override());
      }
    }
    if constexpr (std::is_same_v<Fallback, Pure>) {
      ThrowPure(name);
    } else {
      return fallback();
    }
  }

  template <class T, class Fallback = Pure>
  void Set(const char* name, const T& argument, Fallback fallback = {}) {
    {
      const pybind11::gil_scoped_acquire lock;
      if (const pybind11::function override = Override(name)) {
        override(argument);  // whatever it returns is dropped
        return;
      }
    }
    if constexpr (std::is_same_v<Fallback, Pure>) {
      ThrowPure(name);
    } else {
      fallback();
    }
  }

  // The live models of the interpreter, linked through themselves, and
  // whether the exit handler has run. Guarded by the interpreter lock:
  // models are made and freed, and the exit handler runs, with it held.
  static inline PyNavigationModel* s_firstLive = nullptr;
  static inline bool s_interpreterEnding = false;
  PyNavigationModel* m_previousLive = nullptr;
  PyNavigationModel* m_nextLive = nullptr;
};
