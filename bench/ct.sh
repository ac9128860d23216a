#!/bin/bash
# Times quorvel ct against dd and the cat programs users would otherwise
# pick, in one run on the same files (kept in the page cache), and prints
# medians and ratios (quorvel's time divided by the other's: below 1 is
# faster).
#   raw copy:   1 GiB of random bytes, to /dev/null and into a pipe
#   ct -v/-n:   256 MiB of base64 lines and 256 MiB of random bytes
# Usage: bench/ct.sh [QUORVEL]   (default: build/release/quorvel)
# Environment: BENCH_DIR (scratch files, default /tmp/quorvel-bench),
#              RUNS (timed runs per command, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
Q=$(realpath "${1:-build/release/quorvel}")
DIR=${BENCH_DIR:-/tmp/quorvel-bench}
RUNS=${RUNS:-5}

need() { command -v "$1" >/dev/null || { apt-get update -q && apt-get install -y -q "$2"; }; }
need hyperfine hyperfine
need toybox toybox
need busybox busybox
need python3 python3
[ -x "$Q" ] || { echo "no quorvel at $Q (build the release preset first)"; exit 1; }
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

RESULTS=$DIR/results
rm -rf "$RESULTS" && mkdir -p "$RESULTS"

# time_group NAME "LABEL|SCALE|COMMAND" ...: the first row is quorvel's.
GROUP=0
time_group() {
    local name=$1 json=$RESULTS/$((GROUP += 1)).json
    shift
    local args=() labels=() scales=()
    for row in "$@"; do
        IFS='|' read -r label scale cmd <<<"$row"
        labels+=("$label")
        scales+=("$scale")
        args+=(-n "$label" "$cmd")
    done
    hyperfine -S bash -w 1 -r "$RUNS" --style none --export-json "$json" "${args[@]}" >/dev/null
    python3 - "$json" "$name" "${scales[@]}" <<'PY'
import json, statistics, sys
path, name, scales = sys.argv[1], sys.argv[2], [float(s) for s in sys.argv[3:]]
res = json.load(open(path))["results"]
med = [statistics.median(r["times"]) * s for r, s in zip(res, scales)]
print(f"== {name}")
for r, m, s in zip(res, med, scales):
    note = f"  (scaled x{s:g})" if s != 1 else ""
    ratio = "" if r is res[0] else f"  quorvel/this = {med[0] / m:.3f}"
    print(f"  {r['command']:<28} median {m:8.3f} s{ratio}{note}")
PY
}

F=$DIR/raw1g
time_group "raw copy, 1 GiB to /dev/null" \
    "quorvel ct|1|$Q ct $F >/dev/null" \
    "dd bs=4096|1|dd if=$F of=/dev/null bs=4096 status=none" \
    "GNU cat|1|cat $F >/dev/null" \
    "toybox cat|1|toybox cat $F >/dev/null" \
    "busybox cat|1|busybox cat $F >/dev/null"
time_group "raw copy, 1 GiB into a pipe" \
    "quorvel ct|1|$Q ct $F | cat >/dev/null" \
    "dd bs=4096|1|dd if=$F bs=4096 status=none | cat >/dev/null" \
    "GNU cat|1|cat $F | cat >/dev/null" \
    "toybox cat|1|toybox cat $F | cat >/dev/null" \
    "busybox cat|1|busybox cat $F | cat >/dev/null"

for kind in text rand; do
    F=$DIR/${kind}256
    S=$DIR/${kind}4
    time_group "ct -v, 256 MiB $kind" \
        "quorvel ct -v|1|$Q ct -v $F >/dev/null" \
        "GNU cat -v|1|cat -v $F >/dev/null" \
        "busybox cat -v|1|busybox cat -v $F >/dev/null" \
        "toybox cat -v|64|toybox cat -v $S >/dev/null"
    # toybox cat has no -n.
    time_group "ct -n, 256 MiB $kind" \
        "quorvel ct -n|1|$Q ct -n $F >/dev/null" \
        "GNU cat -n|1|cat -n $F >/dev/null" \
        "busybox cat -n|1|busybox cat -n $F >/dev/null"
done
