#!/usr/bin/env bash
# Makes the 1,000,000-mail sample profile and its index for the window and typing benchmarks:
# OUT/profile from `tm sample-profile` with a fixed seed (the same mails on every run), then
# OUT/index from `tm index`, both under nice so that the machine stays usable. A step whose
# result is already there is skipped (pass --fresh to start again). Timings and peak memory of
# each step go to OUT/logs/*.time (GNU time -v).
#
# usage: make_million.sh TM OUT [--count N] [--seed S] [--nice N] [--fresh]
#   TM     the `tm` binary (e.g. build/release/cli/tm)
#   OUT    directory to fill (about 10 GB for a million mails: profile 5.2 GB, index 4.3 GB)
set -euo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi

tm=$(realpath "$1")
out=$2
shift 2
count=1000000
seed=1
niceness=10
fresh=0
while [ $# -gt 0 ]; do
  case $1 in
    --count) count=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --nice) niceness=$2; shift 2 ;;
    --fresh) fresh=1; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

mkdir -p "$out/logs"
out=$(realpath "$out")
profile="$out/profile"
index="$out/index"
logs="$out/logs"

if [ $fresh -eq 1 ]; then
  rm -rf "$profile" "$index" "$out/.profile-done" "$out/.index-done"
fi

need_kb=$((count * 11))  # about 10.5 KB a mail for profile and index together
free_kb=$(df -Pk "$out" | awk 'NR == 2 {print $4}')
if [ "$free_kb" -lt "$need_kb" ] && [ ! -e "$out/.index-done" ]; then
  echo "warning: $((free_kb / 1048576)) GB free under $out, about $((need_kb / 1048576)) GB needed" >&2
fi

# Runs a step under nice and GNU time; prints its wall time, CPU time and peak memory.
step() {
  local name=$1
  shift
  local started
  started=$(date -u +%H:%M:%S)
  echo "$name: started $started UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"
  /usr/bin/time -v -o "$logs/$name.time" nice -n "$niceness" "$@" >"$logs/$name.out" 2>"$logs/$name.err"
  awk -F': ' -v name="$name" '
    /Elapsed \(wall clock\)/ {n = split($2, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i]}
    /User time|System time/ {cpu += $2}
    /Maximum resident set size/ {rss = $2}
    END {printf "%s: %.0f s wall, %.0f s CPU, peak %.0f MB\n", name, w, cpu, rss / 1024}' "$logs/$name.time"
  echo "$name: finished $(date -u +%H:%M:%S) UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"
}

if [ ! -e "$out/.profile-done" ]; then
  rm -rf "$profile"
  step profile "$tm" sample-profile --out "$profile" --count "$count" --seed "$seed"
  echo "count=$count seed=$seed" >"$out/.profile-done"
else
  echo "profile: already there ($(cat "$out/.profile-done"))"
fi

if [ ! -e "$out/.index-done" ]; then
  step index "$tm" --profile "$profile" --index "$index" index --rebuild
  touch "$out/.index-done"
else
  echo "index: already there"
fi

"$tm" --profile "$profile" --index "$index" status | tee "$logs/status.out"
du -sh "$profile" "$index"
