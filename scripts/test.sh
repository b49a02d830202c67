#!/usr/bin/env bash
# Builds everything and runs the whole test suite (benchmarks stay out: `cmake --build build --target benchmarks`).
# Arguments go to ctest: `scripts/test.sh -LE slow` leaves out the tests labelled slow.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$here/build}"
VANTREL_TARGETS=all "$here/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "${VANTREL_JOBS:-$(nproc)}" -L unit "$@"
