// The navigation library's error category. Internal to the error-code module:
// other code reaches it through make_error_code and error_code_from_result.
#pragma once

#include <string>
#include <system_error>

namespace zelvit {

class zelvit_error_category : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int error) const override;
};

// The one instance; built at load time, after the cookie registry and the
// diagnostic mutex, and never destroyed (see statics.cpp).
extern const zelvit_error_category& zelvit_category;

}  // namespace zelvit
