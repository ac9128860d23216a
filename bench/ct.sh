#!/bin/bash
# Times quorvel ct against dd and the cat programs users would otherwise
# pick, in one run on the same files (kept in the page cache).
#   raw copy:   1 GiB of random bytes, to /dev/null and into a pipe
#   ct -v/-n:   256 MiB of base64 lines and 256 MiB of random bytes
# Usage: bench/ct.sh
# Environment: QUORVEL (the executable to time; default: the bench preset's),
#              BENCH_DIR (scratch files, default /tmp/quorvel-bench),
#              RUNS (timed runs per command, default 5).
set -euo pipefail
. "$(dirname "$0")/common.sh"
DIR=${BENCH_DIR:-/tmp/quorvel-bench}
RUNS=${RUNS:-5}

bench_need hyperfine:hyperfine toybox:toybox busybox:busybox python3:python3
bench_program
case $(cat --version) in *GNU*) ;; *) echo "cat is not GNU cat"; exit 1 ;; esac

mkdir -p "$DIR"
# Each file is written under a temporary name first, so an interrupted run
# leaves no short file behind to be taken for a whole one.
make_file() {
    local name=$1
    shift
    [ -s "$DIR/$name" ] && return
    "$@" >"$DIR/$name.tmp"
    mv "$DIR/$name.tmp" "$DIR/$name"
}
make_data() {
    make_file raw1g head -c 1073741824 /dev/urandom
    make_file rand256 head -c 268435456 "$DIR/raw1g"
    # base64 is cut off by head: its broken pipe is expected.
    make_file text256 sh -c "base64 '$DIR/rand256' | head -c 268435456"
    # toybox cat -v writes a byte per call: it gets 1/64 of the data, scaled.
    make_file rand4 head -c 4194304 "$DIR/rand256"
    make_file text4 head -c 4194304 "$DIR/text256"
    cat "$DIR"/raw1g "$DIR"/rand256 "$DIR"/text256 >/dev/null
}
make_data

bench_header "ct against dd and cat, $RUNS timed runs each, files in the page cache"
time_group() {
    local title=$1
    shift
    bench_run "$title" -S bash -w 1 -r "$RUNS" -- "$@"
}

F=$DIR/raw1g
time_group "raw copy, 1 GiB to /dev/null" \
    "quorvel ct|$Q ct $F >/dev/null" \
    "dd bs=4096|dd if=$F of=/dev/null bs=4096 status=none" \
    "GNU cat|cat $F >/dev/null" \
    "toybox cat|toybox cat $F >/dev/null" \
    "busybox cat|busybox cat $F >/dev/null"
time_group "raw copy, 1 GiB into a pipe" \
    "quorvel ct|$Q ct $F | cat >/dev/null" \
    "dd bs=4096|dd if=$F bs=4096 status=none | cat >/dev/null" \
    "GNU cat|cat $F | cat >/dev/null" \
    "toybox cat|toybox cat $F | cat >/dev/null" \
    "busybox cat|busybox cat $F | cat >/dev/null"

for kind in text rand; do
    F=$DIR/${kind}256
    S=$DIR/${kind}4
    time_group "ct -v, 256 MiB $kind" \
        "quorvel ct -v|$Q ct -v $F >/dev/null" \
        "GNU cat -v|cat -v $F >/dev/null" \
        "busybox cat -v|busybox cat -v $F >/dev/null" \
        "toybox cat -v (scaled x64)|toybox cat -v $S >/dev/null"
    # toybox cat has no -n.
    time_group "ct -n, 256 MiB $kind" \
        "quorvel ct -n|$Q ct -n $F >/dev/null" \
        "GNU cat -n|cat -n $F >/dev/null" \
        "busybox cat -n|busybox cat -n $F >/dev/null"
done
