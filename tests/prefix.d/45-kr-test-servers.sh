#!/bin/bash
# Registers the in-process COM servers of the creation tests: server A from its signed copy,
# server B unsigned (registration rewrites the same keys, so running it again is harmless).
set -euo pipefail
dir="$ZOD_BUILD_DIR/tests/fakes/krserver"
for dll in "$dir/signed/KrTestServerA.dll" "$dir/KrTestServerB.dll"; do
    [ -f "$dll" ] || { echo "45-kr-test-servers: $dll not built" >&2; exit 1; }
    "$ZOD_WINE" regsvr32 /s "$dll"
done
