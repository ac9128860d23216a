#!/bin/sh
# Builds the host program and the four deliverables (dist/<abi>/quorvel),
# then shows the host program listing this directory.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
for preset in release dist-x86 dist-armeabi-v7a dist-arm64-v8a dist-x86_64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target quorvel
done
file dist/*/quorvel
./build/release/quorvel
./build/release/quorvel ls -l .
