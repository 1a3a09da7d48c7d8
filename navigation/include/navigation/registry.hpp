// The cookie registry and the weak accessor handles it holds.
//
// The navigation library names the connection a callback is for only by a
// 64-bit cookie. The process-wide registry maps each cookie to a weak handle on
// an implementation object; locking the handle gives a facade that keeps the
// object alive for one call and hands out its seven facets. The registry's
// mutex is held only inside insert, at and erase, never across a call into a
// model; any thread may look up and lock.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "navigation/accessors.hpp"

namespace Vexo::Hovrix {

namespace Navigation3D {
class CZelvitInterface;
}

// A weak accessor handle's facade: every facet is null unless overridden.
class AccessorInterface {
 public:
  virtual ~AccessorInterface() = default;
  virtual Navigation3D::ISpace3D* GetISpace3DInterface() { return nullptr; }
  virtual Navigation3D::IView* GetIViewInterface() { return nullptr; }
  virtual Navigation3D::IModel* GetIModelInterface() { return nullptr; }
  virtual Navigation3D::IPivot* GetIPivotInterface() { return nullptr; }
  virtual Navigation3D::IHit* GetIHitInterface() { return nullptr; }
  virtual Navigation3D::IEvents* GetIEventsInterface() { return nullptr; }
  virtual Navigation3D::IState* GetIStateInterface() { return nullptr; }

  operator Navigation3D::ISpace3D*() { return GetISpace3DInterface(); }
  operator Navigation3D::IView*() { return GetIViewInterface(); }
  operator Navigation3D::IModel*() { return GetIModelInterface(); }
  operator Navigation3D::IPivot*() { return GetIPivotInterface(); }
  operator Navigation3D::IHit*() { return GetIHitInterface(); }
  operator Navigation3D::IEvents*() { return GetIEventsInterface(); }
  operator Navigation3D::IState*() { return GetIStateInterface(); }
};

// One facet of a facade; null for an empty pointer or a facade over nothing.
template <class Facet, class Facade = AccessorInterface>
Facet* GetInterface(const std::unique_ptr<Facade>& facade) {
  if (!facade) return nullptr;
  return static_cast<Facet*>(*facade);
}

class IWeakPtr {
 public:
  virtual ~IWeakPtr() = default;
  // Never null; its facets are null once the object is gone.
  virtual std::unique_ptr<AccessorInterface> lock() = 0;
};

// Keeps only a weak reference to the accessors it was given.
template <class Aggregate>
class WeakAccessorPtr : public IWeakPtr {
 public:
  explicit WeakAccessorPtr(std::shared_ptr<Aggregate>&& accessors) : m_weakAccessors(accessors) {}

  std::unique_ptr<AccessorInterface> lock() override {
    return std::make_unique<Accessors>(m_weakAccessors.lock());
  }

  // The facade: holds the object alive while it lives.
  class Accessors : public AccessorInterface {
   public:
    explicit Accessors(std::shared_ptr<Aggregate> locked) : m_lockedAccessors(std::move(locked)) {}

    Navigation3D::ISpace3D* GetISpace3DInterface() override { return m_lockedAccessors.get(); }
    Navigation3D::IView* GetIViewInterface() override { return m_lockedAccessors.get(); }
    Navigation3D::IModel* GetIModelInterface() override { return m_lockedAccessors.get(); }
    Navigation3D::IPivot* GetIPivotInterface() override { return m_lockedAccessors.get(); }
    Navigation3D::IHit* GetIHitInterface() override { return m_lockedAccessors.get(); }
    Navigation3D::IEvents* GetIEventsInterface() override { return m_lockedAccessors.get(); }
    Navigation3D::IState* GetIStateInterface() override { return m_lockedAccessors.get(); }

   private:
    std::shared_ptr<Aggregate> m_lockedAccessors;
  };

 private:
  std::weak_ptr<Aggregate> m_weakAccessors;
};

// Cookie -> handle. A cookie is the steady clock's reading in whole
// microseconds at registration, drawn again while it is taken, so cookies of
// live entries differ and a later one is larger; 0 means "nothing registered".
template <class Handle>
class CCookieCollection {
 public:
  // 0 for a null handle, which is not stored.
  unsigned long long insert(std::shared_ptr<Handle> handle) {
    if (!handle) return 0;
    const std::lock_guard<std::mutex> lock(m_mutex);
    unsigned long long cookie = now_in_microseconds();
    while (m_sinks.count(cookie) != 0) cookie = now_in_microseconds();
    m_sinks.emplace(cookie, std::move(handle));
    return cookie;
  }

  // Throws std::out_of_range for a cookie that is not registered; null for a
  // retired one.
  std::shared_ptr<Handle> at(const unsigned long long& cookie) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_sinks.find(cookie);
    if (found == m_sinks.end()) throw std::out_of_range("Cookie does not exist in the Collection");
    return found->second;
  }

  // The registry's mutex, for the process's fork handlers alone: they hold
  // it across a fork, so that the child, which has only the forking thread,
  // finds it free.
  std::mutex& mutex_for_fork() noexcept { return m_mutex; }

  std::size_t erase(const unsigned long long& cookie) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_sinks.erase(cookie);
  }

  // Lets go of the cookie's handle but keeps the cookie registered, leading
  // nowhere: lookups then give a null handle, which tells a retired
  // connection from an unknown cookie. Returns the handle; null when the
  // cookie is not registered.
  std::shared_ptr<Handle> retire(const unsigned long long& cookie) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_sinks.find(cookie);
    if (found == m_sinks.end()) return nullptr;
    return std::exchange(found->second, nullptr);
  }

 private:
  static unsigned long long now_in_microseconds() {
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
  }

  std::map<unsigned long long, std::shared_ptr<Handle>> m_sinks;
  std::mutex m_mutex;
};

// The process-wide statics the connection objects share: the registry, and
// the mutex that keeps each diagnostic message on standard error whole. Both
// live from load until the process ends; they are never destroyed, so a late
// callback or connection cannot reach a destroyed object.
template <class Owner, class Handle>
class StaticSinkCollection {
 public:
  static CCookieCollection<Handle>& s_sinkCollection;
  static std::mutex& s_mutex;
};

template <>
CCookieCollection<IWeakPtr>&
    StaticSinkCollection<Navigation3D::CZelvitInterface, IWeakPtr>::s_sinkCollection;
template <>
std::mutex& StaticSinkCollection<Navigation3D::CZelvitInterface, IWeakPtr>::s_mutex;

}  // namespace Vexo::Hovrix
