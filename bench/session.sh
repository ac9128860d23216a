#!/bin/bash
# Times calls through one session (quorvel sv) against the same calls made
# one process per call, in one JVM, paired runs in turn: 1,000 list() calls
# of a small directory, once with quorvel started directly and once through
# "sh -c" standing in for su; then open() of a 1 GiB file (in the page
# cache) read in 64 KiB blocks, through the session against the one-shot
# Quorvel.open(). Each ratio is the session's median time over the one-shot
# calls': the session serves 1/ratio times as many calls a second.
# Usage: bench/session.sh
# Environment: QUORVEL (the executable to run; default: the bench preset's),
#              BENCH_DIR (scratch files, default /tmp/quorvel-bench),
#              CALLS (list() calls a run, default 1000),
#              RUNS (timed runs of each, default 5).
set -euo pipefail
. "$(dirname "$0")/common.sh"
DIR=${BENCH_DIR:-/tmp/quorvel-bench}
CALLS=${CALLS:-1000}
RUNS=${RUNS:-5}

bench_need javac:default-jdk-headless
bench_program quorvel_jar
mkdir -p "$DIR/small"
for i in $(seq 1 10); do echo "$i" >"$DIR/small/f$i"; done
bench_gib_file "$DIR"
bench_header "One session against one process per call, $RUNS paired runs"
bench_java SessionBench "$Q" "$DIR/small" "$CALLS" "$GIB" "$RUNS"
