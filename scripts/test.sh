#!/usr/bin/env bash
# The test command. Installs what is missing, then builds and tests each configuration:
#   lint   clang-format over the sources (the project's .clang-format), shellcheck over the scripts
#   linux  the development build (RelWithDebInfo): every test
#   asan   address + undefined-behaviour sanitizers (Debug): every test
#   tsan   thread sanitizer (Debug): the tests that run threads (CTest label "threads")
#   win    the Windows x64 cross-build with mingw-w64: every test, run under Wine
#   fuzz   the libFuzzer targets (clang, address + undefined-behaviour sanitizers), each run for
#          $RZ_FUZZ_SECONDS (default 60) from its corpus in fuzz/corpus
# Every stage runs even when an earlier one failed; the exit status is non-zero when any build
# or test failed.
#
#   bash scripts/test.sh [lint|linux|asan|tsan|win|fuzz ...]     (no argument: all six)
#   RZ_BUILD_ROOT  where the build folders go (default: build/ in the repository)
#   RZ_JOBS        parallel compile and test jobs (default: nproc)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${RZ_BUILD_ROOT:-$repo/build}
jobs=${RZ_JOBS:-$(nproc)}
if (($# > 0)); then
  stages=("$@")
else
  stages=(lint linux asan tsan win fuzz)
fi

# Ninja when it is there; either way the build keeps going past a failed unit, so that
# everything else still gets built and tested.
generator=()
keep_going=(-k)
if command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
  keep_going=(-k 0)
fi

started=$SECONDS
bash "$repo/scripts/install-deps.sh"
# The Khronos glTF validator (npm) that checks the receiver's glTF files.
bash "$repo/scripts/install-gltf-validator.sh"
# The live view page's packages (three, esbuild) and the browser test's (playwright-core).
bash "$repo/scripts/install-view.sh"

failed_stages=()
report=()
passed_total=0
failed_total=0

# Prints what explains a failure: the error lines of a log, then its last lines.
show_failure() {
  echo "---- errors in $1 ----"
  grep -E 'error|Error|FAILED|\*\*\*' "$1" | head -n 80 || true
  echo "---- last lines of $1 ----"
  tail -n 20 "$1" || true
  echo "----"
}

# Ends this run's Wine processes: its wineserver, and any Wine process of its prefix that outlived
# the server (a wineserver that fails leaves its system processes behind).
stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    case $(readlink "/proc/$pid/exe" 2>/dev/null) in
    */wine64 | */wine | */wine64-preloader | */wine-preloader | */wineserver64 | */wineserver) ;;
    *) continue ;;
    esac
    if tr '\0' '\n' <"$environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
}

# run_stage NAME CTEST_ARGS CMAKE_ARGS...: configure, build, and run CTest with CTEST_ARGS (a
# space-separated list). The tests run even after a failed build: what was built is tested and
# what is missing fails.
run_stage() {
  local name=$1 ctest_args=$2
  shift 2
  local dir=$build_root/$name stage_start=$SECONDS ok=1
  mkdir -p "$dir"
  # A folder configured before (by hand, as the README does, or by the demo) keeps its generator.
  local generator=("${generator[@]}") keep_going=("${keep_going[@]}") cached=""
  [[ -f $dir/CMakeCache.txt ]] && cached=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")
  if [[ -n $cached ]]; then
    generator=(-G "$cached")
    if [[ $cached == Ninja ]]; then keep_going=(-k 0); else keep_going=(-k); fi
  fi
  echo
  echo "==> $name: configure and build in $dir"
  if ! cmake -S "$repo" -B "$dir" "${generator[@]}" -Wno-dev "$@" >"$dir/configure.log" 2>&1; then
    show_failure "$dir/configure.log"
    echo "==> $name: configure FAILED"
    failed_stages+=("$name")
    report+=("$(printf '%-6s configure failed             %4ds' "$name" $((SECONDS - stage_start)))")
    return 0
  fi
  if ! cmake --build "$dir" -j "$jobs" -- "${keep_going[@]}" >"$dir/build.log" 2>&1; then
    show_failure "$dir/build.log"
    echo "==> $name: build FAILED"
    ok=0
  fi
  local build_seconds=$((SECONDS - stage_start))

  echo "==> $name: tests"
  local ctest_status=0
  # shellcheck disable=SC2086 # ctest_args is a list of words
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" $ctest_args) 2>&1 |
    tee "$dir/ctest.log" || ctest_status=$?
  ((ctest_status == 0)) || ok=0

  local total=0 failed=0 summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir/ctest.log" | tail -n 1 || true)
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=${BASH_REMATCH[1]}
    total=${BASH_REMATCH[2]}
  else
    ok=0
  fi
  passed_total=$((passed_total + total - failed))
  failed_total=$((failed_total + failed))
  ((ok)) || failed_stages+=("$name")
  report+=("$(printf '%-6s %-4s %4d passed, %3d failed   build %4ds, all %4ds' "$name" \
    "$( ((ok)) && echo ok || echo FAIL)" $((total - failed)) "$failed" "$build_seconds" $((SECONDS - stage_start)))")
}

# The lint stage: every tracked C++ source formatted as .clang-format says, and every tracked
# shell script clean under shellcheck. Each of the two checks counts as one test.
run_lint_stage() {
  local dir=$build_root/lint stage_start=$SECONDS ok=1 ran=0 found=0
  mkdir -p "$dir"
  echo
  echo "==> lint: clang-format and shellcheck"
  local sources scripts
  mapfile -t sources < <(git -C "$repo" ls-files '*.cpp' '*.h' '*.c')
  mapfile -t scripts < <(git -C "$repo" ls-files '*.sh')
  ran=$((ran + 1))
  if ! (cd "$repo" && clang-format --dry-run --Werror "${sources[@]}") >"$dir/clang-format.log" 2>&1; then
    show_failure "$dir/clang-format.log"
    echo "==> lint: these files differ from clang-format's layout (clang-format -i FILE):"
    grep -oE '^[^:]+:[0-9]+:[0-9]+: (error|warning)' "$dir/clang-format.log" | cut -d: -f1 | sort -u || true
    found=$((found + 1))
    ok=0
  fi
  ran=$((ran + 1))
  if ! (cd "$repo" && shellcheck "${scripts[@]}") >"$dir/shellcheck.log" 2>&1; then
    show_failure "$dir/shellcheck.log"
    echo "==> lint: shellcheck found something"
    found=$((found + 1))
    ok=0
  fi
  passed_total=$((passed_total + ran - found))
  failed_total=$((failed_total + found))
  ((ok)) || failed_stages+=(lint)
  report+=("$(printf '%-6s %-4s %4d passed, %3d failed   all %4ds' lint \
    "$( ((ok)) && echo ok || echo FAIL)" $((ran - found)) "$found" $((SECONDS - stage_start)))")
}

# The fuzz stage: a clang build of the fuzz targets, each run for a bounded time from a copy of
# its checked-in corpus. A finding (crash, leak, timeout) fails the stage; its input is kept in
# the build folder's artifacts/ for a regression test.
run_fuzz_stage() {
  local dir=$build_root/fuzz stage_start=$SECONDS ok=1 seconds=${RZ_FUZZ_SECONDS:-60} ran=0 found=0
  mkdir -p "$dir"
  echo
  echo "==> fuzz: configure and build in $dir"
  if ! CC=clang CXX=clang++ cmake -S "$repo" -B "$dir" "${generator[@]}" -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRZ_SANITIZE=address,undefined -DRZ_BUILD_FUZZ=ON -DRZ_BUILD_TESTS=OFF >"$dir/configure.log" 2>&1 ||
    ! cmake --build "$dir" -j "$jobs" --target wire_fuzz exports_fuzz >"$dir/build.log" 2>&1; then
    show_failure "$dir/build.log"
    echo "==> fuzz: build FAILED"
    failed_stages+=(fuzz)
    report+=("$(printf '%-6s build failed                 %4ds' fuzz $((SECONDS - stage_start)))")
    return 0
  fi
  local target
  for target in wire_fuzz exports_fuzz; do
    echo "==> fuzz: $target for ${seconds}s"
    rm -rf "$dir/corpus/$target" "$dir/artifacts/$target"
    mkdir -p "$dir/corpus/$target" "$dir/artifacts/$target"
    cp -r "$repo/fuzz/corpus/$target/." "$dir/corpus/$target/"
    ran=$((ran + 1))
    if ! (cd "$dir" && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "bin/$target" -max_total_time="$seconds" \
      -timeout=30 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target/" "$dir/corpus/$target") \
      >"$dir/$target.log" 2>&1; then
      show_failure "$dir/$target.log"
      echo "==> fuzz: $target found something; its input is in $dir/artifacts/$target"
      found=$((found + 1))
      ok=0
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE' "$dir/$target.log" | tail -n 1 || true
  done
  passed_total=$((passed_total + ran - found))
  failed_total=$((failed_total + found))
  ((ok)) || failed_stages+=(fuzz)
  report+=("$(printf '%-6s %-4s %4d passed, %3d failed   %ds each, all %4ds' fuzz \
    "$( ((ok)) && echo ok || echo FAIL)" $((ran - found)) "$found" "$seconds" $((SECONDS - stage_start)))")
}

for stage in "${stages[@]}"; do
  case $stage in
  lint)
    run_lint_stage
    ;;
  linux)
    run_stage linux "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ;;
  asan)
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_stage asan "" -DCMAKE_BUILD_TYPE=Debug -DRZ_SANITIZE=address,undefined
    ;;
  tsan)
    # The suites that run threads (rz_add_test_suite THREADED): the exchange's connect worker,
    # the sender's progress thread, the receiver, the log written from two threads.
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      run_stage tsan "-L threads" -DCMAKE_BUILD_TYPE=Debug -DRZ_SANITIZE=thread
    ;;
  win)
    # A Wine prefix of this build tree, made once per run, and one wineserver for all tests.
    export WINEPREFIX=$build_root/win/wineprefix WINEDEBUG=-all
    mkdir -p "$WINEPREFIX"
    stop_wine
    trap stop_wine EXIT
    wineserver -p >/dev/null 2>&1 || true
    # No Mono or Gecko install prompt: the tests need neither.
    WINEDLLOVERRIDES='mscoree=;mshtml=' timeout 300 wineboot -i </dev/null >/dev/null 2>&1 ||
      echo "==> win: wineboot -i did not finish cleanly; the tests will tell"
    run_stage win "" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw64.cmake" -DRZ_WINEPREFIX="$WINEPREFIX"
    # hostsim.exe with the DLLs in an add-in folder of their own, against the linux stage's receiver.
    echo "==> win: hostsim.exe under Wine against a Linux receiver"
    if [[ -x $build_root/linux/bin/receiver ]] &&
      timeout 600 bash "$repo/tools/hostsim/wine_test.sh" "$build_root/linux" "$build_root/win"; then
      passed_total=$((passed_total + 1))
      report+=("$(printf '%-6s ok   hostsim.exe under Wine against a Linux receiver' win)")
    else
      echo "==> win: hostsim.exe under Wine FAILED (it needs the linux stage's receiver too)"
      failed_total=$((failed_total + 1))
      failed_stages+=(win-hostsim)
    fi
    ;;
  fuzz)
    run_fuzz_stage
    ;;
  *)
    echo "test.sh: unknown stage '$stage' (lint, linux, asan, tsan, win, fuzz)" >&2
    exit 2
    ;;
  esac
done

echo
echo "==> summary ($(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s, $jobs jobs)"
printf '  %s\n' "${report[@]}"
echo "tests: $passed_total passed, $failed_total failed"
if ((${#failed_stages[@]} > 0)); then
  echo "FAILED: ${failed_stages[*]}"
  exit 1
fi
