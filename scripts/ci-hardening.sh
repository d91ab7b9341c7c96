#!/usr/bin/env bash
# Hardening checks, run by CI after the ordinary build and tests:
#   sanitize  the whole test suite built and run with AddressSanitizer and
#             UndefinedBehaviorSanitizer (the "sanitize" preset);
#   tsan      the tests of the sound output, of the player that drives it and
#             of the C interface, built and run with ThreadSanitizer, with a
#             private sound server for the ones that play on the system's
#             platform;
#   fuzz      every libFuzzer target in fuzz/ run for a bounded time from its
#             seed corpus in fuzz/corpus/<target>/, all targets at once.
# Any failing test, any sanitizer report (also one from a child process whose
# exit status a test might not look at) and any fuzzer finding fails the run.
#
# Environment (all optional):
#   TUNEPAK_HARDENING_DIR  build root, default build/hardening in the checkout
#   FUZZ_SECONDS           time per fuzz target, default 60
#   JOBS                   parallel build and test jobs, default: all cores
#   HARDENING_STEPS        the steps to run, default "sanitize tsan fuzz"
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
out=${TUNEPAK_HARDENING_DIR:-$source_dir/build/hardening}
fuzz_seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}
steps=" ${HARDENING_STEPS:-sanitize tsan fuzz} "
reports=$out/sanitizer-reports

step() { printf '\n==== hardening: %s\n' "$*"; }
wanted() { [[ "$steps" == *" $1 "* ]]; }

# Configures a build directory quietly; shows the log when it fails.
configure() {
  local log=$1
  shift
  "$@" > "$log" 2>&1 || { cat "$log"; exit 1; }
}

install_packages() {
  local package missing=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+="$package "
  done
  if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
  fi
}

# Sanitizer reports go to files as well as failing the process with status
# 86, so that a report from a tool that a test runs as a child is never lost.
export_sanitizer_options() {
  rm -rf "$reports"
  mkdir -p "$reports"
  export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1:exitcode=86:log_path=$reports/asan"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86:log_path=$reports/ubsan"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=86:log_path=$reports/tsan:suppressions=$source_dir/scripts/tsan-suppressions.txt"
}

# Shows the first few sanitizer reports, if there are any; false when there are.
show_reports() {
  local report count
  compgen -G "$reports/*" > /dev/null || return 0
  count=$(find "$reports" -type f | wc -l)
  echo "hardening: $count sanitizer report(s) after $1; the first ones:" >&2
  find "$reports" -type f | head -n 3 | while read -r report; do
    echo "---- $report" >&2
    cat "$report" >&2
  done
  return 1
}
check_reports() { show_reports "$1" || exit 1; }

# Runs ctest; on failure shows the sanitizer reports too, which the tests'
# own output does not hold.
run_ctest() {
  local what=$1
  shift
  if ! ctest "$@" --output-on-failure --no-tests=error -j "$jobs"; then
    show_reports "$what" || true
    echo "hardening: $what failed" >&2
    exit 1
  fi
  check_reports "$what"
}

sanitizer_suite() {
  step "test suite with AddressSanitizer and UndefinedBehaviorSanitizer"
  configure "$out/sanitize-configure.log" cmake --preset sanitize -B "$out/sanitize"
  cmake --build "$out/sanitize" -j "$jobs"
  check_reports "building the sanitizer suite"
  run_ctest "the sanitizer suite" --test-dir "$out/sanitize"
}

thread_sanitizer_suite() {
  step "sound output and player tests with ThreadSanitizer"
  configure "$out/tsan-configure.log" cmake -S "$source_dir" -B "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTUNEPAK_TSAN=ON -DTUNEPAK_BUILD_BENCHMARKS=OFF -DTUNEPAK_STRICT=ON
  cmake --build "$out/tsan" -j "$jobs"
  check_reports "building the ThreadSanitizer suite"
  # The sound output and the player that drives it from a second thread, on
  # the simulated device and, with a private sound server, on the system's
  # platform (the tests labelled live-sound need it).
  local dir server
  server=$(mktemp -d /tmp/tunepak-tsan.XXXXXX)
  bash "$source_dir/scripts/pulse.sh" start "$server" 2
  # shellcheck disable=SC2064
  trap "bash '$source_dir/scripts/pulse.sh' stop '$server'; rm -rf '$server'" EXIT
  (
    set -a
    eval "$(bash "$source_dir/scripts/pulse.sh" env "$server")"
    TUNEPAK_LIVE_SOUND=1
    set +a
    for dir in sound player api; do
      if [ -d "$out/tsan/tests/$dir" ]; then
        run_ctest "the ThreadSanitizer suite (tests/$dir)" --test-dir "$out/tsan/tests/$dir"
      fi
    done
  )
  bash "$source_dir/scripts/pulse.sh" stop "$server"
  rm -rf "$server"
  trap - EXIT
}

# Longest input each target is given.
max_len() {
  case "$1" in
    loader) echo 12000 ;;         # a header, a few patterns and some sample data
    sequencer) echo 12000 ;;      # two option bytes, then a module or converted file of that size
    sample_reader) echo 20000 ;;  # data for the longest sample the target asks for
    unpack) echo 12000 ;;         # a converted file of a few patterns and some sample data
    *) echo 4096 ;;
  esac
}

fuzz_runs() {
  local targets=() pids=() corpus target work log i failed=0
  for corpus in "$source_dir"/fuzz/corpus/*/; do
    targets+=("$(basename "$corpus")")
  done
  step "${#targets[@]} fuzz targets, ${fuzz_seconds} s each: ${targets[*]}"
  configure "$out/fuzz-configure.log" cmake -S "$source_dir" -B "$out/fuzz" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNEPAK_SANITIZE=ON -DTUNEPAK_FUZZ=ON -DTUNEPAK_BUILD_TESTS=OFF \
    -DTUNEPAK_BUILD_BENCHMARKS=OFF
  cmake --build "$out/fuzz" -j "$jobs" --target "${targets[@]/#/fuzz_}"

  # libFuzzer prints its own reports and exits non-zero on any finding: a
  # crash, a sanitizer report, a leak, a failed check, a timeout or running
  # out of memory. New inputs go to a scratch corpus, never to the seeds.
  export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  for target in "${targets[@]}"; do
    work=$out/fuzz-run/$target
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings"
    "$out/fuzz/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$(max_len "$target")" -print_final_stats=1 -artifact_prefix="$work/findings/" \
      "$work/corpus" "$source_dir/fuzz/corpus/$target" > "$work/fuzz.log" 2>&1 &
    pids+=($!)
  done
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
}

mkdir -p "$out"
step "tools"
install_packages clang cmake make g++ libgtest-dev libgmock-dev libpulse-dev pulseaudio pulseaudio-utils pkgconf
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
install_packages "libclang-rt-${clang_major}-dev"

export_sanitizer_options
if wanted sanitize; then sanitizer_suite; fi
if wanted tsan; then thread_sanitizer_suite; fi
if wanted fuzz; then fuzz_runs; fi

echo
echo "hardening: passed (steps:${steps})"
