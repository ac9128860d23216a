#!/bin/sh
# Times one invocation of rl, cn, ln, mr and mv against the programs a
# caller would otherwise run (coreutils, toybox, busybox) in the same run,
# and prints each one's median and its ratio to quorvel's.
# Usage: bench/fsops.sh [QUORVEL] (default: dist/x86_64/quorvel)
set -eu
Q=$(readlink -f "${1:-dist/x86_64/quorvel}")
for tool in hyperfine toybox busybox python3; do
    command -v "$tool" >/dev/null 2>&1 && continue
    apt-get install -y hyperfine toybox busybox python3 >/dev/null
    break
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
: >f
ln -s f link
mkdir into

# name, then command lines: quorvel's first. Each run starts from the same
# state: the prepare step puts back what the command changes.
bench() {
    name=$1 prepare=$2
    shift 2
    # -N: no shell around the timed commands (or the prepare step).
    hyperfine -N --warmup 20 --runs 300 --prepare "$prepare" --export-json "$name.json" "$@" >/dev/null 2>&1
    python3 - "$name" "$name.json" <<'PY'
import json, sys
name, path = sys.argv[1], sys.argv[2]
rows = json.load(open(path))["results"]
base = rows[0]["median"]
for r in rows:
    print(f"{name:3} {r['median'] * 1e6:8.0f} us  x{r['median'] / base:5.2f}  {r['command']}")
PY
}

bench rl true "$Q rl link" "readlink link" "toybox readlink link" "busybox readlink link"
bench rl true "$Q rl -f link" "realpath link" "toybox realpath link" "busybox realpath link"
bench cn true "$Q cn 1000.1000 f" "chown 1000:1000 f" "toybox chown 1000:1000 f" "busybox chown 1000:1000 f"
bench ln "rm -f g" "$Q ln f g" "ln f g" "toybox ln f g" "busybox ln f g"
bench mr "rm -rf d" "$Q mr d" "mkdir d" "toybox mkdir d" "busybox mkdir d"
bench mv "sh -c 'mv -f into/f . 2>/dev/null; :'" "$Q mv f into" "mv f into" "toybox mv f into" "busybox mv f into"
