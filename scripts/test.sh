#!/bin/sh
# Builds the sanitizer build, the four deliverables and the host program,
# then runs every test: the unit tests and the end-to-end suite on the host
# build, on the sanitizer build and on each deliverable (the three foreign
# ABIs under qemu-user), and the check that each executable needs libc alone.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
for preset in asan dist-x86 dist-armeabi-v7a dist-arm64-v8a dist-x86_64 all; do
    cmake --preset "$preset" -DQUORVEL_TESTS=ON >/dev/null
    cmake --build --preset "$preset"
done
ctest --preset all
