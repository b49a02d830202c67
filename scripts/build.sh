#!/usr/bin/env bash
# Installs what is missing, configures and builds into build/ (or $VANTREL_BUILD_DIR) what the
# conversion needs: the vantrel program. VANTREL_TARGETS names other targets ("all": everything,
# the test programs too). Arguments go to cmake's configure step.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$here/build}"
jobs="${VANTREL_JOBS:-$(nproc)}"
read -r -a targets <<<"${VANTREL_TARGETS:-vantrel}"
"$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
