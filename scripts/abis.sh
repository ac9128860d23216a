# shellcheck shell=sh disable=SC2034 # abis is for the scripts that source this
# Sourced by the shell scripts: the ABI table cmake/abis.txt, from the
# repository root.
#
# abis: the ABIs, in the table's order. abi_field ABI COLUMN: one column
# (gnu, ndk, clang, class, machine, name) of ABI's row.
abis=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' cmake/abis.txt | awk '{ print $1 }' | tr '\n' ' ')
abi_field() {
    sed -e 's/#.*//' -e '/^[[:space:]]*$/d' cmake/abis.txt | awk -v abi="$1" -v col="$2" '
        BEGIN { n = split("abi gnu ndk clang class machine name", names, " ")
                for (i = 1; i <= n; i++) if (names[i] == col) c = i }
        $1 == abi { print $c }'
}
