#!/bin/bash
# Times one invocation of rl, cn, ln, mr and mv against the programs a
# caller would otherwise run (coreutils, toybox, busybox), in the same run,
# then mv with many sources against GNU mv in paired rounds.
# Usage: bench/fsops.sh   (QUORVEL=PATH times that executable instead of
#                          the bench preset's; RUNS, default 300; the
#                          settings of the mv rounds are below)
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

# Many sources in one command, on tmpfs, against GNU mv: paired rounds, in
# turn which program goes first, each round on the same fresh state; the
# ratio of each round is quorvel's time divided by GNU's.
#   ROUNDS (default 16), SOURCES (default 60000), PAIRS (default 10000),
#   BENCH_TMPFS (default /dev/shm): a tmpfs to work in.
tmpfs=${BENCH_TMPFS:-/dev/shm}
many=$(mktemp -d "$tmpfs/quorvel-bench-mv.XXXXXX")
trap 'rm -rf "$work" "$many"' EXIT
python3 - "$Q" "$many" "${ROUNDS:-16}" "${SOURCES:-60000}" "${PAIRS:-10000}" <<'PY'
import os, statistics, subprocess, sys, time

q, base, rounds, n_sources, n_pairs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

def touch(path):
    os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o644))

def paired(title, cwd, args, reset, check):
    times = {"quorvel": [], "GNU mv": []}
    ratios = []
    for r in range(rounds):
        order = ["quorvel", "GNU mv"] if r % 2 == 0 else ["GNU mv", "quorvel"]
        got = {}
        for who in order:
            reset()
            cmd = [q, "mv"] + args if who == "quorvel" else ["mv"] + args
            t = time.perf_counter()
            p = subprocess.run(cmd, cwd=cwd, stderr=subprocess.PIPE)
            got[who] = time.perf_counter() - t
            if p.returncode != 0 or not check():
                sys.exit(f"bench: {who} failed on {title}: {p.stderr.decode(errors='replace')[:200]}")
            times[who].append(got[who])
        ratios.append(got["quorvel"] / got["GNU mv"])
    print(f"== {title}, {rounds} paired rounds")
    for who, t in times.items():
        print(f"  {who:<34} median {statistics.median(t) * 1e3:9.3f} ms")
    print(f"  ratio quorvel / GNU mv: median {statistics.median(ratios):6.3f}, "
          f"range {min(ratios):.3f}-{max(ratios):.3f}")

# n sources from one directory into another.
d = os.path.join(base, "many")
os.makedirs(os.path.join(d, "src"))
os.makedirs(os.path.join(d, "D"))
names = [f"f{i}" for i in range(n_sources)]
for name in names:
    touch(os.path.join(d, "src", name))
def reset_many():
    for name in os.listdir(os.path.join(d, "D")):
        os.rename(os.path.join(d, "D", name), os.path.join(d, "src", name))
paired(f"mv of {n_sources} sources into a directory on tmpfs", d, [f"src/{n}" for n in names] + ["D"],
       reset_many, lambda: len(os.listdir(os.path.join(d, "D"))) == n_sources)

# Case pairs: D holds fN and FN, the sources are a/fN and b/FN, and each
# replaces its own name in D.
c = os.path.join(base, "pairs")
for sub in ("a", "b", "D"):
    os.makedirs(os.path.join(c, sub))
for i in range(n_pairs):
    touch(os.path.join(c, "D", f"f{i}"))
    touch(os.path.join(c, "D", f"F{i}"))
def reset_pairs():
    for i in range(n_pairs):
        touch(os.path.join(c, "a", f"f{i}"))
        touch(os.path.join(c, "b", f"F{i}"))
args = []
for i in range(n_pairs):
    args += [f"a/f{i}", f"b/F{i}"]
paired(f"mv of {n_pairs} case pairs onto names that are there, on tmpfs", c, args + ["D"], reset_pairs,
       lambda: not os.listdir(os.path.join(c, "a")) and not os.listdir(os.path.join(c, "b")))
PY
