#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed time on
# a scratch copy of its seed corpus. Fails when any target finds a crash,
# a leak, a timeout or a broken invariant (the input is kept in
# <build-dir>/fuzz-artifacts/). Prints the executions per target.
#
#   tests/fuzz/run_fuzzers.sh <build-dir> <seconds-per-target>
#
# Needs clang with its sanitizer and fuzzer runtimes (Debian: clang,
# libclang-rt-14-dev).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <build-dir> <seconds-per-target>" >&2
  exit 2
fi
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
seconds="$2"
targets=(unbundle config bundle number dial wwiv5 binkp)

cc=clang
cxx=clang++
if ! command -v "$cxx" >/dev/null && command -v clang++-14 >/dev/null; then
  cc=clang-14
  cxx=clang++-14
fi
command -v "$cxx" >/dev/null || { echo "run_fuzzers: no clang++ (apt-get install clang libclang-rt-14-dev)" >&2; exit 2; }

CC="$cc" CXX="$cxx" cmake -S "$src" -B "$build" -DKELP_FUZZ=ON -DKELP_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build="$(cd "$build" && pwd)"
if ! cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]/%/_fuzz}" \
    >"$build/fuzz-build.log" 2>&1; then
  tail -n 60 "$build/fuzz-build.log"
  echo "run_fuzzers: build failed (log $build/fuzz-build.log)" >&2
  exit 1
fi
artifacts="$build/fuzz-artifacts"
logs="$build/fuzz-logs"
mkdir -p "$artifacts" "$logs"

passed=0
failed=0
summary=()
for t in "${targets[@]}"; do
  seeds="$src/tests/fuzz/corpus/$t"
  work="$build/fuzz-corpus/$t"
  rm -rf "$work"
  mkdir -p "$work"
  cp "$seeds"/* "$work"/
  log="$logs/$t.log"
  echo "== ${t}_fuzz: ${seconds}s"
  status=0
  # New inputs go to the first directory only; the seeds stay as they are.
  "$build/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "$work" "$seeds" >"$log" 2>&1 || status=$?
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)"
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    summary+=("${t}_fuzz: ${execs:-?} executions, no findings")
  else
    failed=$((failed + 1))
    summary+=("${t}_fuzz: ${execs:-?} executions, FAILED (exit $status; log $log)")
    tail -n 40 "$log"
    ls -1 "$artifacts/$t-"* 2>/dev/null | sed 's/^/  kept: /' || true
  fi
done

for line in "${summary[@]}"; do echo "$line"; done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
