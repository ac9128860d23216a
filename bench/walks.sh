#!/bin/sh
# Times the recursive listing: `quorvel ls -R` and `ls -lR` on a tree of
# 40 x 40 directories holding 37 files each (60,841 entries), in the same
# run as GNU `ls -RU` and `ls -lRU` (unsorted, as quorvel is), and against
# an earlier quorvel when one is given. Prints each command's median and
# quorvel's time divided by the other's (below 1: quorvel is faster).
#
#   bench/walks.sh                    tree and builds under /tmp/quorvel-bench-walks
#   OLD_COMMIT=07117d6 bench/walks.sh also build that commit and time it
#   OLD=/path/to/quorvel              or time a given earlier executable
#   RUNS=...  BENCH_DIR=...           timed runs (default 20), place
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/quorvel-bench-walks}
runs=${RUNS:-20}
mkdir -p "$work"

need=""
for pair in hyperfine:hyperfine python3:python3 cmake:cmake ninja:ninja-build git:git; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || need="$need ${pair#*:}"
done
if [ -n "$need" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q && apt-get install -y -q --no-install-recommends $need
fi

build() { # source dir, build dir
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
    cmake --build "$2" >/dev/null
}
build "$root" "$work/build"
q=$work/build/quorvel
old=${OLD:-}
if [ -z "$old" ] && [ -n "${OLD_COMMIT:-}" ]; then
    rm -rf "$work/old-src"
    mkdir -p "$work/old-src"
    git -C "$root" archive "$OLD_COMMIT" | tar -x -C "$work/old-src"
    build "$work/old-src" "$work/old-build"
    old=$work/old-build/quorvel
fi

tree=$work/tree
if [ ! -f "$tree.done" ]; then
    rm -rf "$tree"
    python3 - "$tree" <<'PY'
import os, sys
base = sys.argv[1]
for a in range(40):
    for b in range(40):
        d = os.path.join(base, "dir%02d" % a, "sub%02d" % b)
        os.makedirs(d)
        for f in range(37):
            with open(os.path.join(d, "file%02d.txt" % f), "w") as fh:
                fh.write("x" * f)
PY
    touch "$tree.done"
fi
entries=$(find "$tree" -mindepth 1 | wc -l)

# The listings must agree before they are timed: the same names under the
# same headers (GNU ls prints no empty line before its first header).
"$q" ls -R "$tree" | tail -n +2 >"$work/q.out"
ls -RU "$tree" >"$work/gnu.out"
cmp -s "$work/q.out" "$work/gnu.out" || { echo "ls -R and GNU ls -RU disagree"; exit 1; }

set -- -n "quorvel ls -R" "$q ls -R $tree" -n "GNU ls -RU" "ls -RU $tree" \
    -n "quorvel ls -lR" "$q ls -lR $tree" -n "GNU ls -lRU" "ls -lRU $tree"
if [ -n "$old" ]; then
    set -- "$@" -n "old ls -R" "$old ls -R $tree" -n "old ls -lR" "$old ls -lR $tree"
fi
hyperfine -N --style basic --warmup 3 --runs "$runs" --export-json "$work/walks.json" "$@" >/dev/null

python3 - "$work/walks.json" "$entries" <<'PY'
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print("ls on a tree of %s entries: medians of the timed runs; ratio = quorvel's time / the other's (below 1: quorvel is faster)" % sys.argv[2])
rows = [("quorvel ls -R", ["GNU ls -RU", "old ls -R"]),
        ("quorvel ls -lR", ["GNU ls -lRU", "old ls -lR"])]
for ours, others in rows:
    print("  %-16s %8.1f ms" % (ours, t[ours] * 1000))
    for o in others:
        if o in t:
            print("  %-16s %8.1f ms   ratio %.2f" % (o, t[o] * 1000, t[ours] / t[o]))
PY
