#!/bin/bash
# Registers the test subject interface package for signed script files (the trust list).
set -euo pipefail
dll="$ZOD_BUILD_DIR/tests/fakes/jssip/jssip.dll"
[ -f "$dll" ] || { echo "41-trust-jssip: $dll is not built" >&2; exit 1; }
"$ZOD_WINE" regsvr32 /s "Z:${dll//\//\\}"
