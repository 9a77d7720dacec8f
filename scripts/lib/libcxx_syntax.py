#!/usr/bin/env python3
"""Compiles every source and test file of a build for syntax only, with clang and libc++.

macOS builds against libc++; Debian's default is libstdc++, which includes more of its own
headers from its others and accepts a few of its own extensions. A file that leans on that
(std::count_if without <algorithm>) builds here and fails on a Mac. This pass catches it here.
Nothing is linked, so the libraries' ABI (built against libstdc++) does not matter.

usage: libcxx_syntax.py BUILD_DIR [JOBS]
Reads BUILD_DIR/compile_commands.json; checks the files of the checkout (not generated ones)
with the include paths and definitions of their own compile command. Prints each failure and
exits 1 when one file or more do not compile.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

# Flags of a compile command that say what the code sees; the rest (optimisation, warnings,
# output) do not matter for syntax.
KEEP_PREFIXES = ("-D", "-I", "-isystem", "-std=", "-include")


def check_arguments(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    out = ["clang++", "-fsyntax-only", "-stdlib=libc++", "-w"]
    i = 1
    while i < len(args):
        a = args[i]
        if a in ("-isystem", "-I", "-D", "-include"):
            out += [a, args[i + 1]]
            i += 2
            continue
        if a.startswith(KEEP_PREFIXES):
            out.append(a)
        i += 1
    out.append(entry["file"])
    return out


def main():
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    generated = os.path.abspath(build) + os.sep
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    files = {}
    for e in entries:
        path = os.path.abspath(os.path.join(e.get("directory", "."), e["file"]))
        if path.startswith(root + os.sep) and not path.startswith(generated) and "/build/" not in path[len(root):]:
            files.setdefault(path, e)

    def run(item):
        path, entry = item
        r = subprocess.run(check_arguments(entry), cwd=entry.get("directory", "."), capture_output=True, text=True)
        return path, r.returncode, r.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, code, err in pool.map(run, sorted(files.items())):
            if code != 0:
                failed += 1
                print(err, file=sys.stderr, end="")
                print(f"libc++: {os.path.relpath(path, root)} does not compile", file=sys.stderr)
    print(f"libc++: {len(files) - failed} of {len(files)} files compile with clang and libc++")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
