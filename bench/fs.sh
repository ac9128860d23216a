#!/bin/bash
# Times `quorvel fs` on 1 GiB of random bytes in the page cache against the
# tools a user would otherwise pick, in paired runs (each run times every
# command once, in turn), and the engines in process next to openssl's and
# zlib's own figures. Ratios are medians of the paired runs' ratios.
#
#   bench/fs.sh            data and results under /tmp/quorvel-bench
#   BENCH_DIR=... RUNS=... override the place and the number of paired runs
#   QUORVEL=PATH           time that executable instead of the bench preset's
set -euo pipefail
. "$(dirname "$0")/common.sh"
work=${BENCH_DIR:-/tmp/quorvel-bench}
runs=${RUNS:-7}
mkdir -p "$work"

bench_need rhash:rhash openssl:openssl python3:python3 \
    /usr/include/benchmark/benchmark.h:libbenchmark-dev
bench_program quorvel_bench
engines_bench=$BENCH_ROOT/build/bench/bench/quorvel_bench
[ -x "$engines_bench" ] || { echo "bench: no engines benchmark at $engines_bench"; exit 1; }
q=$Q
bench_header "fs on 1 GiB in the page cache, $runs paired runs; the engines in process"

file=$work/data-1g.bin
if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" != 1073741824 ]; then
    head -c 1073741824 /dev/urandom > "$file"
fi
cat "$file" > /dev/null # into the page cache

# Every tool must agree with fs before it is timed.
expected=$("$q" fs "$file")
got="$(md5sum "$file" | cut -c1-32)
$(sha1sum "$file" | cut -c1-40)
$(rhash --crc32 --simple "$file" | cut -c1-8)"
if [ "$expected" != "$got" ]; then
    echo "fs and the other tools disagree:"; echo "$expected"; echo "$got"; exit 1
fi

# The median is an aggregate, which takes two repetitions at the least.
"$engines_bench" --benchmark_repetitions="$((runs < 2 ? 2 : runs))" --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$work/engines.json" --benchmark_out_format=json >/dev/null

# openssl's own in-process figures (kB/s for 16 KiB buffers).
for alg in md5 sha1; do
    openssl speed -seconds 2 -bytes 16384 -evp $alg 2>/dev/null | tail -1 | awk '{ sub("k", "", $2); print $2 }'
done > "$work/openssl-speed.txt"

python3 - "$q" "$file" "$runs" "$work/engines.json" "$work/openssl-speed.txt" <<'PY'
import json, statistics, subprocess, sys, time, zlib
q, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
commands = {
    "fs": [q, "fs", path],
    "openssl md5": ["openssl", "md5", path],
    "rhash --md5 --sha1 --crc32": ["rhash", "--md5", "--sha1", "--crc32", path],
    "md5sum; sha1sum": ["sh", "-c", 'md5sum "$0"; sha1sum "$0"', path],
    "md5sum": ["md5sum", path],
    "sha1sum": ["sha1sum", path],
}

def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start

names = list(commands)
for name in names:
    timed(commands[name]) # warm-up
times = {name: [] for name in names}
for r in range(runs):
    order = names[r % len(names):] + names[:r % len(names)]
    for name in order:
        times[name].append(timed(commands[name]))

print(f"1 GiB of random bytes in the page cache, {runs} paired runs, medians")
for name in names:
    t = statistics.median(times[name])
    print(f"  {name:28s} {t:7.3f} s  {(1 << 30) / t / 1e6:7.0f} MB/s")
print("ratios, median of the paired runs")
goals = {"openssl md5": "<= 1.15", "rhash --md5 --sha1 --crc32": "<= 0.70", "md5sum; sha1sum": "-"}
for name, goal in goals.items():
    r = statistics.median(a / b for a, b in zip(times["fs"], times[name]))
    print(f"  fs / {name:28s} {r:5.2f}  (goal {goal})")

print("engines in process, MB/s (median)")
for b in json.load(open(sys.argv[4]))["benchmarks"]:
    if b.get("aggregate_name") == "median" and "bytes_per_second" in b:
        print(f"  {b['run_name']:28s} {b['bytes_per_second'] / 1e6:7.0f}")
speed = [float(x) * 1000 for x in open(sys.argv[5]).read().split()]
for alg, s in zip(("md5", "sha1"), speed):
    print(f"  {'openssl speed ' + alg:28s} {s / 1e6:7.0f}")
block = bytes(range(256)) * (1 << 18) # 64 MiB
rates = []
for _ in range(5):
    start = time.perf_counter()
    zlib.crc32(block)
    rates.append(len(block) / (time.perf_counter() - start))
print(f"  {'zlib crc32 (python3)':28s} {statistics.median(rates) / 1e6:7.0f}")
PY
