#!/bin/bash
# Signs a PE file or cabinet with osslsigncode: sign.sh TSAKEY TIMESTAMP IN OUT osslsigncode-args...
# With a time stamp the token's signing time is set to the time stamp's own time (see sigtool.py).
set -euo pipefail
tsakey=$1 timestamp=$2 in=$3 out=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
rm -f "$out" "$out.tmp" "$out.der"
osslsigncode sign "$@" -in "$in" -out "$out.tmp" >/dev/null
if [ -n "$timestamp" ]; then
    osslsigncode extract-signature -in "$out.tmp" -out "$out.der" >/dev/null
    python3 "$here/sigtool.py" retime "$out.der" "$tsakey" "$timestamp" "$out.der"
    python3 "$here/sigtool.py" attach "$out.tmp" "$out.der" "$out.tmp"
    rm -f "$out.der"
fi
mv "$out.tmp" "$out"
