/*
 * Supplies the default hooks of the navigation model and the builder that assembles a command set.
 * The getter defaults ask the base class and turn its answer into an optional; the setter defaults
 * do nothing. The builder expects a set to be begun, then filled with categories and commands,
 * then ended, which publishes it. Open categories wait on a stack and join their parent only when
 * they are closed.
 */
#include "navigation_model.hpp"

namespace {

// Thrown on a command-set call out of order. Deliberately not a standard
// exception: Python sees RuntimeError "Caught an unknown exception!".
struct CommandSetOutOfOrder {
  // Points at a string literal, so it needs no freeing; the text does not reach Python, whose
  // message is the fixed one above.
  const char* what;
};

}  // namespace

NavigationModel::NavigationModel(bool flag, int options) : CNavigation3D(flag, options != 0) {}

int NavigationModel::_get_frame_timing_source() const {
  return static_cast<int>(GetFrameTimingSource());
}

void NavigationModel::_put_frame_timing_source(int source) {
  // The integer is not checked against the known sources before it is handed to the base.
  PutFrameTimingSource(static_cast<TimingSource>(source));
}

// The defaults draw on the base's accessors, called directly: a virtual call
// would come back here.
std::optional<zelvit::matrix> NavigationModel::_get_coordinate_system() const {
  zelvit::matrix m{};
  // The result code is not looked at, so this default never returns an empty optional, unlike the
  // four further down.
  CNavigation3D::GetCoordinateSystem(m);
  return m;
}

std::optional<zelvit::matrix> NavigationModel::_get_front_view() const {
  zelvit::matrix m{};
  CNavigation3D::GetFrontView(m);
  return m;
}

std::optional<double> NavigationModel::_get_units_to_meters() const {
  double factor = 0.0;
  CNavigation3D::GetUnitsToMeters(factor);
  return factor;
}

std::optional<bool> NavigationModel::_get_is_view_rotatable() const {
  unsigned int rotatable = 0;
  CNavigation3D::GetIsViewRotatable(rotatable);
  // Any nonzero value counts as true: a 2 from the base would leave GetIsViewRotatable as 1.
  return rotatable != 0;
}

// The base gives no value for these four; neither do their hooks.
std::optional<zelvit::plane> NavigationModel::_get_floor_plane() const {
  zelvit::plane floor{};
  // Whatever the nonzero code was, the accessor reports not_implemented for the empty optional.
  if (CNavigation3D::GetFloorPlane(floor) != 0) return std::nullopt;
  return floor;
}

std::optional<zelvit::point> NavigationModel::_get_camera_target() const {
  zelvit::point target{};
  if (CNavigation3D::GetCameraTarget(target) != 0) return std::nullopt;
  return target;
}

std::optional<zelvit::plane> NavigationModel::_get_view_construction_plane() const {
  zelvit::plane plane{};
  if (CNavigation3D::GetViewConstructionPlane(plane) != 0) return std::nullopt;
  return plane;
}

std::optional<double> NavigationModel::_get_view_focus_distance() const {
  double distance = 0.0;
  if (CNavigation3D::GetViewFocusDistance(distance) != 0) return std::nullopt;
  return distance;
}

void NavigationModel::_set_motion_flag(bool) {}
void NavigationModel::_set_settings_changed(long) {}
void NavigationModel::_set_key_press(long) {}
void NavigationModel::_set_key_release(long) {}
void NavigationModel::_set_transaction(long) {}
void NavigationModel::_set_camera_target(zelvit::point) {}
void NavigationModel::_set_pointer_position(zelvit::point) {}

void NavigationModel::_begin_command_set(std::string id, std::string label) {
  if (m_commandSetOpen) throw CommandSetOutOfOrder{"a command set is already open"};
  // Both texts are checked before either is moved, so a refusal leaves the previous set as it was.
  zelvit::require_c_text(id);
  zelvit::require_c_text(label);
  // Releases the earlier set's nodes: the library copied them when they were published.
  m_commandSet = Vexo::Hovrix::CCommandSet(std::move(id), std::move(label));
  // Set last, so that a throw while the new set is built leaves the builder closed.
  m_commandSetOpen = true;
}

void NavigationModel::_begin_command_category(std::string id, std::string label) {
  if (!m_commandSetOpen) throw CommandSetOutOfOrder{"no command set is open"};
  zelvit::require_c_text(id);
  zelvit::require_c_text(label);
  m_categoryStack.emplace_back(std::move(id), std::move(label));
}

void NavigationModel::_create_command(std::string id, std::string label, std::string description) {
  if (!m_commandSetOpen) throw CommandSetOutOfOrder{"no command set is open"};
  zelvit::require_c_text(id);
  zelvit::require_c_text(label);
  zelvit::require_c_text(description);
  Vexo::Hovrix::CCommand command(std::move(id), std::move(label), std::move(description));
  if (m_categoryStack.empty()) {
    m_commandSet.push_back(std::move(command));
  } else {
    m_categoryStack.back().push_back(std::move(command));
  }
}

void NavigationModel::_end_command_category() {
  // The open flag needs no check: categories are pushed only while a set is open, and ending the
  // set empties the stack first.
  if (m_categoryStack.empty()) throw CommandSetOutOfOrder{"no command category is open"};
  // Moved out before pop_back destroys the element. With A and B open, B goes into A; the next
  // call puts A into the set.
  Vexo::Hovrix::CCategory category = std::move(m_categoryStack.back());
  m_categoryStack.pop_back();
  if (m_categoryStack.empty()) {
    m_commandSet.push_back(std::move(category));
  } else {
    m_categoryStack.back().push_back(std::move(category));
  }
}

void NavigationModel::_end_command_set() {
  if (!m_commandSetOpen) throw CommandSetOutOfOrder{"no command set is open"};
  while (!m_categoryStack.empty()) _end_command_category();
  // If this throws, the flag stays true and the stack is already empty, so a second call goes
  // straight to publishing.
  AddCommandSet(m_commandSet);
  m_commandSetOpen = false;
}
