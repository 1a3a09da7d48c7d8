// ZelvitNavigationModel: NavigationModel with its trampoline. Rows 1-15 bind
// the model's own operations; rows 16-56 bind the hooks' virtual operations,
// so a call from Python reaches a Python override through the trampoline.
#include <pybind11/chrono.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "frame_time.hpp"
#include "py_navigation_model.hpp"

namespace py = pybind11;
using Vexo::Hovrix::Navigation3D::CNavigation3D;

// Binds NavigationModel with PyNavigationModel as its alias. NavigationModel has pure virtual
// hooks, so init_alias builds the trampoline even when Python instantiates the class itself and
// not a subclass. The CNavigation3D rows need no binding for that base, because class_::def
// recasts such member pointers to M. No row has a call guard, so pybind11 enters them with the
// interpreter lock held. Once the module is made, CreateInMainInterpreter returns it without
// coming here again, so the exit and fork handlers are not registered twice. atexit runs its
// functions in reverse order, so those registered later run before DetachAllAtExit.
void init_navigation_model(py::module_& m) {
  using M = NavigationModel;
  // clang-format off
  py::class_<M, PyNavigationModel>(m, "ZelvitNavigationModel")
      .def(py::init_alias<bool, int>())
      .def("_get_active_commands", &CNavigation3D::GetActiveCommands)
      .def("_put_active_commands", &CNavigation3D::PutActiveCommands)
      .def("_get_profile_hint", &CNavigation3D::GetProfileHint)
      .def("_put_profile_hint", &CNavigation3D::PutProfileHint)
      .def("_get_frame_timing_source", &M::_get_frame_timing_source)
      .def("_put_frame_timing_source", &M::_put_frame_timing_source)
      .def("_is_enabled", &CNavigation3D::IsEnabled)
      .def("_enable_navigation", &CNavigation3D::EnableNavigation)
      .def("_get_frame_time", &CNavigation3D::GetFrameTime)
      .def("_put_frame_time", [](M& model, FrameTime time) { model.PutFrameTime(time.value); })
      .def("_begin_command_set", &M::_begin_command_set)
      .def("_begin_command_category", &M::_begin_command_category)
      .def("_create_command", &M::_create_command)
      .def("_end_command_category", &M::_end_command_category)
      .def("_end_command_set", &M::_end_command_set)
      .def("_get_pointer_position", &M::_get_pointer_position)
      .def("_get_view_extents", &M::_get_view_extents)
      .def("_get_view_fov", &M::_get_view_fov)
      .def("_get_view_frustum", &M::_get_view_frustum)
      .def("_get_is_view_perspective", &M::_get_is_view_perspective)
      .def("_get_selection_extents", &M::_get_selection_extents)
      .def("_get_selection_transform", &M::_get_selection_transform)
      .def("_get_is_selection_empty", &M::_get_is_selection_empty)
      .def("_get_pivot_visible", &M::_get_pivot_visible)
      .def("_get_camera_matrix", &M::_get_camera_matrix)
      .def("_get_model_extents", &M::_get_model_extents)
      .def("_get_pivot_position", &M::_get_pivot_position)
      .def("_get_hit_look_at", &M::_get_hit_look_at)
      .def("_is_user_pivot", &M::_is_user_pivot)
      .def("_get_coordinate_system", &M::_get_coordinate_system)
      .def("_get_front_view", &M::_get_front_view)
      .def("_get_units_to_meters", &M::_get_units_to_meters)
      .def("_get_floor_plane", &M::_get_floor_plane)
      .def("_get_camera_target", &M::_get_camera_target)
      .def("_get_view_construction_plane", &M::_get_view_construction_plane)
      .def("_get_is_view_rotatable", &M::_get_is_view_rotatable)
      .def("_get_view_focus_distance", &M::_get_view_focus_distance)
      .def("_set_camera_matrix", &M::_set_camera_matrix)
      .def("_set_view_extents", &M::_set_view_extents)
      .def("_set_view_fov", &M::_set_view_fov)
      .def("_set_view_frustum", &M::_set_view_frustum)
      .def("_set_selection_transform", &M::_set_selection_transform)
      .def("_set_pivot_position", &M::_set_pivot_position)
      .def("_set_pivot_visible", &M::_set_pivot_visible)
      .def("_set_hit_aperture", &M::_set_hit_aperture)
      .def("_set_hit_direction", &M::_set_hit_direction)
      .def("_set_hit_look_from", &M::_set_hit_look_from)
      .def("_set_hit_selection_only", &M::_set_hit_selection_only)
      .def("_set_active_command", &M::_set_active_command)
      .def("_set_motion_flag", &M::_set_motion_flag)
      .def("_set_settings_changed", &M::_set_settings_changed)
      .def("_set_key_press", &M::_set_key_press)
      .def("_set_key_release", &M::_set_key_release)
      .def("_set_transaction", &M::_set_transaction)
      .def("_set_camera_target", &M::_set_camera_target)
      .def("_set_pointer_position", &M::_set_pointer_position);
  // clang-format on

  // The library's threads may still be calling when the interpreter ends,
  // or when the process forks.
  py::module_::import("atexit").attr("register")(
      py::cpp_function(&PyNavigationModel::DetachAllAtExit));
  // The parameter after_in_child is keyword-only in Python, hence py::arg. A forked child has only
  // the thread that called fork, while its copied memory still shows the callbacks that other
  // threads had inside the accessors. Those can never leave, and a destructor in the child, which
  // waits for callbacks already inside, would wait for them without end; so AfterForkInChild walks
  // the list of live models and has each one forget them. Python runs this handler for os.fork; a
  // fork made by C code that skips Python's own after-fork calls does not reach it.
  py::module_::import("os").attr("register_at_fork")(
      py::arg("after_in_child") = py::cpp_function(&PyNavigationModel::AfterForkInChild));
}
