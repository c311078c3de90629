#!/bin/bash
# Registers the parental-control configuration object's stand-in from its signed copy.
set -euo pipefail
dll="$ZOD_BUILD_DIR/tests/fakes/zelconfig/signed/ZelConfigSigned.dll"
[ -f "$dll" ] || { echo "46-zel-config: $dll not built" >&2; exit 1; }
"$ZOD_WINE" regsvr32 /s "$dll"
