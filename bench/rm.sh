#!/bin/bash
# Times `quorvel rm -rf` on a fresh tree of directories and small files, in
# the same run as the rm of GNU coreutils, toybox and busybox.
#
#   bench/rm.sh                  trees under /tmp/quorvel-bench-rm
#   BENCH_DIR=... RUNS=...       override the place and the number of timed runs
#   DIRS=... FILES=... DEPTH=... shape of the tree (defaults 200, 50, 6)
#   QUORVEL=PATH                 time that executable instead of the bench preset's
set -euo pipefail
. "$(dirname "$0")/common.sh"
work=${BENCH_DIR:-/tmp/quorvel-bench-rm}
runs=${RUNS:-10}
dirs=${DIRS:-200}
files=${FILES:-50}
depth=${DEPTH:-6}
mkdir -p "$work"
bench_need hyperfine:hyperfine toybox:toybox busybox:busybox python3:python3
bench_program
q=$Q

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
for tool in "$q rm" "rm" "toybox rm" "busybox rm"; do
    cp -a "$tmpl" "$tree"
    $tool -rf "$tree"
    if [ -e "$tree" ]; then echo "$tool left $tree behind"; exit 1; fi
done

bench_header "rm -rf of a fresh tree of $entries entries, $runs timed runs each"
bench_run "rm -rf" --warmup 1 --runs "$runs" --prepare "rm -rf $tree; cp -a $tmpl $tree; sync" -- \
    "quorvel rm -rf|$q rm -rf $tree" \
    "coreutils rm -rf|rm -rf $tree" \
    "toybox rm -rf|toybox rm -rf $tree" \
    "busybox rm -rf|busybox rm -rf $tree"
rm -rf "$tree"
