#!/bin/sh
# Builds the host program and the four deliverables (dist/<abi>/quorvel),
# then shows the host program listing this directory.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. scripts/abis.sh
for preset in release $(for abi in $abis; do printf 'dist-%s ' "$abi"; done); do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target quorvel
done
file dist/*/quorvel
./build/release/quorvel
./build/release/quorvel ls -l .
