#!/bin/bash
# Times the Java library's open() against the plain read that it wraps:
# the same ct of a 1 GiB file (in the page cache), read in 64 KiB blocks
# once through Quorvel.open and once straight from the standard output of
# a process that ProcessBuilder started, in one JVM, the two in turn.
# Usage: bench/open.sh
# Environment: QUORVEL (the executable to run; default: the bench preset's),
#              BENCH_DIR (scratch files, default /tmp/quorvel-bench),
#              RUNS (timed runs of each, default 9).
set -euo pipefail
. "$(dirname "$0")/common.sh"
DIR=${BENCH_DIR:-/tmp/quorvel-bench}
RUNS=${RUNS:-9}

bench_need javac:default-jdk-headless
bench_program quorvel_jar
bench_gib_file "$DIR"
bench_header "Quorvel.open() against a direct read of the same ct, $RUNS paired runs"
bench_java OpenBench "$Q" "$GIB" "$RUNS"
