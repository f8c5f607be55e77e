#!/usr/bin/env bash
# Builds the benchmarks (bench/, Google Benchmark) and runs every one of
# them; each reports its figure beside the baseline it is measured against
# in the same run. bench/RESULTS.md keeps the figures and their targets.
#
# Usage: scripts/bench.sh [benchmark program...] [-- benchmark options...]
#   scripts/bench.sh                          every program
#   scripts/bench.sh bench_replay_null        one program
#   scripts/bench.sh -- --benchmark_filter=Launch
# Environment: VOPA_CI_DIR  build directories (default <repo>/build-ci); the
#                           benchmarks build in its bench/ folder
#              VOPA_JOBS    build jobs (default: number of CPUs)
#              VOPA_BENCH_OUT  a folder for one JSON report per program
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ci=${VOPA_CI_DIR:-$root/build-ci}
jobs=${VOPA_JOBS:-$(nproc)}
dir=$ci/bench

programs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  programs+=("$1")
  shift
done
[ "${1:-}" = "--" ] && shift
options=("$@")

"$root/scripts/install-deps.sh"

generator=()
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DVOPA_BUILD_BENCH=ON -DVOPA_BUILD_EXAMPLES=OFF >/dev/null
if [ "${#programs[@]}" -eq 0 ]; then
  cmake --build "$dir" --parallel "$jobs"
  for path in "$dir"/bench/bench_*; do
    [ -x "$path" ] && programs+=("$(basename "$path")")
  done
else
  cmake --build "$dir" --parallel "$jobs" --target "${programs[@]}"
fi

# run <label> <program> [VAR=value...]
run() {
  local label=$1 program=$2
  shift 2
  printf '\n==== %s ====\n\n' "$label"
  local out=()
  if [ -n "${VOPA_BENCH_OUT:-}" ]; then
    mkdir -p "$VOPA_BENCH_OUT"
    out=(--benchmark_out="$VOPA_BENCH_OUT/$label.json" --benchmark_out_format=json)
  fi
  env "$@" "$dir/bench/$program" "${out[@]}" "${options[@]}"
}

# PoCL builds the kernels once into a cache of the build tree.
export POCL_CACHE_DIR=${POCL_CACHE_DIR:-$dir/pocl-cache}
for program in "${programs[@]}"; do
  run "$program" "$program"
  # The replay on PoCL once more with its basic device, which runs every
  # command on the issuing thread: no driver thread to interact with.
  if [ "$program" = bench_replay ]; then
    run bench_replay-basic "$program" POCL_DEVICES=basic
  fi
done
