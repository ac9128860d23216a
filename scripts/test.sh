#!/bin/sh
# Builds and tests, preset by preset, the sanitizer build, the four
# deliverables (the three foreign ABIs under qemu-user) and the host
# program: the unit tests, the end-to-end suite and, for every build but
# the sanitizer one, the check that the executable needs libc alone.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
presets="asan dist-x86 dist-armeabi-v7a dist-arm64-v8a dist-x86_64 release"
for preset in $presets; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
failed=""
for preset in $presets; do
    ctest --preset "$preset" || failed="$failed $preset"
done
if [ -n "$failed" ]; then
    echo "tests failed in:$failed"
    exit 1
fi
echo "all tests passed in: $presets"
