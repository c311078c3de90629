#!/bin/bash
# Signs a script text: sign-script.sh IN OUT osslsigncode-args...
# osslsigncode signs it as a PowerShell script; every line of the "# SIG #" block it appends
# is then rewritten as a "// SIG // " line, the block form of the other script languages.
set -euo pipefail
in=$1 out=$2
shift 2
tmp="$out.ps1"
rm -f "$tmp" "$tmp.signed"
cp "$in" "$tmp"
osslsigncode sign "$@" -in "$tmp" -out "$tmp.signed" >/dev/null
sed -E '/^# SIG # Begin signature block/,$ { s/^# SIG # /\/\/ SIG \/\/ /; t; s/^# /\/\/ SIG \/\/ / }' \
    "$tmp.signed" >"$out"
rm -f "$tmp" "$tmp.signed"
