// The client layer's process-wide statics, in the one order they are built:
// the cookie registry, the diagnostic mutex, the error category.
//
// None of them is ever destroyed. Callbacks may arrive, and connection objects
// may be destroyed, after the exit handlers have run; the three objects stay
// usable until the process ends instead of being torn down under them.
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
