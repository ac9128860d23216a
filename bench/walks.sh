#!/bin/bash
# Times the recursive listing: `quorvel ls -R` and `ls -lR` on a tree of
# 40 x 40 directories holding 37 files each (60,840 entries below the
# top), in the same run as GNU `ls -RU` and `ls -lRU` (unsorted, as
# quorvel is), and beside an earlier quorvel when one is given.
#
#   bench/walks.sh                  tree under /tmp/quorvel-bench-walks
#   BENCH_DIR=... RUNS=...          the place, and timed runs (default 20)
#   QUORVEL=PATH                    time that executable instead of the bench preset's
#   OLD=PATH or OLD_COMMIT=REV      also time an earlier quorvel: that
#                                   executable, or one built from that commit
set -euo pipefail
. "$(dirname "$0")/common.sh"
work=${BENCH_DIR:-/tmp/quorvel-bench-walks}
runs=${RUNS:-20}
mkdir -p "$work"
bench_need hyperfine:hyperfine python3:python3 git:git
bench_program
q=$Q
bench_old "$work"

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
cmp -s "$work/q.out" "$work/gnu.out" || { echo "ls -R and GNU ls -RU disagree" >&2; exit 1; }

bench_header "ls -R and ls -lR of a tree of $entries entries, $runs timed runs each"
for opt in -R -lR; do
    rows=("quorvel ls $opt|$q ls $opt $tree" "GNU ls ${opt}U|ls ${opt}U $tree")
    [ -z "$OLD_Q" ] || rows+=("earlier quorvel ls $opt|$OLD_Q ls $opt $tree")
    bench_run "ls $opt" -N --warmup 3 --runs "$runs" -- "${rows[@]}"
done
