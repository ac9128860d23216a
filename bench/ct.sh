#!/bin/bash
# Times quorvel ct against dd and the cat programs users would otherwise
# pick, in one run on the same files (kept in the page cache), output to
# /dev/null unless said otherwise.
#   raw copy:     256 MiB of random bytes from a file to a file on tmpfs and
#                 to a file on the disk (both files on one file system),
#                 1 GiB to /dev/null and into a pipe, and 10,000 files of
#                 1 KiB each to /dev/null and into a pipe
#   cooked copy:  256 MiB of base64 lines and 256 MiB of random bytes: -v
#                 and -n, then -b, -e, -t, -s and -vet, each against -v
#                 alone and against the other programs' options of the same
#                 meaning
# The commands of a group run in turn, RUNS times with the order rotating,
# after one warm-up round; each ratio is the median of the paired ratios
# of one round, of the elapsed time and of the processor time.
# Usage: bench/ct.sh
# Environment: QUORVEL (the executable to time; default: the bench preset's),
#              BENCH_DIR (scratch files, default /tmp/quorvel-bench; the
#              copies to a file on the disk are made there),
#              BENCH_TMPFS (a directory on a tmpfs for the copies there,
#              default a fresh one under /dev/shm, removed at the end),
#              RUNS (timed runs per command, default 7),
#              OLD=PATH or OLD_COMMIT=REV (also time an earlier quorvel in
#              every raw-copy group: that executable, or one built from
#              that commit).
set -euo pipefail
. "$(dirname "$0")/common.sh"
DIR=${BENCH_DIR:-/tmp/quorvel-bench}
RUNS=${RUNS:-7}

bench_need toybox:toybox busybox:busybox python3:python3
bench_program
bench_old "$DIR"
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
    cat "$DIR"/raw1g "$DIR"/rand256 "$DIR"/text256 "$DIR"/rand4 "$DIR"/text4 >/dev/null
    # Many small files: made in a scratch directory that is renamed when
    # whole, as above.
    if [ ! -d "$DIR/small1k" ]; then
        rm -rf "$DIR/small1k.tmp"
        python3 - "$DIR/small1k.tmp" "$DIR/rand256" <<'PY'
import os, sys
os.mkdir(sys.argv[1])
with open(sys.argv[2], "rb") as f:
    data = f.read(1024 * 10000)
for i in range(10000):
    with open(os.path.join(sys.argv[1], f"f{i}"), "wb") as out:
        out.write(data[i * 1024:(i + 1) * 1024])
PY
        mv "$DIR/small1k.tmp" "$DIR/small1k"
    fi
    cat "$DIR"/small1k/* >/dev/null
}
make_data

bench_header "ct against dd and cat, $RUNS paired runs, files in the page cache"

# time_group TITLE "LABEL|COMMAND" ...: quorvel's row first. A label that
# ends in "(scaled xN)" times a command on 1/N of the data.
time_group() {
    python3 - "$RUNS" "$@" <<'PY'
import re, resource, statistics, subprocess, sys, time
runs, title, rows = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
labels, cmds = zip(*(r.split("|", 1) for r in rows))
scales = [int(m.group(1)) if (m := re.search(r"\(scaled x(\d+)\)$", l)) else 1 for l in labels]

def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

# The elapsed time, and the processor time of the run's processes (the
# shell and a pipe's reader included, alike for every row), which other
# work on the machine disturbs less.
def once(cmd):
    start, start_cpu = time.perf_counter(), cpu()
    subprocess.run(cmd, shell=True, executable="/bin/bash", check=True)
    return time.perf_counter() - start, cpu() - start_cpu

for cmd in cmds:
    once(cmd)
times = [[] for _ in cmds]
cpus = [[] for _ in cmds]
for r in range(runs):
    order = list(range(len(cmds)))
    for i in order[r % len(order):] + order[:r % len(order)]:
        wall, used = once(cmds[i])
        times[i].append(wall * scales[i])
        cpus[i].append(used * scales[i])
ours = statistics.median(times[0])
unit, scale = ("ms", 1e3) if ours < 10 else ("s", 1)
print(f"== {title}")
def paired(of, i):
    return statistics.median(q / t if t > 0 else float("inf") for q, t in zip(of[0], of[i]))
for i, label in enumerate(labels):
    ratio = f"  ratio {paired(times, i):6.3f}" if i else " " * 14
    cpu_ratio = f"  ratio {paired(cpus, i):6.3f}" if i else ""
    print(f"  {label:<34} median {statistics.median(times[i]) * scale:9.3f} {unit}{ratio}"
          f"  cpu {statistics.median(cpus[i]) * scale:9.3f} {unit}{cpu_ratio}")
PY
}

# The copies from file to file read and write on one file system, where
# the kernel can copy within it; each command truncates the copy it makes.
TMPFS=${BENCH_TMPFS:-}
if [ -z "$TMPFS" ]; then
    TMPFS=$(mktemp -d /dev/shm/quorvel-bench.XXXXXX)
    trap 'rm -rf "$TMPFS"' EXIT
fi
[ "$(stat -f -c %T "$TMPFS")" = tmpfs ] || { echo "bench: $TMPFS is not on a tmpfs" >&2; exit 1; }
head -c 268435456 "$DIR/raw1g" >"$TMPFS/rand256"
# earlier CMD: sets OLD_ROW to the row of the earlier quorvel, or to
# nothing when there is none; CMD holds "@" where its path goes.
earlier() {
    OLD_ROW=()
    [ -z "$OLD_Q" ] || OLD_ROW=("earlier quorvel ct|${1//@/$OLD_Q}")
}
file_to_file() {
    local title=$1 in=$2 out=$3
    earlier "@ ct $in >$out"
    time_group "$title" \
        "quorvel ct|$Q ct $in >$out" \
        "dd bs=128k|dd if=$in of=$out bs=128k status=none" \
        "GNU cat|cat $in >$out" \
        "toybox cat|toybox cat $in >$out" \
        "busybox cat|busybox cat $in >$out" \
        "${OLD_ROW[@]}"
    rm -f "$out"
}
file_to_file "raw copy, 256 MiB from a file to a file on tmpfs" "$TMPFS/rand256" "$TMPFS/copy"
file_to_file "raw copy, 256 MiB from a file to a file on $(df --output=fstype "$DIR" | tail -n 1) ($DIR)" \
    "$DIR/rand256" "$DIR/copy"

F=$DIR/raw1g
earlier "@ ct $F >/dev/null"
time_group "raw copy, 1 GiB to /dev/null" \
    "quorvel ct|$Q ct $F >/dev/null" \
    "dd bs=128k|dd if=$F of=/dev/null bs=128k status=none" \
    "GNU cat|cat $F >/dev/null" \
    "toybox cat|toybox cat $F >/dev/null" \
    "busybox cat|busybox cat $F >/dev/null" \
    "${OLD_ROW[@]}"
earlier "@ ct $F | cat >/dev/null"
time_group "raw copy, 1 GiB into a pipe" \
    "quorvel ct|$Q ct $F | cat >/dev/null" \
    "dd bs=128k|dd if=$F bs=128k status=none | cat >/dev/null" \
    "GNU cat|cat $F | cat >/dev/null" \
    "toybox cat|toybox cat $F | cat >/dev/null" \
    "busybox cat|busybox cat $F | cat >/dev/null" \
    "${OLD_ROW[@]}"

# Every command expands the same glob in the same directory.
S="cd $DIR/small1k &&"
earlier "$S @ ct f* >/dev/null"
time_group "raw copy, 10,000 files of 1 KiB to /dev/null" \
    "quorvel ct|$S $Q ct f* >/dev/null" \
    "GNU cat|$S cat f* >/dev/null" \
    "toybox cat|$S toybox cat f* >/dev/null" \
    "busybox cat|$S busybox cat f* >/dev/null" \
    "${OLD_ROW[@]}"
earlier "$S @ ct f* | cat >/dev/null"
time_group "raw copy, 10,000 files of 1 KiB into a pipe" \
    "quorvel ct|$S $Q ct f* | cat >/dev/null" \
    "GNU cat|$S cat f* | cat >/dev/null" \
    "toybox cat|$S toybox cat f* | cat >/dev/null" \
    "busybox cat|$S busybox cat f* | cat >/dev/null" \
    "${OLD_ROW[@]}"

for kind in text rand; do
    F=$DIR/${kind}256
    S=$DIR/${kind}4
    time_group "ct -v, 256 MiB $kind" \
        "quorvel ct -v|$Q ct -v $F >/dev/null" \
        "GNU cat -v|cat -v $F >/dev/null" \
        "busybox cat -v|busybox cat -v $F >/dev/null" \
        "toybox cat -v (scaled x64)|toybox cat -v $S >/dev/null"
    # toybox cat has no -n, -b or -s, busybox cat no -s.
    time_group "ct -n, 256 MiB $kind" \
        "quorvel ct -n|$Q ct -n $F >/dev/null" \
        "GNU cat -n|cat -n $F >/dev/null" \
        "busybox cat -n|busybox cat -n $F >/dev/null"
    time_group "ct -b, 256 MiB $kind" \
        "quorvel ct -b|$Q ct -b $F >/dev/null" \
        "quorvel ct -v|$Q ct -v $F >/dev/null" \
        "GNU cat -b|cat -b $F >/dev/null" \
        "busybox cat -b|busybox cat -b $F >/dev/null"
    time_group "ct -e, 256 MiB $kind" \
        "quorvel ct -e|$Q ct -e $F >/dev/null" \
        "quorvel ct -v|$Q ct -v $F >/dev/null" \
        "GNU cat -e|cat -e $F >/dev/null" \
        "busybox cat -ve|busybox cat -ve $F >/dev/null" \
        "toybox cat -ve (scaled x64)|toybox cat -ve $S >/dev/null"
    time_group "ct -t, 256 MiB $kind" \
        "quorvel ct -t|$Q ct -t $F >/dev/null" \
        "quorvel ct -v|$Q ct -v $F >/dev/null" \
        "GNU cat -t|cat -t $F >/dev/null" \
        "busybox cat -vt|busybox cat -vt $F >/dev/null" \
        "toybox cat -vt (scaled x64)|toybox cat -vt $S >/dev/null"
    time_group "ct -s, 256 MiB $kind" \
        "quorvel ct -s|$Q ct -s $F >/dev/null" \
        "quorvel ct -v|$Q ct -v $F >/dev/null" \
        "GNU cat -s|cat -s $F >/dev/null"
    time_group "ct -vet, 256 MiB $kind" \
        "quorvel ct -vet|$Q ct -vet $F >/dev/null" \
        "quorvel ct -v|$Q ct -v $F >/dev/null" \
        "GNU cat -vET|cat -vET $F >/dev/null" \
        "busybox cat -vet|busybox cat -vet $F >/dev/null" \
        "toybox cat -vet (scaled x64)|toybox cat -vet $S >/dev/null"
done
