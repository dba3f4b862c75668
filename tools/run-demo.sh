#!/usr/bin/env bash
# Starts the host simulator on the demo device.
set -euo pipefail
build=${1:-build}
if [ -x "$build/tools/sensorctl" ]; then
  if [ -t 0 ]; then
    exec "$build/tools/sensorctl"
  fi
  exec "$build/tools/sensorctl" --tour
fi
exec "$build/tools/sensor_keys"
