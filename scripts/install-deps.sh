#!/bin/sh
# Installs, with apt-get, what building and testing need; does nothing when
# everything is present already. Run as root on Debian 12.
set -eu
packages="cmake ninja-build g++ gcc make libgtest-dev googletest binutils file python3 coreutils findutils
g++-i686-linux-gnu g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user-static
clang-16 lld-16 llvm-16 libclang-rt-16-dev xz-utils
e2fsprogs mount dosfstools exfatprogs exfat-fuse fusefat default-jdk-headless junit5 mksh dash $*"
missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends $missing
fi
