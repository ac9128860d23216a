#!/bin/sh
# Checks quorvel.jar for what an app on Android 5.0 needs: every class is a
# Java 8 class file (major version 52), and every class and member of the
# platform that it uses is one listed in android-api21.txt, each of which
# Android has had since API level 21. A new use fails here until it has
# been checked against that level and added to the list.
# Usage: check_jar.sh JAR
set -eu
jar=$1
list=$(dirname "$0")/android-api21.txt
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
case $jar in /*) ;; *) jar=$PWD/$jar ;; esac
(cd "$dir" && jar xf "$jar")
status=0
count=0
for class in $(cd "$dir" && find . -name '*.class' | sort); do
    count=$((count + 1))
    major=$(od -An -j6 -N2 -tu1 "$dir/$class" | awk '{ print $1 * 256 + $2 }')
    if [ "$major" != 52 ]; then
        echo "$class: class file version $major, not 52 (Java 8)" >&2
        status=1
    fi
done
if [ "$count" = 0 ]; then
    echo "$jar: no classes" >&2
    exit 1
fi
javap -c -p $(find "$dir" -name '*.class' | sort) \
    | grep -oE '(Method|InterfaceMethod|Field|class|Class) java/[A-Za-z0-9_/$]+(\.[A-Za-z0-9_<>"$]+:[^ ]+)?' \
    | sed 's/^[A-Za-z]* //' | sort -u >"$dir/used.txt"
grep -v '^#' "$list" | sort -u >"$dir/known.txt"
unknown=$(comm -23 "$dir/used.txt" "$dir/known.txt")
if [ -n "$unknown" ]; then
    echo "$jar uses what $list does not list; check that Android has had it since API level 21, then add it:" >&2
    echo "$unknown" >&2
    status=1
fi
[ "$status" = 0 ] && echo "$count classes, all version 52, using only what $list lists"
exit $status
