# Shared by the bench scripts, which source it as
#     . "$(dirname "$0")/common.sh"
# from any working directory: the repository root, the peers installed in
# one apt-get run, the program found or built, and one report format in
# which every ratio is quorvel's time divided by the other's.

BENCH_ROOT=$(cd "$(dirname "$0")/.." && pwd)

# bench_need TOOL:PACKAGE ...: installs the packages of the tools that are
# missing, all at once. A TOOL that begins with "/" is a file that must exist.
bench_need() {
    local missing="" pair tool
    for pair in "$@"; do
        tool=${pair%%:*}
        case $tool in
            /*) [ -e "$tool" ] && continue ;;
            *) command -v "$tool" >/dev/null 2>&1 && continue ;;
        esac
        missing="$missing ${pair#*:}"
    done
    [ -z "$missing" ] && return 0
    echo "installing:$missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends $missing >/dev/null
}

# bench_program [TARGET...]: sets Q to the executable named by QUORVEL, or
# else to the bench preset's quorvel (Release, built from the repository
# root). The given targets of that tree are built in either case.
bench_program() {
    local targets=("$@")
    [ -n "${QUORVEL:-}" ] || targets+=(quorvel)
    if [ ${#targets[@]} -gt 0 ]; then
        bench_need cmake:cmake ninja:ninja-build g++:g++
        if ! (cd "$BENCH_ROOT" && cmake --preset bench >/dev/null &&
            cmake --build --preset bench --target "${targets[@]}" >/dev/null); then
            echo "bench: building ${targets[*]} with the bench preset in $BENCH_ROOT failed" >&2
            exit 1
        fi
    fi
    if [ -n "${QUORVEL:-}" ]; then
        Q=$(readlink -f "$QUORVEL")
        [ -x "$Q" ] || { echo "bench: QUORVEL=$QUORVEL is not an executable" >&2; exit 1; }
    else
        Q=$BENCH_ROOT/build/bench/quorvel
    fi
}

# bench_old WORKDIR: sets OLD_Q to an earlier quorvel to time beside this
# one: the executable named by OLD, or one built (Release) from the commit
# named by OLD_COMMIT in WORKDIR/old; empty when neither is given.
bench_old() {
    OLD_Q=${OLD:-}
    if [ -z "$OLD_Q" ] && [ -n "${OLD_COMMIT:-}" ]; then
        rm -rf "$1/old"
        mkdir -p "$1/old/src"
        git -C "$BENCH_ROOT" archive "$OLD_COMMIT" | tar -x -C "$1/old/src"
        cmake -S "$1/old/src" -B "$1/old/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
        cmake --build "$1/old/build" --target quorvel >/dev/null
        OLD_Q=$1/old/build/quorvel
    fi
    [ -z "$OLD_Q" ] || OLD_Q=$(readlink -f "$OLD_Q")
}

# bench_gib_file DIR: sets GIB to DIR/raw1g, 1 GiB of random bytes, made
# once and read into the page cache.
bench_gib_file() {
    mkdir -p "$1"
    GIB=$1/raw1g
    if [ ! -s "$GIB" ]; then
        head -c 1073741824 /dev/urandom >"$GIB.tmp"
        mv "$GIB.tmp" "$GIB"
    fi
    cat "$GIB" >/dev/null
}

# bench_java SOURCE ARGUMENT...: compiles bench/SOURCE.java against the
# bench preset's quorvel.jar and runs its class with the arguments.
bench_java() {
    local jar=$BENCH_ROOT/build/bench/java/quorvel.jar classes status=0
    [ -f "$jar" ] || { echo "bench: no $jar (is there a JDK?)" >&2; exit 1; }
    classes=$(mktemp -d)
    javac -d "$classes" -cp "$jar" "$BENCH_ROOT/bench/$1.java" &&
        java -cp "$classes:$jar" "$@" || status=$?
    rm -rf "$classes"
    return $status
}

# bench_header WHAT: the line that says how to read every report below.
bench_header() {
    echo "$1"
    echo "quorvel: $Q"
    echo "ratio = quorvel's median time / the other's (below 1: quorvel is faster); other work on this machine makes single figures noisy"
}

# bench_run TITLE [HYPERFINE OPTION...] -- ROW...: times the rows in one
# hyperfine run and reports each one's median and its ratio. A ROW is
# "LABEL|COMMAND", quorvel's first. A label that ends in "(scaled xN)"
# times a command on 1/N of the data: its median is multiplied by N.
bench_run() {
    local title=$1 row json
    shift
    local opts=() args=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        opts+=("$1")
        shift
    done
    shift
    for row in "$@"; do
        args+=(-n "${row%%|*}" "${row#*|}")
    done
    json=$(mktemp)
    # hyperfine's warnings about outliers are shown only when it fails.
    if ! hyperfine --style none --export-json "$json" "${opts[@]}" "${args[@]}" >/dev/null 2>"$json.err"; then
        cat "$json.err" >&2
        rm -f "$json" "$json.err"
        echo "bench: hyperfine failed for $title" >&2
        exit 1
    fi
    rm -f "$json.err"
    python3 - "$json" "$title" <<'PY'
import json, re, sys
rows = json.load(open(sys.argv[1]))["results"]
def median(r):
    m = re.search(r"\(scaled x(\d+)\)$", r["command"])
    return r["median"] * (int(m.group(1)) if m else 1)
ours = median(rows[0])
unit, scale = ("ms", 1e3) if ours < 10 else ("s", 1)
print(f"== {sys.argv[2]}")
for r in rows:
    ratio = "" if r is rows[0] else f"  ratio {ours / median(r):6.3f}"
    print(f"  {r['command']:<34} median {median(r) * scale:9.3f} {unit}{ratio}")
PY
    rm -f "$json"
}
