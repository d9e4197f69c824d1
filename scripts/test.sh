#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. Web-view tests need a
# display: the whole run goes under one Xvfb; the other tests use the offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export QTWEBENGINE_DISABLE_SANDBOX=1
xvfb-run -a -s "-screen 0 1600x1200x24" \
  ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"
