#!/bin/bash
# Registers the stand-in of the suite's component-version object.
set -euo pipefail
dll="$ZOD_BUILD_DIR/tests/fakes/compversion/KrComponentVersion.dll"
[ -f "$dll" ] || { echo "47-component-version: $dll not built" >&2; exit 1; }
"$ZOD_WINE" regsvr32 /s "$dll"
