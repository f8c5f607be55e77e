#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those
# that are missing; apt is not touched when everything is present.
set -euo pipefail

packages=(
  cmake make g++ clang
  libgtest-dev libbenchmark-dev
  opencl-headers ocl-icd-opencl-dev pocl-opencl-icd
  g++-arm-linux-gnueabihf qemu-user
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

# libFuzzer and the sanitizer runtimes ship apart from clang itself; the
# package carries clang's major version.
clang_rt() {
  local major
  major=$(clang -dumpversion 2>/dev/null | cut -d. -f1) || return 1
  [ -n "$major" ] && echo "libclang-rt-${major}-dev"
}
if rt=$(clang_rt) && ! installed "$rt"; then
  missing+=("$rt")
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root apt-get install -y -q "${missing[@]}"
  # clang may have come in just now: its runtime package was not known yet.
  if rt=$(clang_rt) && ! installed "$rt"; then
    as_root apt-get install -y -q "$rt"
  fi
fi
