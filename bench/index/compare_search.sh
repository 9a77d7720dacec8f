#!/usr/bin/env bash
# `tm search --json --limit 200` as a whole process (every hit with its marks and snippet) against
# `notmuch search --format=json --limit=200` (and `mu find --maxnum=200`) over the indexes
# compare_build.sh left in DATA, for queries all of them can express. A query ending in `*` is
# given to tm without it: tm takes the last word of a line as a prefix already. Prints a Markdown table of hyperfine medians and tm's share of notmuch's time, in
# wall clock and in CPU time.
#
# usage: compare_search.sh TM DATA [RUNS] [QUERY]…
set -euo pipefail

tm=$(realpath "$1")
data=$(realpath "$2")
runs=${3:-15}
shift $(($# >= 3 ? 3 : 2))
queries=("$@")
[ ${#queries[@]} -eq 0 ] && queries=("report" "quarterly report" "meeting" "subject:budget" "from:pete*" "gas price california" "re*")

export NOTMUCH_CONFIG="$data/notmuch-home/notmuch-config"
out="$data/logs/search"
mkdir -p "$out"

# Wall-clock medians of tm, notmuch and mu, then their mean CPU time (user + system): on a busy
# machine the wall clock says more about the scheduler, the CPU time much less so.
median() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%.2f" % (x["median"]*1000) for x in r), " ".join("%.2f" % ((x["user"]+x["system"])*1000) for x in r))' "$1"; }

echo "search over $(basename "$data") ($(date -u +%FT%TZ), load $(cut -d' ' -f1-3 /proc/loadavg)), hyperfine medians of $runs runs"
echo "| query | tm hits | notmuch hits | tm ms | notmuch ms | mu ms | tm / notmuch | tm CPU ms | notmuch CPU ms | CPU tm / notmuch |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
i=0
for q in "${queries[@]}"; do
  i=$((i + 1))
  # Word splitting is how a shell user would type these; quote-free queries only.
  # shellcheck disable=SC2086
  tq=${q%\*}
  tm_hits=$("$tm" --index "$data/tm-index" search --limit 200 --json $tq | python3 -c 'import json,sys; d=json.load(sys.stdin); print(len(d["hits"]) if isinstance(d, dict) and "hits" in d else len(d))')
  nm_hits=$(notmuch search --format=json --limit=200 "$q" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
  # mu takes part when compare_build.sh left its index.
  peers=(-n tm "$tm --index $data/tm-index search --json --limit 200 $tq"
         -n notmuch "notmuch search --format=json --limit=200 '$q'")
  [ -d "$data/mu-home" ] && peers+=(-n mu "mu find --muhome=$data/mu-home --maxnum=200 --fields=l '$q'")
  hyperfine --style none --warmup 2 --runs "$runs" -N --export-json "$out/$i.json" "${peers[@]}" >"$out/$i.log" 2>&1 || true
  if [ -d "$data/mu-home" ]; then
    read -r t n m tc nc _ < <(median "$out/$i.json")
  else
    read -r t n tc nc < <(median "$out/$i.json")
    m="—"
  fi
  ratio=$(awk -v t="$t" -v n="$n" 'BEGIN {printf "%.2f", t / n}')
  cpu_ratio=$(awk -v t="$tc" -v n="$nc" 'BEGIN {printf "%.2f", t / n}')
  echo "| \`$q\` | $tm_hits | $nm_hits | $t | $n | $m | $ratio | $tc | $nc | $cpu_ratio |"
done
