#!/bin/sh
# Fuzzes one target of fuzz/ for as long as asked, in parallel jobs, and
# adds to its corpus (fuzz/corpus/TARGET) each input found that reaches
# code the corpus did not:
#   scripts/fuzz.sh TARGET [SECONDS]
# SECONDS defaults to 600. QUORVEL_FUZZ_JOBS sets the number of jobs (half
# the processors by default); every job runs at nice 10. QUORVEL_FUZZ_FLAGS
# adds libFuzzer flags (such as -max_len=10000 -len_control=0). Unless
# TMPDIR says otherwise, the targets' trees are made in /dev/shm. A crash or a
# broken property stops the run; its input is left in
# build/fuzz/campaigns/TARGET/artifacts/ (the README says what to do
# with it).
set -eu
cd "$(dirname "$0")/.."
target=${1:-}
seconds=${2:-600}
if [ -z "$target" ] || [ ! -f "fuzz/$target.cpp" ]; then
    echo "usage: scripts/fuzz.sh TARGET [SECONDS]; targets:" $(ls fuzz/corpus) >&2
    exit 2
fi
jobs=${QUORVEL_FUZZ_JOBS:-$(( $(nproc) / 2 ))}
# The targets that build trees run many times faster on a tmpfs.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
[ "$jobs" -ge 1 ] || jobs=1

scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "fuzz_$target"

fuzzer=$PWD/build/fuzz/fuzz/fuzz_$target
corpus=$PWD/fuzz/corpus/$target
work=$PWD/build/fuzz/campaigns/$target
mkdir -p "$work/found" "$work/artifacts"
status=0
(cd "$work" && nice -n 10 "$fuzzer" -fork="$jobs" -max_total_time="$seconds" -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" ${QUORVEL_FUZZ_FLAGS:-} "$work/found" "$corpus") ||
    status=$?

# Only what adds coverage goes into the corpus.
before=$(ls "$corpus" | wc -l)
"$fuzzer" -merge=1 -artifact_prefix="$work/artifacts/" "$corpus" "$work/found" >"$work/merge.log" 2>&1 || {
    cat "$work/merge.log" >&2
    exit 1
}
echo "corpus of $target: $before inputs before, $(ls "$corpus" | wc -l) now"
# The processor time the jobs took (the second line: user, then system).
echo "processor time:"
times
if [ "$status" -ne 0 ]; then
    echo "the run failed (status $status); inputs that reproduce it:" >&2
    ls -l "$work/artifacts" >&2
fi
exit "$status"
