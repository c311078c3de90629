#!/bin/bash
# Makes a copy of a signed PE file with an edited signature (see sigtool.py):
#   edit-signature.sh OUT IN merge OTHER       signers of OTHER's signature added after IN's
#   edit-signature.sh OUT IN break-signer N    signer N's signature value broken
#   edit-signature.sh OUT IN break-timestamp   the RFC 3161 token made undecodable
set -euo pipefail
out=$1 in=$2 edit=$3
here=$(cd "$(dirname "$0")" && pwd)
tool="$here/sigtool.py"
rm -f "$out" "$out.in.der" "$out.other.der" "$out.der"
osslsigncode extract-signature -in "$in" -out "$out.in.der" >/dev/null
case $edit in
merge)
    osslsigncode extract-signature -in "$4" -out "$out.other.der" >/dev/null
    python3 "$tool" merge "$out.in.der" "$out.other.der" "$out.der" ;;
break-signer) python3 "$tool" break-signer "$out.in.der" "$4" "$out.der" ;;
break-timestamp) python3 "$tool" break-timestamp "$out.in.der" "$out.der" ;;
*) echo "edit-signature.sh: unknown edit '$edit'" >&2; exit 2 ;;
esac
python3 "$tool" attach "$in" "$out.der" "$out"
rm -f "$out.in.der" "$out.other.der" "$out.der"
