#!/usr/bin/env bash
# scripts/bench window: the window benchmark (bench/window.cpp) on an X
# server of its own, so that a desktop or a window manager on the machine
# takes no part.
set -euo pipefail
build=${VELMORA_BUILD_DIR:?run through scripts/bench window}
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" \
  "$build/bench_window" "$build/velmora-launcher" "$build/e2e/velmora-launcher" "$build/bench_bare_window"
