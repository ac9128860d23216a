#!/bin/sh
# Fuzzes one target for a fixed time from its seed corpus, for CTest:
#   run-briefly.sh FUZZER CORPUS WORK_DIR SECONDS
# New inputs go to WORK_DIR, never into the corpus. A crash or a broken
# property fails the test and prints the input that reproduces it.
set -eu
fuzzer=$1 corpus=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/found" "$work/artifacts"
if "$fuzzer" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/found" "$corpus"; then
    exit 0
fi
for input in "$work"/artifacts/*; do
    [ -f "$input" ] || continue
    echo "reproducing input, $input (run it again with: $fuzzer $input):"
    od -A d -t x1z -v "$input" | head -n 64
done
exit 1
