#!/usr/bin/env bash
# Builds the library and runs the example program (examples/), which records
# a small tree, saves it to a file, loads it back and writes its JSON dump.
# Environment: VOPA_CI_DIR (default <repo>/build-ci): the build goes to
# $VOPA_CI_DIR/example and the example runs in $VOPA_CI_DIR/example/run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${VOPA_CI_DIR:-$root/build-ci}/example
jobs=${VOPA_JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

if [ ! -f "$root/examples/CMakeLists.txt" ]; then
  echo "example.sh: there is no example yet (examples/CMakeLists.txt is missing)"
  exit 0
fi

generator=()
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVOPA_BUILD_TESTS=OFF -DVOPA_BUILD_EXAMPLES=ON
cmake --build "$dir" --parallel "$jobs"

example=$(find "$dir" -name vopa_example -type f -perm -u+x -print -quit)
if [ -z "$example" ]; then
  echo "example.sh: the build has no vopa_example program"
  exit 0
fi
mkdir -p "$dir/run"
cd "$dir/run"
echo "example.sh: running $example in $PWD"
POCL_CACHE_DIR=$dir/pocl-cache "$example" "$@"
