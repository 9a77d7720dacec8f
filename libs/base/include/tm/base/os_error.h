#pragma once
// Errors of the operating system: an errno value made into the program's Error, with the same
// text wherever it happens.

#include <string>

#include "tm/base/error.h"

namespace tamsel {

// The error for a system call that failed with `err`: the system's message alone, e.g.
// "No such file or directory" (an unknown value still gets a message that names it), for a
// caller whose own caller says what failed. Thread-safe, as is the overload below.
Error os_error(int err);

// The error for a system call that failed with `err`: `context` (what was being done, e.g.
// "cannot write /a/b") with the system's message as its cause, so chain() gives
// "cannot write /a/b: No space left on device".
//
// `err` is errno as the failing call left it. The arguments of one call are evaluated in no
// fixed order, and building a context may allocate and so touch errno: pass a value saved
// beforehand, or write os_error(errno).wrap(context), which reads errno first.
Error os_error(std::string context, int err);

}  // namespace tamsel
