#include "navigation/impl.hpp"

#include <stdexcept>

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

void CZelvitImpl::Close() { m_connection->Close(); }

void CZelvitImpl::Open() { m_connection->Open(); }

void CZelvitImpl::Open(std::string profile) { m_connection->Open(std::move(profile)); }

}  // namespace Vexo::Hovrix::Navigation3D
