#!/bin/bash
# Installs the test PKI's root in the machine Root store and its issuing CAs in the CA store,
# so that chains of the test signatures end at a trusted root. The second test root stays out.
set -euo pipefail
pki="$ZOD_BUILD_DIR/pki"
[ -f "$pki/.complete" ] || { echo "40-trust-pki: no test PKI in $pki" >&2; exit 1; }

# A store entry is the property record CERT_CERT_PROP_ID (32), count 1, length, then the DER.
entry() {
    local store=$1 der=$2 thumb len
    thumb=$(sha1sum "$der" | cut -c1-40 | tr 'a-f' 'A-F')
    len=$(stat -c %s "$der")
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\%s\\Certificates\\%s]\n' "$store" "$thumb"
    printf '"Blob"=hex:'
    { printf '\x20\x00\x00\x00\x01\x00\x00\x00'
      printf "\\x$(printf %02x $((len & 255)))\\x$(printf %02x $(((len >> 8) & 255)))"
      printf "\\x$(printf %02x $(((len >> 16) & 255)))\\x$(printf %02x $(((len >> 24) & 255)))"
      cat "$der"; } | od -An -v -tx1 | tr -s ' \n' ',' | sed 's/^,//; s/,$//'
    printf '\n\n'
}

reg="$ZOD_BUILD_DIR/trust-pki.reg"
{
    printf 'REGEDIT4\n\n'
    entry Root "$pki/root.der"
    entry CA "$pki/intermediate.der"
} >"$reg"
"$ZOD_WINE" regedit /S "Z:${reg//\//\\}"
