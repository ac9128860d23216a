#!/bin/bash
# Times one invocation of rl, cn, ln, mr and mv against the programs a
# caller would otherwise run (coreutils, toybox, busybox), in the same run.
# Usage: bench/fsops.sh   (QUORVEL=PATH times that executable instead of
#                          the bench preset's; RUNS, default 300)
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_need hyperfine:hyperfine toybox:toybox busybox:busybox python3:python3
bench_program
runs=${RUNS:-300}
bench_header "one invocation of each command on a tiny fixture, $runs runs each"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
: >f
ln -s f link
mkdir into

# Each run starts from the same state: the prepare step puts back what the
# command changes. -N: no shell around the timed commands.
fsops() {
    local title=$1 prepare=$2
    shift 2
    bench_run "$title" -N --warmup 20 --runs "$runs" --prepare "$prepare" -- "$@"
}

fsops "rl" true "quorvel rl|$Q rl link" "readlink|readlink link" \
    "toybox readlink|toybox readlink link" "busybox readlink|busybox readlink link"
fsops "rl -f" true "quorvel rl -f|$Q rl -f link" "realpath|realpath link" \
    "toybox realpath|toybox realpath link" "busybox realpath|busybox realpath link"
fsops "cn" true "quorvel cn|$Q cn 1000.1000 f" "chown|chown 1000:1000 f" \
    "toybox chown|toybox chown 1000:1000 f" "busybox chown|busybox chown 1000:1000 f"
fsops "ln" "rm -f g" "quorvel ln|$Q ln f g" "ln|ln f g" "toybox ln|toybox ln f g" "busybox ln|busybox ln f g"
fsops "mr" "rm -rf d" "quorvel mr|$Q mr d" "mkdir|mkdir d" "toybox mkdir|toybox mkdir d" \
    "busybox mkdir|busybox mkdir d"
fsops "mv" "sh -c 'mv -f into/f . 2>/dev/null; :'" "quorvel mv|$Q mv f into" "mv|mv f into" \
    "toybox mv|toybox mv f into" "busybox mv|busybox mv f into"
