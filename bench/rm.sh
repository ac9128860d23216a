#!/bin/sh
# Times `quorvel rm -rf` on a fresh tree of directories and small files, in
# the same run as the rm of GNU coreutils, toybox and busybox; prints medians
# and each tool's time as a ratio of quorvel's.
#
#   bench/rm.sh                  build dir and trees under /tmp/quorvel-bench-rm
#   BENCH_DIR=... RUNS=...       override the place and the number of timed runs
#   DIRS=... FILES=... DEPTH=... shape of the tree (defaults 200, 50, 6)
#   OLD_COMMIT=07117d6 or OLD=... also time an earlier quorvel (built from
#                                that commit, or the executable given)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/quorvel-bench-rm}
runs=${RUNS:-10}
dirs=${DIRS:-200}
files=${FILES:-50}
depth=${DEPTH:-6}
mkdir -p "$work"

need=""
for pair in hyperfine:hyperfine toybox:toybox busybox:busybox python3:python3 cmake:cmake ninja:ninja-build; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || need="$need ${pair#*:}"
done
if [ -n "$need" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q && apt-get install -y -q --no-install-recommends $need
fi

build=$work/build
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
q=$build/quorvel
old=${OLD:-}
if [ -z "$old" ] && [ -n "${OLD_COMMIT:-}" ]; then
    rm -rf "$work/old-src"
    mkdir -p "$work/old-src"
    git -C "$root" archive "$OLD_COMMIT" | tar -x -C "$work/old-src"
    cmake -S "$work/old-src" -B "$work/old-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
    cmake --build "$work/old-build" >/dev/null
    old=$work/old-build/quorvel
fi

# The template: $dirs directories, each $depth levels deep, $files empty
# files at every level. Each timed run removes a fresh copy of it.
tmpl=$work/template
if [ ! -f "$tmpl.done" ]; then
    rm -rf "$tmpl"
    python3 - "$tmpl" "$dirs" "$files" "$depth" <<'PY'
import os, sys
base, dirs, files, depth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for d in range(dirs):
    path = os.path.join(base, "d%03d" % d)
    for level in range(depth):
        os.makedirs(path)
        for f in range(files):
            open(os.path.join(path, "f%03d" % f), "w").close()
        path = os.path.join(path, "sub")
PY
    touch "$tmpl.done"
fi
entries=$(find "$tmpl" | wc -l)
tree=$work/tree

# Every tool must leave nothing behind before it is timed.
for tool in "$q rm" "rm" "toybox rm" "busybox rm" ${old:+"$old rm"}; do
    cp -a "$tmpl" "$tree"
    $tool -rf "$tree"
    if [ -e "$tree" ]; then echo "$tool left $tree behind"; exit 1; fi
done

set -- -n quorvel "$q rm -rf $tree" -n coreutils "rm -rf $tree" \
    -n toybox "toybox rm -rf $tree" -n busybox "busybox rm -rf $tree"
if [ -n "$old" ]; then
    set -- "$@" -n quorvel-old "$old rm -rf $tree"
fi
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/rm.json" \
    --prepare "rm -rf $tree; cp -a $tmpl $tree; sync" "$@" >/dev/null

python3 - "$work/rm.json" "$entries" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))["results"]
ours = next(r["median"] for r in rows if r["command"] == "quorvel")
print("rm -rf of a fresh tree of %s entries, median of the timed runs" % sys.argv[2])
for r in rows:
    print("  %-10s %8.1f ms  %5.2fx quorvel's time" % (r["command"], r["median"] * 1000, r["median"] / ours))
PY
rm -rf "$tree"
