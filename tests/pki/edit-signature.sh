#!/bin/bash
# Makes a copy of a signed PE file with an edited signature (see sigtool.py):
#   edit-signature.sh OUT IN merge OTHER       signers of OTHER's signature added after IN's
#   edit-signature.sh OUT IN break-signer N    signer N's signature value broken
#   edit-signature.sh OUT IN break-timestamp   the RFC 3161 token made undecodable
#   edit-signature.sh OUT IN countersign AUTHORITY TIME
#                                              a counter-signature of AUTHORITY for TIME added
#   edit-signature.sh OUT IN copy-timestamp OTHER
#                                              OTHER's time stamp put on signer 0
#   edit-signature.sh OUT IN alter-timestamp-time
#                                              the time stamp's time changed, not signed again
# The last argument is always the PKI folder.
set -euo pipefail
out=$1 in=$2 edit=$3
pki=${!#}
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
countersign)
    python3 "$tool" countersign "$out.in.der" "$pki/$4.der" "$pki/$4.key" "$5" "$out.der" ;;
copy-timestamp)
    osslsigncode extract-signature -in "$4" -out "$out.other.der" >/dev/null
    python3 "$tool" copy-timestamp "$out.in.der" "$out.other.der" "$out.der" ;;
alter-timestamp-time) python3 "$tool" alter-timestamp-time "$out.in.der" "$out.der" ;;
*) echo "edit-signature.sh: unknown edit '$edit'" >&2; exit 2 ;;
esac
python3 "$tool" attach "$in" "$out.der" "$out"
rm -f "$out.in.der" "$out.other.der" "$out.der"
