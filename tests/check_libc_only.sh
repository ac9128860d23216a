#!/bin/sh
# Fails when the executable needs anything but libc at run time, or when any
# of our object files carries code that runs before main or at exit:
# constructors, .init_array/.ctors entries, exit handlers, C++ runtime calls;
# and, through check_elf.py beside it, when its ELF headers would keep it
# from loading (16 KB pages for 64-bit ones; with --android, all that
# Android's loader asks; --libdir names the NDK's libraries for the ABI).
# Usage: check_libc_only.sh [--android] [--libdir DIR] EXECUTABLE OBJECT_LIST_FILE
set -u
# READELF names another readelf (the NDK's llvm-readelf, say).
readelf=${READELF:-readelf}
android=""
libdir=""
while [ $# -gt 2 ]; do
    case $1 in
        --android) android=--android; shift ;;
        --libdir) libdir=$2; shift 2 ;;
        *) break ;;
    esac
done
exe=$1
objects=$2
fail=0

[ -f "$exe" ] || { echo "missing executable: $exe"; exit 1; }

if [ -n "$libdir" ]; then
    python3 "$(dirname "$0")/check_elf.py" $android --libdir "$libdir" "$exe" || fail=1
else
    python3 "$(dirname "$0")/check_elf.py" $android "$exe" || fail=1
fi

needed=$("$readelf" -dW "$exe" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if "$readelf" -lW "$exe" | grep -q 'INTERP'; then
    # Dynamically linked: libc is the one library it may need (libc.so on
    # Android, libc.so.6 with the GNU C library).
    for lib in $needed; do
        case $lib in
            libc.so | libc.so.*) ;;
            # check_elf.py tells whether the executable really uses them.
            libdl.so | libm.so) [ -n "$android" ] || { echo "$exe needs $lib"; fail=1; } ;;
            *) echo "$exe needs $lib"; fail=1 ;;
        esac
    done
    if "$readelf" -sW --dyn-syms "$exe" | grep -E 'GLIBCXX|CXXABI|GCC_[0-9]' >/dev/null; then
        echo "$exe refers to C++ runtime or libgcc_s symbols"
        fail=1
    fi
else
    # Statically linked: nothing may be loaded at all.
    if [ -n "$needed" ]; then
        echo "$exe is static but needs: $needed"
        fail=1
    fi
fi

count=0
while IFS= read -r obj; do
    [ -n "$obj" ] || continue
    count=$((count + 1))
    if "$readelf" -SW "$obj" | grep -E '\.(init_array|fini_array|ctors|dtors|preinit_array)' >/dev/null; then
        echo "$obj has a constructor or destructor section"
        fail=1
    fi
    syms=$("$readelf" -sW "$obj")
    if printf '%s\n' "$syms" | grep -E '_GLOBAL__sub_[ID]_' >/dev/null; then
        echo "$obj defines a global constructor or destructor"
        fail=1
    fi
    bad=$(printf '%s\n' "$syms" | awk '$7 == "UND" { print $8 }' |
        grep -E '^(atexit|__cxa_atexit|__cxa_thread_atexit|on_exit|__cxa_guard_|__gxx_personality|_Unwind_|__cxa_throw|__cxa_begin_catch|_Zn[wa]|_Zd[la]|_ZSt|_ZNSt|_ZTV|_ZTI|__dynamic_cast)' | sort -u)
    if [ -n "$bad" ]; then
        echo "$obj refers to: $(echo $bad)"
        fail=1
    fi
done < "$objects"

if [ "$count" -eq 0 ]; then
    echo "no object files listed in $objects"
    fail=1
fi
[ $fail -eq 0 ] && echo "$exe: libc only; $count object files without start-up or exit code"
exit $fail
