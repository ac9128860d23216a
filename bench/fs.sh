#!/bin/bash
# Times `quorvel fs` on a 1 GiB file in the page cache, in the same run as the
# tools a user would otherwise pick, and the engines in process; prints
# medians and the ratios that matter.
#
#   bench/fs.sh            data and results under /tmp/quorvel-bench
#   BENCH_DIR=... RUNS=... override the place and the number of timed runs
#   QUORVEL=PATH           time that executable instead of the bench preset's
set -euo pipefail
. "$(dirname "$0")/common.sh"
work=${BENCH_DIR:-/tmp/quorvel-bench}
runs=${RUNS:-7}
mkdir -p "$work"

bench_need hyperfine:hyperfine rhash:rhash openssl:openssl python3:python3 \
    /usr/include/benchmark/benchmark.h:libbenchmark-dev
bench_program quorvel_bench
engines_bench=$BENCH_ROOT/build/bench/bench/quorvel_bench
[ -x "$engines_bench" ] || { echo "bench: no engines benchmark at $engines_bench"; exit 1; }
q=$Q
bench_header "fs on 1 GiB in the page cache, $runs timed runs each; the engines in process"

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

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/tools.json" \
    -n fs "$q fs $file" \
    -n md5sum "md5sum $file" \
    -n sha1sum "sha1sum $file" \
    -n md5sum+sha1sum "md5sum $file; sha1sum $file" \
    -n rhash "rhash --md5 --sha1 --crc32 $file" \
    -n openssl-md5 "openssl md5 $file" \
    -n openssl-sha1 "openssl sha1 $file" \
    -n dd-bs1024 "dd if=$file of=/dev/null bs=1024" >/dev/null

# The median is an aggregate, which takes two repetitions at the least.
"$engines_bench" --benchmark_repetitions="$((runs < 2 ? 2 : runs))" --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$work/engines.json" --benchmark_out_format=json >/dev/null

# openssl's own in-process figures (kB/s for 16 KiB buffers), for an
# engine-to-engine comparison without start-up and reads.
for alg in md5 sha1; do
    openssl speed -seconds 2 -bytes 16384 -evp $alg 2>/dev/null | tail -1 | awk '{ sub("k", "", $2); print $2 }'
done > "$work/openssl-speed.txt"

python3 - "$work/tools.json" "$work/engines.json" "$work/openssl-speed.txt" <<'PY'
import json, sys
gib = 1 << 30
tools = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
engines = {}
for b in json.load(open(sys.argv[2]))["benchmarks"]:
    if b.get("aggregate_name") == "median" and "bytes_per_second" in b:
        engines[b["run_name"]] = gib / b["bytes_per_second"]   # seconds per GiB

print("median seconds for 1 GiB in the page cache")
for name, t in tools.items():
    print(f"  {name:26s} {t:7.3f} s  {gib / t / 1e6:7.0f} MB/s")
print("engines in process, seconds per GiB (fed in 1024-byte pieces unless said)")
for name, t in engines.items():
    print(f"  {name:26s} {t:7.3f} s  {gib / t / 1e6:7.0f} MB/s")

def ratio(label, ours, theirs, goal):
    r = ours / theirs
    print(f"  {label:58s} {r:5.2f}  (goal {goal})")

md5 = engines.get("BM_Md5Engine/1024")
sha1 = engines.get("BM_Sha1Engine/1024")
portable = engines.get("BM_Sha1Transform/portable")
hw = engines.get("BM_Sha1Transform/hardware")
print("ratios (time over time: below 1 is faster)")
ratio("MD5 engine / openssl md5", md5, tools["openssl-md5"], "<= 1")
ratio("SHA-1 portable transform / sha1sum", portable, tools["sha1sum"], "<= 1")
if hw:
    ratio("SHA-1 hardware transform / openssl sha1", hw, tools["openssl-sha1"], "<= 1")
else:
    print("  SHA-1 hardware transform: not on this processor")
speed = [float(x) * 1000 for x in open(sys.argv[3]).read().split()]
if len(speed) == 2:
    ratio("MD5 engine / openssl speed md5 (in process)", md5, gib / speed[0], "-")
    ratio("SHA-1 engine / openssl speed sha1 (in process)", sha1, gib / speed[1], "-")
ratio("fs / (md5sum + sha1sum)", tools["fs"], tools["md5sum+sha1sum"], "<= 0.95")
floor = tools["dd-bs1024"] + md5 + sha1
print(f"  floor = dd bs=1024 + MD5 engine + SHA-1 engine = {floor:.3f} s")
ratio("fs / floor", tools["fs"], floor, "<= 1.1")
ratio("fs / rhash --md5 --sha1 --crc32", tools["fs"], tools["rhash"], "-")
PY
