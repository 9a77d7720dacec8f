#pragma once
// Extraction in a process of its own. A parser fault in a hostile PDF or zip, a file that
// spins or swells, costs that one attachment: the helper `tm-extract` runs `extract` under a
// CPU-time and an address-space limit, its answer is bounded, and a wall-clock timeout kills
// it. Whatever goes wrong in the helper comes back as status Unreadable with a reason, never as
// a fault of the caller.

#include <filesystem>
#include <string_view>

#include "tm/base/error.h"
#include "tm/extract/extract.h"

namespace tamsel::extract {

// The helper's file name.
inline constexpr std::string_view kHelperName = "tm-extract";

// The helper beside the running executable. Errors: "cannot find the running executable",
// "no helper at <path>". Thread-safe.
Result<std::filesystem::path> helper_beside_executable();

// Runs `helper` on `bytes` and returns what it read, as `extract` would. The child gets
// `limits.cpu_seconds` of CPU (rounded up to whole seconds, at least one) and
// `limits.max_memory_bytes` of address space; it is killed after `limits.wall_seconds` or once
// its answer passes the text limit. A kill, a crash, an exit without an answer or a malformed
// answer is status Unreadable with a reason ("the reader ran out of cpu time", "the reader took
// longer than 15 s", "the reader crashed (signal 11)", ...). Errors only when the helper cannot
// be started: "cannot run <helper>" with the system's reason below it. Thread-safe; blocks the
// calling thread for at most the wall time. SIGPIPE is never raised in the caller.
Result<Extracted> extract_isolated(std::string_view bytes, std::string_view name,
                                   std::string_view mime, const Limits& limits,
                                   const std::filesystem::path& helper);

// The helper's whole program: reads one file's bytes on standard input, takes `--name`,
// `--mime` and the limits as arguments (`--max-input`, `--max-text`, `--max-inflated`,
// `--max-entries`, `--max-pages`, `--max-depth`), writes its answer on standard output and
// returns the exit status (0 with an answer, 2 for bad arguments).
int helper_main(int argc, char** argv);

}  // namespace tamsel::extract
