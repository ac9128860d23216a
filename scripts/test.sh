#!/bin/sh
# Builds and tests, preset by preset, the sanitizer build, the fuzz
# targets (each corpus replayed, each target fuzzed briefly), the four
# deliverables (the three foreign ABIs under qemu-user) and the host
# program: the unit tests, the end-to-end suite and, for every build but
# the sanitizer one, the check that the executable needs libc alone and
# loads where it must; then the Android NDK build, where there is an NDK.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
presets="asan fuzz dist-x86 dist-armeabi-v7a dist-arm64-v8a dist-x86_64 release"
for preset in $presets; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
failed=""
for preset in $presets; do
    ctest --preset "$preset" -j "$(nproc)" || failed="$failed $preset"
done

# The Android executables: with the NDK that ANDROID_NDK_HOME names, or else
# with the stand-in NDK that QUORVEL_NDK_STANDIN names or that is kept beside
# the repository or in the workplace's shared folder (shared/android),
# unpacked into build/. Nothing built with the stand-in runs here: it shows
# that the code compiles and links as with the NDK, against Android's libc.
ndk=${ANDROID_NDK_HOME:-}
if [ -z "$ndk" ]; then
    common=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || echo .git)
    for standin in ${QUORVEL_NDK_STANDIN:-} ../shared/android/android-ndk-standin.tar.xz \
        "$common/../../shared/android/android-ndk-standin.tar.xz" /work/shared/android/android-ndk-standin.tar.xz; do
        [ -f "$standin" ] && break
    done
    if [ -f "$standin" ]; then
        stamp=$(cksum <"$standin")
        if [ "$(cat build/android-ndk-standin.stamp 2>/dev/null)" != "$stamp" ]; then
            rm -rf build/android-ndk-standin
            mkdir -p build
            tar -xJf "$standin" -C build
            echo "$stamp" >build/android-ndk-standin.stamp
        fi
        ndk=$PWD/build/android-ndk-standin
    fi
fi
if [ -n "$ndk" ]; then
    presets="$presets ndk"
    { ANDROID_NDK_HOME=$ndk scripts/build-android.sh && tests/check_android.sh "$ndk"; } || failed="$failed ndk"
else
    echo "no Android NDK (ANDROID_NDK_HOME unset, no stand-in in ../shared/android): the NDK build is not tried"
fi
if [ -n "$failed" ]; then
    echo "tests failed in:$failed"
    exit 1
fi
echo "all tests passed in: $presets"
