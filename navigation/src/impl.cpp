#include "navigation/impl.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace Vexo::Hovrix::Navigation3D {

std::shared_ptr<CZelvitImpl> CZelvitImpl::CreateInstance(IAccessors* client, bool flag,
                                                         zelvit::zvOptions options) {
  if (client == nullptr) throw std::logic_error("The accessor interface is null");
  // Lets make_shared build the object and its counts in one allocation while
  // the constructor stays reserved to CreateInstance.
  struct make_shared_enabler : CZelvitImpl {
    explicit make_shared_enabler(IAccessors* accessors) : CZelvitImpl(accessors) {}
  };
  std::shared_ptr<CZelvitImpl> result = std::make_shared<make_shared_enabler>(client);
  std::shared_ptr<IAccessors> accessors(result, static_cast<IAccessors*>(result.get()));
  result->m_connection = std::make_unique<CZelvitInterface>(std::move(accessors), flag, options);
  return result;
}

std::shared_ptr<CZelvitImpl> CZelvitImpl::CreateInstance(IAccessors* client, bool flag,
                                                         bool selected) {
  return CreateInstance(client, flag,
                        selected ? zelvit::zvOptions::selected : zelvit::zvOptions::none);
}

long CZelvitImpl::Write(const std::string& name, const zelvit::value& value) {
  return m_connection->Write(name, value);
}

long CZelvitImpl::Read(const std::string& name, zelvit::value& value) const {
  return m_connection->Read(name, value);
}

long CZelvitImpl::Read(const std::string& name, std::string& text) const {
  return m_connection->Read(name, text);
}

void CZelvitImpl::ShutClient(LateCallbacks late) noexcept {
  if (m_gate.shut()) m_retiredHandle = m_connection->RetireCookie(late == LateCallbacks::quiet);
}

// A callback reaches the client only through a registry lookup, which copies
// our handle, then a lock of it, which takes a strong reference to us, and
// only then the handle copy goes. With the cookie out of the registry, once
// no copy of the handle is left and no strong reference but the model's (and
// those of this thread's own passes), no callback is inside the client or can
// get there. The counts are the ones every callback pays for anyway.
bool CZelvitImpl::ClientIdle() const noexcept {
  const long allowed = OwnReferences() + m_vanishedOwners;
  const bool handles_gone =
      m_retiredHandle == nullptr || m_retiredHandle.use_count() <= 1 + m_vanishedHandles;
  return handles_gone && weak_from_this().use_count() <= allowed;
}

bool CZelvitImpl::DrainClient(std::chrono::steady_clock::time_point deadline) noexcept {
  for (int round = 0; !ClientIdle(); ++round) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (round < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  // Read-modify-writes of both counts, which pair with the releases of the
  // references we saw go: the work those callbacks did in the client happens
  // before whatever follows here.
  m_retiredHandle.reset();
  static_cast<void>(weak_from_this().lock());
  return true;
}

// What the lost threads hold stays held: the model's own reference and this
// thread's passes are the only live references; the live copies of the handle
// are the registry's (with ours of it) while we are registered, and
// m_retiredHandle once shut.
void CZelvitImpl::ForgetVanishedCallbacks() noexcept {
  m_vanishedOwners = weak_from_this().use_count() - OwnReferences();
  const std::shared_ptr<IWeakPtr> registered = m_connection->RegisteredHandle();
  const std::shared_ptr<IWeakPtr>& handle = registered != nullptr ? registered : m_retiredHandle;
  if (handle == nullptr) return;
  const long kept = (registered != nullptr ? 2 : 0) + (m_retiredHandle != nullptr ? 1 : 0);
  m_vanishedHandles = handle.use_count() - kept;
}

void CZelvitImpl::Close() { m_connection->Close(); }

void CZelvitImpl::Open() { m_connection->Open(); }

void CZelvitImpl::Open(std::string profile) { m_connection->Open(std::move(profile)); }

}  // namespace Vexo::Hovrix::Navigation3D
