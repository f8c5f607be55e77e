#!/usr/bin/env bash
# Builds the library and runs every test, in five stages that stop at the
# first failure:
#   normal  g++ build, every test
#   asan    g++ with AddressSanitizer and UndefinedBehaviorSanitizer, every test
#   tsan    clang with ThreadSanitizer (the whole tree, warnings as errors), the tests labelled "tsan"
#   armhf   32-bit ARM cross build, every test that needs no OpenCL driver, under qemu
#   fuzz    clang libFuzzer runs over tests/fuzz/corpus, side by side: the
#           stream loader, and the replay on the checking driver
#
# Usage: scripts/test.sh [stage...]   (no argument: all stages, in that order)
# Environment: VOPA_CI_DIR     build directories (default <repo>/build-ci)
#              VOPA_JOBS       build jobs (default: number of CPUs)
#              VOPA_TEST_JOBS  ctest jobs (default 8)
#              VOPA_FUZZ_SECONDS  length of each fuzz target's run (default 60)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ci=${VOPA_CI_DIR:-$root/build-ci}
jobs=${VOPA_JOBS:-$(nproc)}
test_jobs=${VOPA_TEST_JOBS:-8}
fuzz_seconds=${VOPA_FUZZ_SECONDS:-60}
all_stages=(normal asan tsan armhf fuzz)

"$root/scripts/install-deps.sh"

banner() {
  printf '\n==== %s ====\n\n' "$*"
}

# The examples and benchmarks join the build once their directories have a
# CMakeLists.txt.
has_dir() { [ -f "$root/$1/CMakeLists.txt" ] && echo ON || echo OFF; }

# configure <build dir> <cmake options...>
configure() {
  local dir=$1
  shift
  local generator=()
  # A new tree uses Ninja when it is there; an existing tree keeps its own.
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  cmake -S "$root" -B "$dir" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOPA_WERROR=ON \
    -DVOPA_BUILD_EXAMPLES="$(has_dir examples)" "$@"
}

build() {
  local dir=$1
  shift
  cmake --build "$dir" --parallel "$jobs" "$@"
}

# run_ctest <build dir> <ctest options...>
run_ctest() {
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure -j"$test_jobs" --timeout 600 "$@")
}

stage_normal() {
  local dir=$ci/normal
  configure "$dir" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    -DVOPA_BUILD_BENCH="$(has_dir bench)"
  build "$dir"
  POCL_CACHE_DIR=$dir/pocl-cache run_ctest "$dir" --no-tests=error
}

stage_asan() {
  local dir=$ci/asan
  configure "$dir" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    -DVOPA_SANITIZE=address,undefined
  build "$dir"
  # Leak detection stays on; only the driver's own leaks at exit are ignored.
  POCL_CACHE_DIR=$dir/pocl-cache \
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1 \
    LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_ctest "$dir" --no-tests=error
}

stage_tsan() {
  local dir=$ci/tsan
  # clang here, so that the whole tree also builds warning-free with it.
  configure "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DVOPA_SANITIZE=thread
  build "$dir"
  POCL_CACHE_DIR=$dir/pocl-cache \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_ctest "$dir" -L tsan --no-tests=ignore
}

stage_armhf() {
  local dir=$ci/armhf
  local toolchain=$root/cmake/toolchain-armhf.cmake
  local gtest=$dir/googletest
  if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "Building GoogleTest for armhf into $gtest"
    cmake -S /usr/src/googletest -B "$dir/googletest-build" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$gtest"
    build "$dir/googletest-build"
    cmake --install "$dir/googletest-build"
  fi
  configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DGTest_DIR="$gtest/lib/cmake/GTest"
  build "$dir"
  # gtest cannot count threads under qemu and says so; that is harmless.
  run_ctest "$dir" --no-tests=error
}

stage_fuzz() {
  local dir=$ci/fuzz
  configure "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DVOPA_SANITIZE=address,undefined -DVOPA_FUZZ=ON
  local targets=(vopa_fuzz_load_buffer vopa_fuzz_load_file vopa_fuzz_replay)
  build "$dir" --target "${targets[@]}" vopa_cl_checking

  # New inputs go to a corpus in the build tree; tests/fuzz/corpus holds
  # only the seeds, which make_corpus writes. The replay target runs with
  # the checking driver, built with the same sanitizers, first on its
  # library path.
  local pids=() target
  mkdir -p "$dir/artifacts"
  for target in "${targets[@]}"; do
    local kind=${target#vopa_fuzz_load_} library_path=${LD_LIBRARY_PATH:-} timeout=10
    if [ "$target" = vopa_fuzz_replay ]; then
      # A replay that runs for more than a second is a failure: the target's
      # own bounds keep every input well below that.
      kind=replay timeout=1
      library_path=$dir/tests/drivers/checking${library_path:+:$library_path}
    fi
    mkdir -p "$dir/corpus-$kind"
    LD_LIBRARY_PATH=$library_path \
      ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$dir/tests/fuzz/$target" -max_total_time="$fuzz_seconds" -timeout="$timeout" \
      -rss_limit_mb=2048 -malloc_limit_mb=256 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$kind-" \
      "$dir/corpus-$kind" "$root/tests/fuzz/corpus/$kind" >"$dir/$target.log" 2>&1 &
    pids+=($!)
  done
  local failed=0 i
  for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then
      echo "${targets[$i]}: passed"
      grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added):' \
        "$dir/${targets[$i]}.log" || true
    else
      failed=1
      echo "${targets[$i]}: FAILED (log: $dir/${targets[$i]}.log, reproducer in $dir/artifacts)"
      tail -n 60 "$dir/${targets[$i]}.log"
    fi
  done
  return "$failed"
}

stages=("$@")
[ "${#stages[@]}" -gt 0 ] || stages=("${all_stages[@]}")
for s in "${stages[@]}"; do
  declare -F "stage_$s" >/dev/null || { echo "unknown stage: $s (stages: ${all_stages[*]})" >&2; exit 2; }
done

summary=()
current=""
started=$SECONDS
# The stages run under set -e (not inside an if, which would switch it off).
trap 'rc=$?; if [ "$rc" -ne 0 ] && [ -n "$current" ]; then banner "stage $current FAILED after $((SECONDS - started)) s"; fi' EXIT
n=0
for s in "${stages[@]}"; do
  n=$((n + 1))
  banner "[$n/${#stages[@]}] stage $s"
  current=$s
  started=$SECONDS
  "stage_$s"
  summary+=("$(printf '%-7s %4d s' "$s" $((SECONDS - started)))")
done
current=""

banner "all stages passed"
printf '  %s\n' "${summary[@]}"
