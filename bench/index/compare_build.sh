#!/usr/bin/env bash
# Full build and no-change update of tm's index against `notmuch new` and `mu index` over the same
# mails: DATA holds profile/ and maildir/ as written by `tm sample-profile --out DATA/profile
# --maildir DATA/maildir`. Prints one Markdown table row per indexer and leaves the indexes under
# DATA (tm-index, notmuch-db, mu-home) for the search benchmarks.
#
# usage: compare_build.sh TM DATA [tm|notmuch|mu]…
set -euo pipefail

tm=$(realpath "$1")
data=$(realpath "$2")
shift 2
tools=("$@")
[ ${#tools[@]} -eq 0 ] && tools=(tm notmuch mu)

maildir="$data/maildir"
mails=$(find "$maildir" -type f \( -path '*/cur/*' -o -path '*/new/*' \) | wc -l)
mail_bytes=$(find "$maildir" -type f \( -path '*/cur/*' -o -path '*/new/*' \) -printf '%s\n' | awk '{s += $1} END {print s}')
log="$data/logs"
mkdir -p "$log"

# Runs a command under GNU time; sets `wall` (seconds), `cpu` (user + system seconds, all threads;
# less hurt than `wall` by a busy machine) and `rss` (KiB).
timed() {
  local name=$1
  shift
  /usr/bin/time -v -o "$log/$name.time" "$@" >"$log/$name.out" 2>"$log/$name.err"
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$log/$name.time")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log/$name.time")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$log/$name.time")
}

size_of() { du -sb "$1" | cut -f1; }

row() {
  # name, wall, cpu, rss KiB, index bytes, no-change seconds
  awk -v name="$1" -v wall="$2" -v cpu="$3" -v rss="$4" -v bytes="$5" -v again="$6" -v mails="$mails" -v mail_bytes="$mail_bytes" \
    'BEGIN {printf "| %s | %d | %.1f | %.0f | %.1f | %.0f | %.0f | %.1f | %.2fx | %s |\n", name, mails, wall, mails / wall, cpu, mails / cpu, rss / 1024, bytes / 1048576, bytes / mail_bytes, again}'
}

echo "mails: $mails, mail bytes: $mail_bytes ($(date -u +%FT%TZ), load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "| indexer | mails | full build s | mails/s | CPU s | mails/CPU s | peak RSS MB | index MB | index / mail | no-change update s |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"

for tool in "${tools[@]}"; do
  case $tool in
    tm)
      rm -rf "$data/tm-index"
      timed tm-build "$tm" --profile "$data/profile" --index "$data/tm-index" index --rebuild
      build_wall=$wall build_cpu=$cpu build_rss=$rss
      timed tm-again "$tm" --profile "$data/profile" --index "$data/tm-index" index
      row "tm index" "$build_wall" "$build_cpu" "$build_rss" "$(size_of "$data/tm-index")" "$wall"
      # Size by Xapian table: positions and B-tree slack are what set tm's index apart.
      (cd "$data/tm-index" && du -b $(find . -name "*.glass") | awk '{printf "%s %.1f MB  ", substr($2, 3), $1 / 1048576} END {print ""}' | sed 's/^/  tm tables: /') >&2
      grep -h "indexed" "$log/tm-build.out" "$log/tm-build.err" "$log/tm-again.out" "$log/tm-again.err" | tr '\r' '\n' | grep indexed | sed 's/^/  tm: /' >&2 || true
      ;;
    notmuch)
      home="$data/notmuch-home"
      rm -rf "$home" "$data/notmuch-db"
      mkdir -p "$home" "$data/notmuch-db"
      cat >"$home/notmuch-config" <<EOF
[database]
path=$data/notmuch-db
mail_root=$maildir
[user]
name=Bench
primary_email=bench@example.org
[new]
tags=unread;inbox
ignore=.tm-sample-maildir
[search]
exclude_tags=
[maildir]
synchronize_flags=false
EOF
      export NOTMUCH_CONFIG="$home/notmuch-config"
      timed notmuch-build env HOME="$home" notmuch new --quiet
      build_wall=$wall build_cpu=$cpu build_rss=$rss
      timed notmuch-again env HOME="$home" notmuch new --quiet
      row "notmuch new" "$build_wall" "$build_cpu" "$build_rss" "$(size_of "$data/notmuch-db")" "$wall"
      ;;
    mu)
      home="$data/mu-home"
      rm -rf "$home"
      mu init --maildir="$maildir" --muhome="$home" >"$log/mu-init.out" 2>&1
      timed mu-build mu index --muhome="$home" --quiet
      build_wall=$wall build_cpu=$cpu build_rss=$rss
      timed mu-again mu index --muhome="$home" --quiet
      row "mu index" "$build_wall" "$build_cpu" "$build_rss" "$(size_of "$home")" "$wall"
      (cd "$home/xapian" && du -b ./*.glass | awk '{printf "%s %.1f MB  ", substr($2, 3), $1 / 1048576} END {print ""}' | sed 's/^/  mu tables: /') >&2
      ;;
    *)
      echo "unknown indexer $tool" >&2
      exit 2
      ;;
  esac
done
