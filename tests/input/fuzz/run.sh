#!/usr/bin/env bash
# Builds the fuzz targets (with clang's libFuzzer when clang++ is there, otherwise with g++ and the
# random-mutation driver, both under AddressSanitizer and UBSan), runs each for the given number
# of seconds (60 by default) and copies every crashing, hanging or memory-exhausting input into
# tests/input/fixtures/fuzz/<target>/, where the unit tests replay it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
seconds="${1:-60}"
build="${VANTREL_FUZZ_BUILD_DIR:-$here/build-fuzz}"
if command -v clang++ >/dev/null 2>&1; then cc=clang; cxx=clang++; else cc=gcc; cxx=g++; fi
cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${VANTREL_JOBS:-3}" --target fuzz
work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$work"
"$build/tests/input/fuzz_seeds" "$work/seeds"
status=0
for target in ply obj; do
  exe="$build/tests/input/fuzz_$target"
  [ -x "$exe" ] || continue
  fixtures="$here/tests/input/fixtures/fuzz/$target"
  mkdir -p "$work/corpus-$target" "$work/artifacts-$target" "$fixtures"
  echo "fuzzing $target for $seconds s"
  "$exe" -max_total_time="$seconds" -artifact_prefix="$work/artifacts-$target/" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 "$work/corpus-$target" "$work/seeds/$target" "$fixtures" 2>"$work/$target.log" || status=1
  tail -n 15 "$work/$target.log"
  for f in "$work/artifacts-$target"/*; do
    [ -f "$f" ] || continue
    cp "$f" "$fixtures/"
    echo "new regression fixture: $fixtures/$(basename "$f")"
  done
done
exit $status
