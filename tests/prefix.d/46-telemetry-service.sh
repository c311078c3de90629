#!/bin/bash
# Registers the telemetry service stand-ins: the signed copies and the unsigned build.
set -euo pipefail
dir="$ZOD_BUILD_DIR/tests/fakes/telemetry"
for dll in "$dir/signed/ZodTelemetryService.dll" "$dir/signed/ZodTelemetryRefusing.dll" \
           "$dir/signed/ZodTelemetryHesitant.dll" "$dir/ZodTelemetryUnsigned.dll"; do
    [ -f "$dll" ] || { echo "46-telemetry-service: $dll not built" >&2; exit 1; }
    "$ZOD_WINE" regsvr32 /s "$dll"
done
