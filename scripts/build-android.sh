#!/bin/sh
# Builds the four Android executables, the ones to ship in an app, with the
# NDK that ANDROID_NDK_HOME names (r23 or later), into
# dist-android/<abi>/quorvel, and checks that each needs libc alone.
set -eu
cd "$(dirname "$0")/.."

ndk=${ANDROID_NDK_HOME:-}
if [ -z "$ndk" ] || [ ! -f "$ndk/build/cmake/android.toolchain.cmake" ]; then
    echo "no Android NDK: set ANDROID_NDK_HOME to an NDK (r23 or later) to build dist-android/" >&2
    exit 1
fi
revision=$(sed -n 's/^Pkg\.Revision *= *\([0-9]*\).*/\1/p' "$ndk/source.properties" 2>/dev/null || true)
if [ -z "$revision" ] || [ "$revision" -lt 23 ]; then
    echo "the NDK in $ndk is release ${revision:-unknown}; r23 or later is needed" >&2
    exit 1
fi

# The NDK's own readelf serves where the machine has none.
for bin in "$ndk"/toolchains/llvm/prebuilt/*/bin; do
    [ -d "$bin" ] && PATH="$PATH:$bin"
done
command -v readelf >/dev/null 2>&1 || export READELF=llvm-readelf

for abi in x86 armeabi-v7a arm64-v8a x86_64; do
    cmake --preset "ndk-$abi" >/dev/null
    cmake --build --preset "ndk-$abi"
    tests/check_libc_only.sh "dist-android/$abi/quorvel" "build/ndk-$abi/quorvel_objects.txt"
done
