#!/bin/sh
# Runs each fault test once under /usr/bin/time -v and prints its wall time, peak memory and
# result, for the reliability notes. Usage: tests/support/measure_faults.sh BUILD_DIR
set -eu
build=${1:?usage: $0 BUILD_DIR}
run() {
  binary=$1
  filter=$2
  out=$(mktemp)
  /usr/bin/time -v "$build/tests/$binary" --gtest_filter="$filter" >"$out.log" 2>"$out"
  result=$(grep -E '^\[  (PASSED|FAILED|SKIPPED) ' "$out.log" | head -1 | sed 's/ *\].*//; s/\[ *//')
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$out")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out")
  printf '%-70s %8s %8s MB  %s\n' "$filter" "$wall" "$((rss / 1024))" "$result"
  rm -f "$out" "$out.log"
}
for t in $("$build/tests/store/store_tests" --gtest_list_tests --gtest_filter='CatalogueFault.*' | awk '/^[A-Za-z]/{s=$1} /^  /{print s $1}'); do
  run store/store_tests "$t"
done
for t in $("$build/tests/index/index_tests" --gtest_list_tests --gtest_filter='IndexFault.*:JournalPipeline.*' | awk '/^[A-Za-z]/{s=$1} /^  /{print s $1}'); do
  run index/index_tests "$t"
done
for t in $("$build/tests/app/app_tests" --gtest_list_tests --gtest_filter='JournalSession.*' | awk '/^[A-Za-z]/{s=$1} /^  /{print s $1}'); do
  run app/app_tests "$t"
done
for t in $("$build/tests/cli/cli_tests" --gtest_list_tests --gtest_filter='TmFault.*' | awk '/^[A-Za-z]/{s=$1} /^  /{print s $1}'); do
  run cli/cli_tests "$t"
done
