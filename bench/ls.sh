#!/bin/bash
# Times `quorvel ls` (names, -s, -l) on a directory of 10,000 files against
# GNU ls -U (unsorted, as quorvel is), toybox ls -l and busybox ls -l, in the
# same run.
# Usage: bench/ls.sh [RUNS]   (default 30 runs of each command; QUORVEL=PATH
#                              times that executable instead of the bench preset's)
set -euo pipefail
. "$(dirname "$0")/common.sh"
runs=${1:-30}
bench_need hyperfine:hyperfine toybox:toybox busybox:busybox python3:python3
bench_program
bench_header "ls on a directory of 10,000 small files, $runs runs each"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/d"
# 10,000 small files with names of ordinary length and a few bytes each.
(cd "$work/d" && seq -f 'file-%05g.txt' 1 10000 | xargs touch &&
    seq -f 'file-%05g.txt' 1 10 1000 | while read -r f; do echo data >"$f"; done)
d=$work/d

opts=(-N --warmup 3 --runs "$runs")
bench_run "names" "${opts[@]}" -- "quorvel ls|$Q ls $d" "GNU ls -U|ls -U $d"
bench_run "size lines" "${opts[@]}" -- "quorvel ls -s|$Q ls -s $d" "GNU ls -sU|ls -sU $d"
bench_run "entry records" "${opts[@]}" -- "quorvel ls -l|$Q ls -l $d" "GNU ls -lU|ls -lU $d" \
    "toybox ls -l|toybox ls -l $d" "busybox ls -l|busybox ls -l $d"
