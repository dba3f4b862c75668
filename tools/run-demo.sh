#!/usr/bin/env bash
# Starts the host simulator on the demo device: the prompt on a terminal,
# otherwise the short tour, on a throw-away copy (its flush keeps nothing).
set -euo pipefail
build=${1:-build}
ctl="$build/tools/sensorctl"
if [ ! -x "$ctl" ]; then
    echo "run-demo: $ctl is not built (configure with -DSENSOR_BUILD_TOOLS=ON)" >&2
    exit 1
fi
if [ -t 0 ]; then
    exec "$ctl"
fi
exec "$ctl" --scratch --tour
