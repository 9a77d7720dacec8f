#pragma once

#include <string>

namespace tamsel {

// `n` random ASCII letters and digits from the system's random source. Thread-safe.
std::string random_name(size_t n);

}  // namespace tamsel
