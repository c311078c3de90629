#!/bin/bash
# Makes the test PKI of the signer checks in OUT (a folder in the build tree):
# keys, certificates, signing chains and the thumbprints the test build compiles in.
# Idempotent: an existing, complete PKI is kept. Private keys never leave OUT.
# Usage: make-pki.sh OUT
set -euo pipefail
out=$1
[ -f "$out/.complete" ] && exit 0
rm -rf "$out"
mkdir -p "$out/db"
cd "$out"

cat >ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
dir = .
database = db/index.txt
serial = db/serial
new_certs_dir = db
default_md = sha256
policy = any_policy
unique_subject = no
copy_extensions = none
email_in_dn = no
[any_policy]
commonName = supplied
organizationName = optional
countryName = optional
[req]
distinguished_name = req_dn
prompt = no
[req_dn]
CN = placeholder
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[codesign]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
# A code-signing leaf whose revocation cannot be checked: the one place it names for its CRL is
# never reachable (".invalid" names resolve nowhere).
[revocable]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.invalid/korvel-test.crl
[serverauth]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[timestamping]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

: >db/index.txt
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }

# issue NAME ISSUER SUBJECT EXTENSIONS SERIAL START END DIGEST
issue() {
    local name=$1 issuer=$2 subject=$3 ext=$4 serial=$5 start=$6 end=$7 md=$8
    key "$name"
    openssl req -new -config ca.cnf -key "$name.key" -subj "$subject" -out "$name.csr"
    echo "$serial" >db/serial
    if [ "$issuer" = self ]; then
        openssl ca -config ca.cnf -batch -notext -selfsign -keyfile "$name.key" -in "$name.csr" \
            -out "$name.pem" -extensions "$ext" -startdate "$start" -enddate "$end" -md "$md" 2>/dev/null
    else
        openssl ca -config ca.cnf -batch -notext -cert "$issuer.pem" -keyfile "$issuer.key" -in "$name.csr" \
            -out "$name.pem" -extensions "$ext" -startdate "$start" -enddate "$end" -md "$md" 2>/dev/null
    fi
    openssl x509 -in "$name.pem" -outform DER -out "$name.der"
    rm -f "$name.csr"
}

# The CAs predate every time stamp the tests make (2020).
issue root self "/O=Korvel Test/CN=Korvel Test Root" root 1001 20190101000000Z 20491231235959Z sha256
issue otherroot self "/O=Korvel Test/CN=Korvel Other Test Root" root 1002 20190101000000Z 20491231235959Z sha256
issue intermediate root "/O=Korvel Test/CN=Korvel Test Code Signing CA" intermediate 1003 \
    20190101000000Z 20491231235959Z sha256
# An intermediate that is installed nowhere and shipped in no signature: its leaves' chains stop short.
issue orphanca root "/O=Korvel Test/CN=Korvel Orphan CA" intermediate 1004 20190101000000Z 20491231235959Z sha256
issue tsa root "/O=Korvel Test/CN=Korvel Test Time Stamping" timestamping 1005 \
    20190101000000Z 20491231235959Z sha256
# A time-stamping authority under the root that is not installed.
issue tsaother otherroot "/O=Korvel Test/CN=Korvel Other Time Stamping" timestamping 1006 \
    20190101000000Z 20491231235959Z sha256

# Leaves are signed with SHA-1: only then does the platform's file check judge their chain.
issue trusted intermediate "/O=Korvel, Inc./CN=Korvel, Inc." codesign 7A3C11D0E5 \
    20190101000000Z 20491231235959Z sha1
issue unlisted intermediate "/O=Ozmir Labs/CN=Ozmir Test Signer" codesign 5B01 \
    20190101000000Z 20491231235959Z sha1
issue serverauth intermediate "/O=Korvel, Inc./CN=Korvel, Inc." serverauth 5B02 \
    20190101000000Z 20491231235959Z sha1
issue revocable intermediate "/O=Korvel, Inc./CN=Korvel, Inc." revocable 5B09 \
    20190101000000Z 20491231235959Z sha1
issue otherleaf otherroot "/O=Korvel, Inc./CN=Korvel, Inc." codesign 5B03 \
    20190101000000Z 20491231235959Z sha1
issue orphan orphanca "/O=Korvel, Inc./CN=Korvel, Inc." codesign 5B04 20190101000000Z 20491231235959Z sha1
issue listsigner intermediate "/O=Korvel Test/CN=Korvel Trust List Signer" codesign 5B05 \
    20190101000000Z 20491231235959Z sha1
issue listsigner2 intermediate "/O=Korvel Test/CN=Korvel Trust List Signer" codesign 5B06 \
    20190101000000Z 20491231235959Z sha1
# Expired long ago; valid through the 2020 time stamp. SHA-256 on purpose: the platform's file
# check judges a SHA-1 leaf at the current time only and would hide the time stamp's effect.
issue expired intermediate "/O=Korvel, Inc./CN=Korvel, Inc." codesign 5B07 \
    20190601000000Z 20201231235959Z sha256
# The same validity signed with SHA-1: the platform's file check then reports CERT_E_EXPIRED.
issue expired1 intermediate "/O=Korvel, Inc./CN=Korvel, Inc." codesign 5B08 \
    20190601000000Z 20201231235959Z sha1

# Signing chains: leaf then its CA (the orphan's chain holds the leaf alone, so it stops short).
for leaf in trusted unlisted serverauth revocable listsigner listsigner2 expired expired1; do
    cat "$leaf.pem" intermediate.pem >"$leaf-chain.pem"
done
cat otherleaf.pem otherroot.pem >otherleaf-chain.pem
cat orphan.pem >orphan-chain.pem
cat tsa.pem root.pem >tsa-chain.pem
cat tsaother.pem otherroot.pem >tsaother-chain.pem

thumb() { openssl x509 -in "$1.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f'; }
for c in root otherroot intermediate tsa listsigner listsigner2; do
    thumb "$c" >"$c.sha1"
done
touch .complete
