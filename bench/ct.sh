#!/bin/bash
# Times quorvel ct against dd and the cat programs users would otherwise
# pick, in one run on the same files (kept in the page cache), output to
# /dev/null unless said otherwise. Each group's commands run in turn, RUNS
# times (the order rotating from run to run), after one warm-up round; it
# prints each command's median time and the median of the paired ratios,
# quorvel's time divided by the other's (below 1: quorvel is faster).
#   raw copy:       1 GiB of random bytes, to /dev/null and into a pipe
#   cooked copy:    256 MiB of base64 lines and 256 MiB of random bytes,
#                   -v and -n, and -b, -e, -t, -s and -vet against -v alone
#                   and against the other programs' options of the same
#                   meaning
# Usage: bench/ct.sh [QUORVEL]   (default: build/release/quorvel, built
#                                 when missing)
# Environment: BENCH_DIR (scratch files, default /tmp/quorvel-bench),
#              RUNS (timed runs per command, default 7).
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${BENCH_DIR:-/tmp/quorvel-bench}
RUNS=${RUNS:-7}

need() { command -v "$1" >/dev/null || { apt-get update -q && apt-get install -y -q "$2"; }; }
need toybox toybox
need busybox busybox
need python3 python3
if [ -z "${1:-}" ] && [ ! -x build/release/quorvel ]; then
    cmake --preset release >/dev/null && cmake --build --preset release >/dev/null
fi
Q=$(realpath "${1:-build/release/quorvel}")
[ -x "$Q" ] || { echo "no quorvel at $Q"; exit 1; }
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
make_file raw1g head -c 1073741824 /dev/urandom
make_file rand256 head -c 268435456 "$DIR/raw1g"
# base64 is cut off by head: its broken pipe is expected.
make_file text256 sh -c "base64 '$DIR/rand256' | head -c 268435456"
# toybox cat -v writes a byte per call: it gets 1/64 of the data, scaled.
make_file rand4 head -c 4194304 "$DIR/rand256"
make_file text4 head -c 4194304 "$DIR/text256"
cat "$DIR"/raw1g "$DIR"/rand256 "$DIR"/text256 "$DIR"/rand4 "$DIR"/text4 >/dev/null

echo "medians of $RUNS paired runs; ratio = quorvel's time / the other's (below 1: quorvel is faster)"

# time_group NAME "LABEL|SCALE|COMMAND" ...: the first row is quorvel's.
time_group() {
    python3 - "$RUNS" "$@" <<'PY'
import statistics, subprocess, sys, time
runs, name, rows = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
labels, scales, cmds = zip(*(r.split("|", 2) for r in rows))
scales = [float(s) for s in scales]

def once(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, shell=True, executable="/bin/bash", check=True)
    return time.perf_counter() - start

for cmd in cmds:
    once(cmd)
times = [[] for _ in cmds]
for r in range(runs):
    order = list(range(len(cmds)))
    order = order[r % len(order):] + order[:r % len(order)]
    for i in order:
        times[i].append(once(cmds[i]) * scales[i])
print(f"== {name}")
for i, label in enumerate(labels):
    note = f"  (scaled x{scales[i]:g})" if scales[i] != 1 else ""
    ratio = ""
    if i:
        paired = statistics.median(q / t for q, t in zip(times[0], times[i]))
        ratio = f"  ratio {paired:.3f}"
    print(f"  {label:<30} median {statistics.median(times[i]):7.3f} s{ratio}{note}")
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
    # toybox cat has no -n, -b or -s, busybox cat no -s.
    time_group "ct -n, 256 MiB $kind" \
        "quorvel ct -n|1|$Q ct -n $F >/dev/null" \
        "GNU cat -n|1|cat -n $F >/dev/null" \
        "busybox cat -n|1|busybox cat -n $F >/dev/null"
    time_group "ct -b, 256 MiB $kind" \
        "quorvel ct -b|1|$Q ct -b $F >/dev/null" \
        "quorvel ct -v|1|$Q ct -v $F >/dev/null" \
        "GNU cat -b|1|cat -b $F >/dev/null" \
        "busybox cat -b|1|busybox cat -b $F >/dev/null"
    time_group "ct -e, 256 MiB $kind" \
        "quorvel ct -e|1|$Q ct -e $F >/dev/null" \
        "quorvel ct -v|1|$Q ct -v $F >/dev/null" \
        "GNU cat -e|1|cat -e $F >/dev/null" \
        "busybox cat -ve|1|busybox cat -ve $F >/dev/null" \
        "toybox cat -ve|64|toybox cat -ve $S >/dev/null"
    time_group "ct -t, 256 MiB $kind" \
        "quorvel ct -t|1|$Q ct -t $F >/dev/null" \
        "quorvel ct -v|1|$Q ct -v $F >/dev/null" \
        "GNU cat -t|1|cat -t $F >/dev/null" \
        "busybox cat -vt|1|busybox cat -vt $F >/dev/null" \
        "toybox cat -vt|64|toybox cat -vt $S >/dev/null"
    time_group "ct -s, 256 MiB $kind" \
        "quorvel ct -s|1|$Q ct -s $F >/dev/null" \
        "quorvel ct -v|1|$Q ct -v $F >/dev/null" \
        "GNU cat -s|1|cat -s $F >/dev/null"
    time_group "ct -vet, 256 MiB $kind" \
        "quorvel ct -vet|1|$Q ct -vet $F >/dev/null" \
        "quorvel ct -v|1|$Q ct -v $F >/dev/null" \
        "GNU cat -vET|1|cat -vET $F >/dev/null" \
        "busybox cat -vet|1|busybox cat -vet $F >/dev/null" \
        "toybox cat -vet|64|toybox cat -vet $S >/dev/null"
done
