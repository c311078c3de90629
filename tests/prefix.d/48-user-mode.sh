#!/bin/bash
# Registers the user-mode object's stand-in.
set -euo pipefail
dll="$ZOD_BUILD_DIR/tests/fakes/usermode/UserMode.dll"
[ -f "$dll" ] || { echo "48-user-mode: $dll not built" >&2; exit 1; }
"$ZOD_WINE" regsvr32 /s "$dll"
