#!/bin/sh
# Times `quorvel ls` (names, -s, -l) on a directory of 10,000 files against
# GNU ls -U (unsorted, as quorvel is), toybox ls -l and busybox ls -l, in the
# same run, and prints each command's median and its ratio to quorvel's.
# Usage: bench/ls.sh [RUNS]   (default 30 runs of each command)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-30}

need=""
command -v hyperfine >/dev/null || need="$need hyperfine"
command -v toybox >/dev/null || need="$need toybox"
command -v busybox >/dev/null || need="$need busybox"
command -v python3 >/dev/null || need="$need python3"
command -v cmake >/dev/null || need="$need cmake ninja-build g++"
if [ -n "$need" ]; then
    apt-get update -qq && apt-get install -y -qq $need >/dev/null
fi

build=${BUILD_DIR:-build/release}
cmake --preset release -B "$build" -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
case $build in
    /*) q=$build/quorvel ;;
    *) q=$PWD/$build/quorvel ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/d"
# 10,000 small files with names of ordinary length and a few bytes each.
(cd "$work/d" && seq -f 'file-%05g.txt' 1 10000 | xargs touch &&
    seq -f 'file-%05g.txt' 1 10 1000 | while read -r f; do echo data >"$f"; done)
d=$work/d

hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/times.json" \
    -n "quorvel ls" "$q ls $d" \
    -n "GNU ls -U" "ls -U $d" \
    -n "quorvel ls -s" "$q ls -s $d" \
    -n "GNU ls -sU" "ls -sU $d" \
    -n "quorvel ls -l" "$q ls -l $d" \
    -n "GNU ls -lU" "ls -lU $d" \
    -n "toybox ls -l" "toybox ls -l $d" \
    -n "busybox ls -l" "busybox ls -l $d" >/dev/null

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
rows = [("quorvel ls", ["GNU ls -U"]),
        ("quorvel ls -s", ["GNU ls -sU"]),
        ("quorvel ls -l", ["GNU ls -lU", "toybox ls -l", "busybox ls -l"])]
print(f"{'command':<16} {'median ms':>10} {'x quorvel':>10}")
for ours, others in rows:
    base = results[ours]
    print(f"{ours:<16} {base * 1000:>10.2f} {1.0:>10.2f}")
    for o in others:
        print(f"{o:<16} {results[o] * 1000:>10.2f} {results[o] / base:>10.2f}")
PY
