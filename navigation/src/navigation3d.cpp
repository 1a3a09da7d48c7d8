#include "navigation/navigation3d.hpp"

#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <typeinfo>
#if defined(__GLIBCXX__) && __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include "navigation/errors.hpp"

namespace Vexo::Hovrix::Navigation3D {

namespace errc = zelvit::zelvit_errc;

namespace {
constexpr long kNotImplemented = zelvit::to_result_code(errc::not_implemented);
constexpr long kNoData = zelvit::to_result_code(errc::no_data_available);
constexpr zelvit::matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void throw_on_failure(const CNavigation3D& model, long result) {
  if (result != 0) throw std::system_error(model.make_error_code(result));
}

#ifndef NDEBUG
// Whether `base` is a proper base class of `derived`, from the class type
// records of the Itanium C++ ABI (libstdc++'s <cxxabi.h> declares them);
// false where they are not available. Every base is walked, whatever its
// access and whether virtual.
bool is_proper_base([[maybe_unused]] const std::type_info& base,
                    [[maybe_unused]] const std::type_info& derived) {
#if defined(__GLIBCXX__) && __has_include(<cxxabi.h>)
  const auto reaches = [&](const std::type_info& direct) {
    return direct == base || is_proper_base(base, direct);
  };
  if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(&derived)) {
    return reaches(*single->__base_type);
  }
  if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(&derived)) {
    const abi::__base_class_type_info* const bases = multiple->__base_info;
    for (unsigned int i = 0; i < multiple->__base_count; ++i) {
      if (reaches(*bases[i].__base_type)) return true;
    }
  }
#endif
  return false;
}
#endif
}  // namespace

CNavigation3D::CNavigation3D(bool flag, bool selected)
    : m_impl(CZelvitImpl::CreateInstance(this, flag, selected)) {}

// The implementation object goes last, closing the connection when it dies;
// navigation is not disabled first.
CNavigation3D::~CNavigation3D() { DetachAccessors(); }

long CNavigation3D::Write(const std::string& name, const zelvit::value& value) {
  return m_impl->Write(name, value);
}

long CNavigation3D::Read(const std::string& name, zelvit::value& value) const {
  return m_impl->Read(name, value);
}

long CNavigation3D::Read(const std::string& name, std::string& text) const {
  return m_impl->Read(name, text);
}

std::string CNavigation3D::GetActiveCommands() const {
  std::string id;
  throw_on_failure(*this, m_impl->Read("commands.activeSet", id));
  return id;
}

void CNavigation3D::PutActiveCommands(const std::string& id) {
  zelvit::require_c_text(id);
  throw_on_failure(*this, m_impl->Write("commands.activeSet", zelvit::value(id)));
}

void CNavigation3D::PutProfileHint(std::string profile) {
  zelvit::require_c_text(profile);
  if (profile == m_profileHint) return;
  m_impl->RefuseReentry();
  m_profileHint = std::move(profile);
  if (IsEnabled()) {
    EnableNavigation(false);
    EnableNavigation(true);
  }
}

// A call that changes nothing does nothing, inside the library's create or
// close call too; one that would open or close from there is refused here,
// before Open's own checks, so that the refusal does not depend on them.
void CNavigation3D::EnableNavigation(bool enable) {
  if (enable == m_enabled) return;
  m_impl->RefuseReentry();
  if (enable) {
    m_impl->Open(m_profileHint);
    m_enabled = true;
    m_enabledAs = &typeid(*this);
  } else {
    m_impl->Close();
    m_enabled = false;
  }
}

void CNavigation3D::PutFrameTime(std::chrono::steady_clock::time_point frame_time) {
  if (frame_time == m_frameTime) return;
  m_frameTime = frame_time;
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(frame_time.time_since_epoch()).count();
  m_impl->Write("frame.time", zelvit::value(static_cast<double>(nanoseconds) / 1000000.0));
}

void CNavigation3D::PutFrameTimingSource(TimingSource source) {
  if (source == m_frameTimingSource) return;
  m_frameTimingSource = source;
  // Zero-extended: a source with bit 31 set is written as a positive number.
  const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(source));
  m_impl->Write("frame.timingSource", zelvit::value(static_cast<long>(bits)));
}

void CNavigation3D::AddCommandSet(const CCommandSet& commands) { AddCommands(commands); }

void CNavigation3D::AddCommands(const CCommandTree& commands) {
  throw_on_failure(*this,
                   m_impl->Write("commands.tree", zelvit::value(commands.GetSiActionNode())));
}

std::error_code CNavigation3D::make_error_code(long result) const {
  return zelvit::error_code_from_result(result);
}

void CNavigation3D::CheckFirstDetach() const noexcept {
#ifndef NDEBUG
  if (AccessorsDetached()) return;
  const std::type_info& detaching = typeid(*this);
  for (const std::type_info* seen : {m_enabledAs, m_impl->ClientSeenAs()}) {
    assert((seen == nullptr || !is_proper_base(detaching, *seen)) &&
           "the most-derived model class must call DetachAccessors() first in its destructor");
  }
#endif
}

// clang-format off
long CNavigation3D::SetSettingsChanged(long) { return kNotImplemented; }
long CNavigation3D::SetKeyPress(long) { return kNotImplemented; }
long CNavigation3D::SetKeyRelease(long) { return kNotImplemented; }
long CNavigation3D::GetCoordinateSystem(zelvit::matrix& matrix) const { matrix = kIdentity; return 0; }
long CNavigation3D::GetFrontView(zelvit::matrix& matrix) const { matrix = kIdentity; return 0; }
long CNavigation3D::GetUnitsToMeters(double&) const { return kNotImplemented; }
long CNavigation3D::GetFloorPlane(zelvit::plane&) const { return kNotImplemented; }
long CNavigation3D::SetTransaction(long) { return kNotImplemented; }
long CNavigation3D::SetMotionFlag(bool) { return kNotImplemented; }
long CNavigation3D::GetCameraTarget(zelvit::point&) const { return kNoData; }
long CNavigation3D::GetViewConstructionPlane(zelvit::plane&) const { return kNoData; }
long CNavigation3D::GetIsViewRotatable(unsigned int& rotatable) const { rotatable = 1; return 0; }
long CNavigation3D::GetViewFocusDistance(double&) const { return kNoData; }
long CNavigation3D::SetCameraTarget(const zelvit::point&) { return kNotImplemented; }
long CNavigation3D::SetPointerPosition(const zelvit::point&) { return kNotImplemented; }
// clang-format on

}  // namespace Vexo::Hovrix::Navigation3D
