// PyNavigationModel: the trampoline that lets a Python subclass of
// ZelvitNavigationModel supply NavigationModel's hooks.
//
// Each hook takes the interpreter lock, looks for a Python override of its
// own name and calls it; without one, a pure hook throws and a hook with a
// default runs NavigationModel's default without the lock. The trampolines
// are the only place the module takes the interpreter lock for a callback. A
// model that is being destroyed, or whose interpreter is ending, answers no
// library callback from Python again: the callback gets the no-model result.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "interpreter_lock.hpp"
#include "navigation/client_gate.hpp"
#include "navigation_model.hpp"

class PyNavigationModel : public NavigationModel {
 public:
  PyNavigationModel(bool flag, int options);
  ~PyNavigationModel() override;

  PyNavigationModel(const PyNavigationModel&) = delete;
  PyNavigationModel& operator=(const PyNavigationModel&) = delete;

  // For the moment the interpreter begins to end (the module's exit
  // handler): detaches every live model from the library, quietly, and waits
  // without the interpreter lock, for at most quarnet::kExitWait, for the
  // callbacks inside a hook to finish (and for models that are being
  // destroyed elsewhere to be drained). A model whose hooks still run then is
  // kept until the process ends. Models made later are detached from the
  // start. Calls that Python makes are unaffected. Call with the lock held.
  static void DetachAllAtExit();
  // In the child of a fork: the callbacks of the parent's other threads,
  // which the child lacks, are no longer waited for. Call with the lock held.
  static void AfterForkInChild();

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

  // The Python objects of one hook call: the override, its argument, its result.
  struct Held {
    pybind11::object override, argument, result;
    // The interpreter ends the thread inside the call: they are not ours to release.
    void Abandon() noexcept {
      override.release();
      argument.release();
      result.release();
    }
  };

  [[noreturn]] static void ThrowPure(const char* name) {
    throw std::runtime_error(
        std::string("Tried to call pure virtual function \"NavigationModel::") + name + "\"");
  }

  // Runs `call` on the Python override of `name`, with the interpreter lock
  // held; nothing (an empty optional) when there is no override. For a
  // library callback, a model that is detached, or that Python has begun to
  // free, runs nothing (model_detached), and a Python error leaves as a plain
  // exception with its text: nothing after the hook may touch Python, since
  // the callback reads and drops the error without the lock, perhaps while
  // the interpreter ends. From Python, the Python error goes back unchanged.
  template <class Call>
  auto WithOverride(const char* name, bool for_library, Call call) const
      -> std::optional<decltype(call(std::declval<Held&>()))> {
    quarnet::InterpreterLock lock;
    Held held;
    try {
      if (for_library && Unreachable()) throw Vexo::Hovrix::Navigation3D::model_detached();
      held.override = pybind11::get_override(static_cast<const NavigationModel*>(this), name);
      if (!held.override) return std::nullopt;
      return call(held);
    } catch (pybind11::error_already_set& e) {
      if (!for_library) throw;
      throw std::runtime_error(e.what());
    } catch (...) {
      if (quarnet::ThreadIsBeingEnded()) {
        held.Abandon();
        lock.Abandon();
      }
      throw;
    }
  }

  template <class T, class Fallback = Pure>
  std::optional<T> Get(const char* name, Fallback fallback = {}) const {
    const bool for_library = ClaimLibraryCall();
    std::optional<std::optional<T>> answer = WithOverride(name, for_library, [](Held& held) {
      held.result = Steal(PyObject_CallNoArgs(held.override.ptr()));
      return pybind11::cast<std::optional<T>>(held.result);
    });
    if (answer) return *answer;
    if constexpr (std::is_same_v<Fallback, Pure>) {
      ThrowPure(name);
    } else {
      return fallback();
    }
  }

  template <class T, class Fallback = Pure>
  void Set(const char* name, const T& argument, Fallback fallback = {}) {
    const bool for_library = ClaimLibraryCall();
    // whatever the override returns is dropped
    const bool overridden =
        WithOverride(name, for_library, [&argument](Held& held) {
          held.argument = pybind11::cast(argument);
          held.result = Steal(PyObject_CallOneArg(held.override.ptr(), held.argument.ptr()));
          return true;
        }).has_value();
    if (overridden) return;
    if constexpr (std::is_same_v<Fallback, Pure>) {
      ThrowPure(name);
    } else {
      fallback();
    }
  }

  // A new reference from the interpreter, or its error.
  static pybind11::object Steal(PyObject* result) {
    if (result == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(result);
  }

  // Whether a library callback must not reach the model: it is detached (the
  // callback waited for the lock while the model was being destroyed or the
  // interpreter began to end), or Python has begun to free it and may have
  // cleared its attributes (a new reference to it would free it twice).
  // Call with the lock held.
  bool Unreachable() const {
    if (AccessorsDetached()) return true;
    const pybind11::handle self = PythonObject();
    return self && Py_REFCNT(self.ptr()) == 0;
  }
  // The Python object that holds this model, without a reference; none
  // before Python has made it. Call with the lock held.
  pybind11::handle PythonObject() const;

  // The live models of the interpreter, linked through themselves, and
  // whether the exit handler has run. Guarded by the interpreter lock:
  // models are made and freed, and the exit handler runs, with it held.
  static inline PyNavigationModel* s_firstLive = nullptr;
  static inline bool s_interpreterEnding = false;
  PyNavigationModel* m_previousLive = nullptr;
  PyNavigationModel* m_nextLive = nullptr;
  mutable PyObject* m_self = nullptr;  // see PythonObject
};
