#!/usr/bin/env bash
# Hardening checks, run by CI after the ordinary build and tests:
#   1. the whole test suite built and run with AddressSanitizer and
#      UndefinedBehaviorSanitizer (the "sanitize" preset);
#   2. the sound output's tests built and run with ThreadSanitizer;
#   3. every libFuzzer target in fuzz/ run for a bounded time from its seed
#      corpus in fuzz/corpus/<target>/, all targets at once.
# Any failing test, any sanitizer report (also one from a child process whose
# exit status a test might not look at) and any fuzzer finding fails the run.
#
# Environment (all optional):
#   TUNEPAK_HARDENING_DIR  build root, default build/hardening in the checkout
#   FUZZ_SECONDS           time per fuzz target, default 60
#   JOBS                   parallel build and test jobs, default: all cores
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
out=${TUNEPAK_HARDENING_DIR:-$source_dir/build/hardening}
fuzz_seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}

step() { printf '\n==== hardening: %s\n' "$*"; }

# ---- tools -----------------------------------------------------------------
missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || printf '%s ' "$package"
  done
}
install_packages() {
  local missing
  missing=$(missing_packages "$@")
  if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
  fi
}
step "tools"
install_packages clang cmake make g++ libgtest-dev libgmock-dev
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
install_packages "libclang-rt-${clang_major}-dev"

# ---- sanitizer options -------------------------------------------------------
# Reports go to files as well as failing the process with status 86, so that a
# report from a tool that a test runs as a child is never lost.
reports=$out/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1:exitcode=86:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86:log_path=$reports/ubsan"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=86:log_path=$reports/tsan"

check_reports() {
  if compgen -G "$reports/*" > /dev/null; then
    echo "hardening: sanitizer reports after $1:" >&2
    for report in "$reports"/*; do
      echo "---- $report" >&2
      cat "$report" >&2
    done
    exit 1
  fi
}

# ---- 1. the test suite under ASan and UBSan ---------------------------------
step "test suite with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitize -B "$out/sanitize" > "$out/sanitize-configure.log" || { cat "$out/sanitize-configure.log"; exit 1; }
cmake --build "$out/sanitize" -j "$jobs"
check_reports "building the sanitizer suite"
ctest --test-dir "$out/sanitize" --output-on-failure --no-tests=error -j "$jobs"
check_reports "the sanitizer suite"

# ---- 2. the sound output's tests under TSan ---------------------------------
step "sound output tests with ThreadSanitizer"
cmake -S "$source_dir" -B "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNEPAK_TSAN=ON \
  -DTUNEPAK_BUILD_BENCHMARKS=OFF > "$out/tsan-configure.log" || { cat "$out/tsan-configure.log"; exit 1; }
cmake --build "$out/tsan" -j "$jobs"
check_reports "building the ThreadSanitizer suite"
ctest --test-dir "$out/tsan/tests/sound" --output-on-failure --no-tests=error -j "$jobs"
check_reports "the ThreadSanitizer suite"

# ---- 3. fuzz targets ----------------------------------------------------------
step "fuzz targets, ${fuzz_seconds} s each"
CXX=clang++ cmake -S "$source_dir" -B "$out/fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTUNEPAK_SANITIZE=ON -DTUNEPAK_FUZZ=ON -DTUNEPAK_BUILD_TESTS=OFF -DTUNEPAK_BUILD_BENCHMARKS=OFF \
  > "$out/fuzz-configure.log" || { cat "$out/fuzz-configure.log"; exit 1; }
targets=()
for corpus in "$source_dir"/fuzz/corpus/*/; do
  targets+=("$(basename "$corpus")")
done
cmake --build "$out/fuzz" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# libFuzzer prints its own reports and exits non-zero on any finding.
unset ASAN_OPTIONS UBSAN_OPTIONS
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
max_len() {
  case "$1" in
    loader) echo 12000 ;;         # a header, a few patterns and some sample data
    sample_reader) echo 20000 ;;  # data for the longest sample the target asks for
    *) echo 4096 ;;
  esac
}
pids=()
for target in "${targets[@]}"; do
  work=$out/fuzz-run/$target
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  "$out/fuzz/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len "$target")" -print_final_stats=1 -artifact_prefix="$work/findings/" \
    "$work/corpus" "$source_dir/fuzz/corpus/$target" > "$work/fuzz.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log=$out/fuzz-run/$target/fuzz.log
  if wait "${pids[$i]}"; then
    echo "fuzz_$target: no finding"
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || true
    grep -E '^stat::number_of_executed_units' "$log" || true
  else
    failed=1
    echo "fuzz_$target: FINDING (log follows; inputs in $out/fuzz-run/$target/findings/)" >&2
    tail -n 80 "$log" >&2
  fi
done
[ "$failed" = 0 ] || exit 1

echo
echo "hardening: sanitizer suite, ThreadSanitizer suite and ${#targets[@]} fuzz targets passed"
