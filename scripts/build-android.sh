#!/bin/sh
# Builds the four Android executables, the ones to ship in an app, with the
# NDK that ANDROID_NDK_HOME names (r26 or later), into
# dist-android/<abi>/quorvel, and checks each: it needs libc alone, nothing
# of ours runs before main, and its ELF headers fit Android's loader (16 KB
# pages on the 64-bit ABIs). Then packages them as apps take native code
# (scripts/package-android.py): dist-android/jniLibs/<abi>/libquorvel.so,
# the Java library dist-android/quorvel.jar, dist-android/quorvel.aar and
# the Maven repository dist-android/maven/ (with sources and javadoc jars).
# QUORVEL_CLASSES_JAR names the jar of Java classes for the archive's
# classes.jar; without it the Java library is built (the release tree's
# quorvel.jar), and the classes.jar packaged is checked to hold Java 8 class
# files that use only what Android has had since API level 21.
set -eu
cd "$(dirname "$0")/.."

ndk=${ANDROID_NDK_HOME:-}
if [ -z "$ndk" ] || [ ! -f "$ndk/build/cmake/android.toolchain.cmake" ]; then
    echo "no Android NDK: set ANDROID_NDK_HOME to an NDK (r26 or later) to build dist-android/" >&2
    exit 1
fi
# The presets name the toolchain file through ANDROID_NDK_HOME, which must
# then be absolute.
ndk=$(cd "$ndk" && pwd)
export ANDROID_NDK_HOME="$ndk"
# r26 is the first NDK whose clang (17) offers the arm64 CRC-32 and SHA-1
# intrinsics inside functions built for those extensions; r25's clang 14
# fails to compile them.
revision=$(sed -n 's/^Pkg\.Revision *= *\([0-9]*\).*/\1/p' "$ndk/source.properties" 2>/dev/null || true)
if [ -z "$revision" ] || [ "$revision" -lt 26 ]; then
    echo "the NDK in $ndk is release ${revision:-unknown}; r26 or later is needed" >&2
    exit 1
fi

prebuilt=""
for dir in "$ndk"/toolchains/llvm/prebuilt/*; do
    [ -d "$dir/bin" ] && prebuilt=$dir
done
if [ -z "$prebuilt" ]; then
    echo "the NDK in $ndk has no toolchains/llvm/prebuilt/<host>/bin" >&2
    exit 1
fi
# The NDK's own readelf serves where the machine has none.
PATH="$PATH:$prebuilt/bin"
command -v readelf >/dev/null 2>&1 || export READELF=llvm-readelf

. scripts/abis.sh
# A tree remembers the compilers it first found; one configured with
# another NDK, or another release of it, is configured afresh.
ndk_id="$ndk $(sed -n 's/^Pkg\.Revision *= *//p' "$ndk/source.properties")"
executables=""
for abi in $abis; do
    triple=$(abi_field "$abi" ndk)
    fresh=""
    [ "$(cat "build/ndk-$abi/ndk.id" 2>/dev/null)" = "$ndk_id" ] || fresh=--fresh
    cmake --preset "ndk-$abi" $fresh >/dev/null
    echo "$ndk_id" >"build/ndk-$abi/ndk.id"
    cmake --build --preset "ndk-$abi"
    tests/check_libc_only.sh --android --libdir "$prebuilt/sysroot/usr/lib/$triple/21" \
        "dist-android/$abi/quorvel" "build/ndk-$abi/quorvel_objects.txt"
    executables="$executables $abi=dist-android/$abi/quorvel"
done

built_jar=""
if [ -z "${QUORVEL_CLASSES_JAR:-}" ]; then
    command -v javac >/dev/null 2>&1 || { echo "no JDK for the Java library: run scripts/install-deps.sh" >&2; exit 1; }
    cmake --preset release >/dev/null
    cmake --build --preset release --target quorvel_jar
    built_jar=$PWD/build/release/java/quorvel.jar
    export QUORVEL_CLASSES_JAR="$built_jar"
fi

# shellcheck disable=SC2086 # ABI=PATH words without blanks
python3 scripts/package-android.py $executables

if [ -n "$built_jar" ]; then
    rm -rf build/android-classes && mkdir -p build/android-classes
    (cd build/android-classes && jar xf ../../dist-android/quorvel.aar classes.jar)
    java/check_jar.sh build/android-classes/classes.jar
fi
