#!/bin/sh
# Builds and tests, preset by preset, the sanitizer build, the fuzz
# targets (each corpus replayed, each target fuzzed briefly), the four
# deliverables (the three foreign ABIs under qemu-user) and the host
# program: the unit tests, the end-to-end suite and, for every build but
# the sanitizer one, the check that the executable needs libc alone and
# loads where it must. Then the Android NDK build, where there is an NDK,
# and, where Android's C library can be run here, the end-to-end suite and
# the Java tests on the four executables it makes, which apps ship
# (dist-android/<abi>/quorvel), run by the release tree's tests.
#
# The NDK is the one ANDROID_NDK_HOME names, or else the stand-in NDK in
# the archive QUORVEL_NDK_STANDIN names or in ../shared/android beside the
# repository (or beside the clone that a worktree belongs to). Android's C
# library comes from the runtime stand-in in the archive
# QUORVEL_RUNTIME_STANDIN names, or in the same folder. Each archive is
# unpacked into build/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

common=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || echo .git)
# standin VARIABLE_VALUE NAME: the archive NAME.tar.xz that the variable's
# value names, or the first found beside the repository; empty if none.
standin() {
    for archive in $1 "../shared/android/$2.tar.xz" "$common/../../shared/android/$2.tar.xz"; do
        [ -f "$archive" ] && { echo "$archive"; return; }
    done
    return 0
}
# unpack ARCHIVE NAME: ARCHIVE unpacked as build/NAME, again only when it
# changed.
unpack() {
    stamp=$(cksum <"$1")
    if [ "$(cat "build/$2.stamp" 2>/dev/null)" != "$stamp" ]; then
        rm -rf "build/$2"
        mkdir -p build
        tar -xJf "$1" -C build
        echo "$stamp" >"build/$2.stamp"
    fi
}

ndk=${ANDROID_NDK_HOME:-}
if [ -z "$ndk" ]; then
    archive=$(standin "${QUORVEL_NDK_STANDIN:-}" android-ndk-standin)
    if [ -n "$archive" ]; then
        unpack "$archive" android-ndk-standin
        ndk=$PWD/build/android-ndk-standin
    fi
fi
android_emulator=""
archive=$(standin "${QUORVEL_RUNTIME_STANDIN:-}" android-runtime-standin)
if [ -n "$ndk" ] && [ -n "$archive" ]; then
    unpack "$archive" android-runtime-standin
    android_emulator=$PWD/build/android-runtime-standin/bin/bionic-exec
fi

. scripts/abis.sh
presets="asan fuzz $(for abi in $abis; do printf 'dist-%s ' "$abi"; done)release"
for preset in $presets; do
    if [ "$preset" = release ]; then
        cmake --preset "$preset" -DQUORVEL_ANDROID_EMULATOR="$android_emulator" >/dev/null
    else
        cmake --preset "$preset" >/dev/null
    fi
    cmake --build --preset "$preset"
done
failed=""
if [ -n "$ndk" ]; then
    presets="$presets ndk"
    { ANDROID_NDK_HOME=$ndk scripts/build-android.sh && tests/check_android.sh "$ndk"; } || failed="$failed ndk"
else
    echo "no Android NDK (ANDROID_NDK_HOME unset, no stand-in in ../shared/android): the NDK build is not tried"
fi
if [ -n "$android_emulator" ]; then
    echo "the release tree runs the suites on dist-android/<abi>/quorvel through $android_emulator"
elif [ -n "$ndk" ]; then
    echo "no Android runtime (no stand-in in ../shared/android): the NDK build is not run"
fi
for preset in $presets; do
    [ "$preset" = ndk ] && continue
    ctest --preset "$preset" -j "$(nproc)" || failed="$failed $preset"
done

if [ -n "$failed" ]; then
    echo "tests failed in:$failed"
    exit 1
fi
echo "all tests passed in: $presets"
