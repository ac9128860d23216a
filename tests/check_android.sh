#!/bin/sh
# After scripts/build-android.sh: tests the ELF check against executables
# that the NDK itself builds to fail it, and against copies of each
# dist-android executable patched with one fault each; checks the packages
# in dist-android/ (layout, names, the same four executables, each passing
# the ELF check); and checks that packaging puts in the classes jar it is
# given, gives the same bytes for the same inputs, and refuses an
# executable that fails the ELF check or sits in another ABI's slot, and a
# jar without classes.
# Usage: check_android.sh NDK   (the NDK that built dist-android/)
set -u
cd "$(dirname "$0")/.."
ndk=$(cd "$1" && pwd)
prebuilt=""
for dir in "$ndk"/toolchains/llvm/prebuilt/*; do
    [ -d "$dir/bin" ] && prebuilt=$dir
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

cat >"$tmp/hello.c" <<'EOF'
#include <stdio.h>
int main(void) { return puts("hello") < 0; }
EOF
cat >"$tmp/cbrt.c" <<'EOF'
#include <math.h>
int main(int argc, char **argv) { (void)argv; return cbrt((double)argc) > 2.0; }
EOF
cat >"$tmp/tls.c" <<'EOF'
__thread char flag;
int main(void) { flag = 1; return flag - 1; }
EOF

# build NAME MESSAGE CC_ARGUMENTS...: builds $tmp/NAME and lists it as
# expected to fail the check with MESSAGE (or, empty, to pass it).
build() {
    name=$1 message=$2
    shift 2
    if "$cc" -o "$tmp/$name" "$@"; then
        echo "$tmp/$name=$message" >>"$cases"
    else
        echo "cannot build $name with $cc"
        fail=1
    fi
}

. scripts/abis.sh
for abi in $abis; do
    triple=$(abi_field "$abi" ndk) clang=$(abi_field "$abi" clang)
    cc="$prebuilt/bin/${clang}21-clang"
    cases="$tmp/cases-$abi"
    : >"$cases"
    pages=-Wl,-z,max-page-size=4096
    if [ "$(abi_field "$abi" class)" = 2 ]; then
        pages=-Wl,-z,max-page-size=16384
        # The program's own objects linked as the NDK links by default,
        # which lays 64-bit executables out for 4 KB pages.
        # shellcheck disable=SC2046 # one object file a line, no blanks
        build "quorvel-4k-$abi" "below 16 KB" -pie -Wl,--as-needed \
            "build/ndk-$abi/CMakeFiles/quorvel.dir/src/main.cpp.o" $(cat "build/ndk-$abi/quorvel_objects.txt")
    fi
    # Not position-independent; needing libdl.so (which the driver adds) and
    # libm.so for nothing; and needing libm.so for cbrt, which passes.
    build "no-pie-$abi" "is not a position-independent executable" $pages -no-pie -Wl,--as-needed "$tmp/hello.c"
    build "unused-libm-$abi" "needs libm.so but refers to none of its symbols" $pages -Wl,--no-as-needed "$tmp/hello.c" -lm
    build "libm-$abi" "" $pages -Wl,--as-needed "$tmp/cbrt.c" -lm
    if [ "$abi" = arm64-v8a ]; then
        # ELF TLS (which the NDK offers from API level 29 on) with a TLS
        # segment aligned to 1 byte, which Android's loader refuses.
        build "tls-$abi" "Android's loader needs 64 on arm64" $pages -fno-emulated-tls "$tmp/tls.c"
    fi
    # An app's own JNI library beside libquorvel.so: no executable, and
    # needing libdl.so, it passes the page rule alone where it must.
    if "$cc" -shared -fPIC $pages -Wl,--no-as-needed -o "$tmp/libjni-$abi.so" "$tmp/hello.c" -ldl; then
        python3 tests/check_elf.py --pages "$tmp/libjni-$abi.so" >/dev/null ||
            { echo "a JNI library for $abi fails the page rule"; fail=1; }
        if python3 tests/check_elf.py --android "$tmp/libjni-$abi.so" >/dev/null; then
            echo "a JNI library for $abi passes as an executable"
            fail=1
        fi
    else
        echo "cannot build a JNI library with $cc"
        fail=1
    fi
    if [ -e "$tmp/quorvel-4k-$abi" ] && python3 tests/check_elf.py --pages "$tmp/quorvel-4k-$abi" >/dev/null; then
        echo "quorvel laid out for 4 KB pages passes the page rule on $abi"
        fail=1
    fi
    echo "ELF check on dist-android/$abi/quorvel patched to fail it, and on NDK builds:"
    python3 tests/check_elf_test.py --android --libdir "$prebuilt/sysroot/usr/lib/$triple/21" \
        --expect-list "$cases" "dist-android/$abi/quorvel" || fail=1
done

banner=""
[ -x build/release/quorvel ] && banner="--banner build/release/quorvel"
jar=""
[ -n "${QUORVEL_CLASSES_JAR:-}" ] && jar="--classes-jar $QUORVEL_CLASSES_JAR"
# shellcheck disable=SC2086 # options of one word each, paths without blanks
python3 tests/check_android_package.py --executables dist-android $banner $jar dist-android || fail=1

set --
for abi in $abis; do
    set -- "$@" "$abi=dist-android/$abi/quorvel"
done
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("org/quorvel/Quorvel.class", b"\xca\xfe\xba\xbe")' \
    "$tmp/classes.jar"
if QUORVEL_CLASSES_JAR="$tmp/classes.jar" python3 scripts/package-android.py --out "$tmp/given-jar" "$@" >/dev/null; then
    python3 tests/check_android_package.py --classes-jar "$tmp/classes.jar" "$tmp/given-jar" >/dev/null ||
        { echo "packaging with QUORVEL_CLASSES_JAR did not put that jar in the archive"; fail=1; }
else
    echo "packaging with QUORVEL_CLASSES_JAR failed"
    fail=1
fi
# The same inputs give the same bytes: the jar again with other times, as
# a rebuild from unchanged sources makes it, packaged a second time.
python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as a, zipfile.ZipFile(sys.argv[2], "w") as b:
    for i in a.infolist():
        i.date_time = (2001, 2, 3, 4, 5, 6)
        b.writestr(i, a.read(i))' "$tmp/classes.jar" "$tmp/rebuilt.jar"
if python3 scripts/package-android.py --classes-jar "$tmp/rebuilt.jar" --out "$tmp/again" "$@" >/dev/null &&
    diff -r "$tmp/given-jar" "$tmp/again" >/dev/null; then :; else
    echo "packaging the same inputs twice did not give the same bytes"
    fail=1
fi
# refused WHAT OPTION... ABI=EXE...: packaging must fail and write nothing.
refused() {
    what=$1
    shift
    rm -rf "$tmp/refused"
    if QUORVEL_CLASSES_JAR='' python3 scripts/package-android.py --out "$tmp/refused" "$@" >/dev/null 2>&1 ||
        [ -e "$tmp/refused" ]; then
        echo "packaging took $what"
        fail=1
    fi
}
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n")' \
    "$tmp/empty.jar"
refused "a jar without classes" --classes-jar "$tmp/empty.jar" "$@"
refused "no jar" "$@"
refused "executables in each other's slots" --classes-jar "$tmp/classes.jar" x86=dist-android/x86_64/quorvel \
    armeabi-v7a=dist-android/arm64-v8a/quorvel arm64-v8a=dist-android/armeabi-v7a/quorvel x86_64=dist-android/x86/quorvel
refused "an arm executable in the x86 slot" --classes-jar "$tmp/classes.jar" x86=dist-android/armeabi-v7a/quorvel \
    armeabi-v7a=dist-android/armeabi-v7a/quorvel arm64-v8a=dist-android/arm64-v8a/quorvel x86_64=dist-android/x86_64/quorvel
refused "an executable laid out for 4 KB pages" --classes-jar "$tmp/classes.jar" x86=dist-android/x86/quorvel \
    armeabi-v7a=dist-android/armeabi-v7a/quorvel arm64-v8a="$tmp/quorvel-4k-arm64-v8a" x86_64=dist-android/x86_64/quorvel
[ $fail -eq 0 ] && echo "ELF check and packages: all passed"
exit $fail
