#include "tm/base/os_error.h"

#include <system_error>
#include <utility>

namespace tamsel {

// The generic category's message is strerror's text, taken thread-safely on every platform.
Error os_error(int err) { return Error(std::generic_category().message(err)); }

Error os_error(std::string context, int err) { return os_error(err).wrap(std::move(context)); }

}  // namespace tamsel
