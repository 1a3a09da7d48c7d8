// The client layer's process-wide statics, in the one order they are built:
// the cookie registry, the diagnostic mutex, the error category; and the fork
// handlers that keep the first two usable in a forked child.
//
// None of them is ever destroyed. Callbacks may arrive, and connection objects
// may be destroyed, after the exit handlers have run; the three objects stay
// usable until the process ends instead of being torn down under them.
#include <pthread.h>

#include <mutex>

#include "error_category.hpp"
#include "navigation/registry.hpp"

namespace {

// Storage whose object is built at load and never destroyed.
template <class T>
union NoDestructor {
  NoDestructor() : object() {}
  ~NoDestructor() {}
  T object;
};

NoDestructor<Vexo::Hovrix::CCookieCollection<Vexo::Hovrix::IWeakPtr>> g_sinkCollection;
NoDestructor<std::mutex> g_diagnosticMutex;
NoDestructor<zelvit::zelvit_error_category> g_errorCategory;

// A child made by fork has only the thread that forked: a lock another
// thread held at that moment would stay held in it for good. Both locks are
// held across every fork; neither is held while its holder waits for a lock.
void LockForFork() {
  g_sinkCollection.object.mutex_for_fork().lock();
  g_diagnosticMutex.object.lock();
}
void UnlockAfterFork() {
  g_diagnosticMutex.object.unlock();
  g_sinkCollection.object.mutex_for_fork().unlock();
}
[[maybe_unused]] const int g_forkHandlers =
    pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork);

}  // namespace

namespace Vexo::Hovrix {
template <>
CCookieCollection<IWeakPtr>&
    StaticSinkCollection<Navigation3D::CZelvitInterface, IWeakPtr>::s_sinkCollection =
        g_sinkCollection.object;
template <>
std::mutex& StaticSinkCollection<Navigation3D::CZelvitInterface, IWeakPtr>::s_mutex =
    g_diagnosticMutex.object;
}  // namespace Vexo::Hovrix

namespace zelvit {
const zelvit_error_category& zelvit_category = g_errorCategory.object;
}  // namespace zelvit
