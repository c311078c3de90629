#!/usr/bin/env python3
"""Edits the PKCS #7 signature of a signed test file (DER, as osslsigncode extracts it).

  sigtool.py merge A B OUT              signers and certificates of B appended to those of A
  sigtool.py attach PE SIG OUT          PE file with its signature replaced by SIG
  sigtool.py break-signer SIG N OUT     one byte of signer N's signature value flipped
  sigtool.py break-timestamp SIG OUT    signer 0's RFC 3161 token made undecodable
  sigtool.py retime SIG TSAKEY TIME OUT signing time of signer 0's RFC 3161 token set to TIME
                                        (unix seconds) and the token's signer re-signed
  sigtool.py countersign SIG CERT KEY TIME OUT
                                        an Authenticode counter-signature of signer 0 by the
                                        authority's certificate (DER) and key for TIME added
  sigtool.py copy-timestamp SIG DONOR OUT
                                        signer 0's time stamp replaced by the donor's, with the
                                        donor's certificates
  sigtool.py alter-timestamp-time SIG OUT
                                        the signing time inside signer 0's time stamp moved a
                                        month on, without signing it again
  sigtool.py break-script-signer SCRIPT OUT
                                        the same as break-signer 0 for the "// SIG //" block of
                                        a signed script text
  sigtool.py merge-script A B OUT       the same as merge for two signed script texts of one
                                        text: A's block with B's signers added after A's

osslsigncode's offline time stamps carry the genuine time only in the token's TSTInfo; the
token signer's signingTime attribute is the wall clock. retime makes both agree.
"""
import base64
import hashlib
import subprocess
import sys
import time

TIMESTAMP_TOKEN_OID = bytes.fromhex("060a2b060104018237030301")
SIGNING_TIME_OID = bytes.fromhex("06092a864886f70d010905")
MESSAGE_DIGEST_OID = bytes.fromhex("06092a864886f70d010904")
COUNTER_SIGNATURE_OID = bytes.fromhex("06092a864886f70d010906")
SHA256_ALGORITHM = bytes.fromhex("300d06096086480165030402010500")
RSA_ALGORITHM = bytes.fromhex("300d06092a864886f70d0101010500")


def header(buf, off):
    """(tag, header length, content length) of the element at off."""
    tag = buf[off]
    first = buf[off + 1]
    if first < 0x80:
        return tag, 2, first
    n = first & 0x7F
    return tag, 2 + n, int.from_bytes(buf[off + 2:off + 2 + n], "big")


def children(buf, off):
    """Offsets of the elements inside the constructed element at off."""
    _, hl, ln = header(buf, off)
    pos, end, out = off + hl, off + hl + ln, []
    while pos < end:
        out.append(pos)
        _, chl, cln = header(buf, pos)
        pos += chl + cln
    return out


def whole(buf, off):
    _, hl, ln = header(buf, off)
    return bytes(buf[off:off + hl + ln])


def encode(tag, content):
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    size = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + content


def signed_data(buf):
    """Offset of SignedData inside ContentInfo { oid, [0] { SignedData } }."""
    explicit = children(buf, 0)[1]
    return children(buf, explicit)[0]


def parts(buf):
    """SignedData pieces: version, digest algorithms, content, certificates, signer infos."""
    items = children(buf, signed_data(buf))
    out = {"version": items[0], "digests": items[1], "content": items[2], "signers": items[-1]}
    for i in items[3:-1]:
        if buf[i] == 0xA0:
            out["certs"] = i
    return out


def signer_offsets(buf):
    return children(buf, parts(buf)["signers"])


def signature_value(buf, signer):
    """Offset of a SignerInfo's encryptedDigest (the OCTET STRING after the algorithms)."""
    for c in children(buf, signer):
        if buf[c] == 0x04:
            return c
    raise ValueError("signer has no signature value")


def merge(a, b):
    pa, pb = parts(a), parts(b)
    certs = [whole(a, c) for c in children(a, pa["certs"])]
    for c in children(b, pb["certs"]):
        if whole(b, c) not in certs:
            certs.append(whole(b, c))
    signers = [whole(a, s) for s in signer_offsets(a)] + [whole(b, s) for s in signer_offsets(b)]
    body = (whole(a, pa["version"]) + whole(a, pa["digests"]) + whole(a, pa["content"]) +
            encode(0xA0, b"".join(certs)) + encode(0x31, b"".join(signers)))
    oid = whole(a, children(a, 0)[0])
    return encode(0x30, oid + encode(0xA0, encode(0x30, body)))


def rebuild(buf, certs, signers):
    """The signature with these certificates and signer infos (DER each)."""
    p = parts(buf)
    body = (whole(buf, p["version"]) + whole(buf, p["digests"]) + whole(buf, p["content"]) +
            encode(0xA0, b"".join(certs)) + encode(0x31, b"".join(signers)))
    oid = whole(buf, children(buf, 0)[0])
    return encode(0x30, oid + encode(0xA0, encode(0x30, body)))


def certificates(buf):
    return [whole(buf, c) for c in children(buf, parts(buf)["certs"])]


def unsigned_attributes(buf, signer):
    """The SET OF contents of a SignerInfo's unauthenticated attributes ([1]), empty when none."""
    for c in children(buf, signer):
        if buf[c] == 0xA1:
            _, hl, ln = header(buf, c)
            return bytes(buf[c + hl:c + hl + ln])
    return b""


def with_unsigned_attributes(buf, signer, attributes):
    """The SignerInfo at signer (DER) with its unauthenticated attributes replaced."""
    kept = b"".join(whole(buf, c) for c in children(buf, signer) if buf[c] != 0xA1)
    return encode(0x30, kept + encode(0xA1, attributes))


def sign_attributes(key, attributes):
    """RSA SHA-256 signature over attributes encoded as a DER SET OF (sorted)."""
    content = b"".join(sorted(attributes))
    sig = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=encode(0x31, content),
                         capture_output=True, check=True).stdout
    return content, sig


def countersign(buf, cert, key, when):
    """Signer 0 counter-signed (PKCS #9) by the certificate's key over its signature value."""
    signer = signer_offsets(buf)[0]
    value = signature_value(buf, signer)
    _, hl, ln = header(buf, value)
    digest = hashlib.sha256(bytes(buf[value + hl:value + hl + ln])).digest()
    tbs = children(cert, 0)[0]
    fields = children(cert, tbs)
    if cert[fields[0]] == 0xA0:  # explicit version
        fields = fields[1:]
    issuer_serial = encode(0x30, whole(cert, fields[2]) + whole(cert, fields[0]))
    stamp = time.strftime("%y%m%d%H%M%SZ", time.gmtime(when)).encode()
    content, sig = sign_attributes(key, [
        encode(0x30, SIGNING_TIME_OID + encode(0x31, encode(0x17, stamp))),
        encode(0x30, MESSAGE_DIGEST_OID + encode(0x31, encode(0x04, digest))),
    ])
    counter = encode(0x30, bytes([2, 1, 1]) + issuer_serial + SHA256_ALGORITHM + encode(0xA0, content) +
                     RSA_ALGORITHM + encode(0x04, sig))
    attribute = encode(0x30, COUNTER_SIGNATURE_OID + encode(0x31, counter))
    signers = [whole(buf, s) for s in signer_offsets(buf)]
    signers[0] = with_unsigned_attributes(buf, signer, unsigned_attributes(buf, signer) + attribute)
    certs = certificates(buf)
    if cert not in certs:
        certs.append(cert)
    return rebuild(buf, certs, signers)


def copy_timestamp(buf, donor):
    """Signer 0's unauthenticated attributes taken from the donor's signer 0."""
    signers = [whole(buf, s) for s in signer_offsets(buf)]
    signers[0] = with_unsigned_attributes(buf, signer_offsets(buf)[0],
                                          unsigned_attributes(donor, signer_offsets(donor)[0]))
    certs = certificates(buf)
    for c in certificates(donor):
        if c not in certs:
            certs.append(c)
    return rebuild(buf, certs, signers)


def signing_time_values(buf, signer):
    """Offsets of the UTCTime values of signingTime attributes among a SignerInfo's authenticated
    attributes."""
    out = []
    for auth in [c for c in children(buf, signer) if buf[c] == 0xA0]:
        for attr in children(buf, auth):
            oid, values = children(buf, attr)
            if whole(buf, oid) == SIGNING_TIME_OID:
                out.extend(v for v in children(buf, values) if buf[v] == 0x17)
    return out


def alter_timestamp_time(buf):
    """The month of the signing time inside signer 0's counter-signature or token, moved on."""
    buf = bytearray(buf)
    signer = signer_offsets(buf)[0]
    unauth = [c for c in children(buf, signer) if buf[c] == 0xA1][0]
    changed = 0
    for attr in children(buf, unauth):
        oid, values = children(buf, attr)
        for value in children(buf, values):
            if whole(buf, oid) == COUNTER_SIGNATURE_OID:
                stamp_signer = value
            elif whole(buf, oid) == TIMESTAMP_TOKEN_OID:
                token_sd = children(buf, children(buf, value)[1])[0]
                stamp_signer = children(buf, children(buf, token_sd)[-1])[0]
            else:
                continue
            for utc in signing_time_values(buf, stamp_signer):
                _, hl, _ = header(buf, utc)
                month = buf[utc + hl + 3]  # second digit of MM
                buf[utc + hl + 3] = month + 1 if month < ord("9") else ord("0")
                changed += 1
    if not changed:
        raise ValueError("no time stamp with a signing time")
    return bytes(buf)


def break_signer(buf, index):
    buf = bytearray(buf)
    value = signature_value(buf, signer_offsets(buf)[index])
    _, hl, ln = header(buf, value)
    buf[value + hl + ln // 2] ^= 0x01
    return bytes(buf)


def timestamp_token(buf):
    """Offset of the RFC 3161 token (a ContentInfo) among signer 0's unsigned attributes."""
    signer = signer_offsets(buf)[0]
    for unauth in [c for c in children(buf, signer) if buf[c] == 0xA1]:
        for attr in children(buf, unauth):
            oid, values = children(buf, attr)
            if whole(buf, oid) == TIMESTAMP_TOKEN_OID:
                return children(buf, values)[0]
    raise ValueError("no RFC 3161 time stamp")


def break_timestamp(buf):
    """The token's outer SEQUENCE tagged as a SET: it no longer decodes as a message."""
    buf = bytearray(buf)
    buf[timestamp_token(buf)] = 0x31
    return bytes(buf)


def retime(buf, key, when):
    buf = bytearray(buf)
    token = timestamp_token(buf)
    # The token is itself a ContentInfo; find its signer inside the whole buffer.
    explicit = children(buf, token)[1]
    token_sd = children(buf, explicit)[0]
    token_signer = children(buf, children(buf, token_sd)[-1])[0]
    auth = [c for c in children(buf, token_signer) if buf[c] == 0xA0][0]
    stamp = time.strftime("%y%m%d%H%M%SZ", time.gmtime(when)).encode()
    for attr in children(buf, auth):
        oid, values = children(buf, attr)
        if whole(buf, oid) == SIGNING_TIME_OID:
            utc = children(buf, values)[0]
            _, hl, ln = header(buf, utc)
            if ln != len(stamp):
                raise ValueError("signing time is not a UTCTime")
            buf[utc + hl:utc + hl + ln] = stamp
    # The signature covers the attributes encoded as a SET.
    signed = b"\x31" + whole(buf, auth)[1:]
    sig = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=signed,
                         capture_output=True, check=True).stdout
    value = signature_value(buf, token_signer)
    _, hl, ln = header(buf, value)
    if ln != len(sig):
        raise ValueError("signature length changed")
    buf[value + hl:value + hl + ln] = sig
    return bytes(buf)


def attach(pe, sig):
    """Replaces the certificate table of a signed PE file (the last thing in it) by SIG."""
    pe = bytearray(pe)
    nt = int.from_bytes(pe[0x3C:0x40], "little")
    magic = int.from_bytes(pe[nt + 24:nt + 26], "little")
    directories = nt + 24 + (112 if magic == 0x20B else 96)
    security = directories + 4 * 8
    offset = int.from_bytes(pe[security:security + 4], "little")
    if offset == 0:
        raise ValueError("PE file is not signed")
    padded = sig + b"\0" * (-len(sig) % 8)
    table = (8 + len(padded)).to_bytes(4, "little") + b"\x00\x02\x02\x00" + padded
    pe = pe[:offset] + table
    pe[security + 4:security + 8] = len(table).to_bytes(4, "little")
    # PE checksum: 16-bit one's complement sum over the file without the checksum field, plus its size.
    field = nt + 24 + 64
    pe[field:field + 4] = b"\0\0\0\0"
    total = 0
    for i in range(0, len(pe) - len(pe) % 2, 2):
        total += pe[i] | pe[i + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    if len(pe) % 2:
        total += pe[-1]
        total = (total & 0xFFFF) + (total >> 16)
    total = ((total & 0xFFFF) + (total >> 16)) + len(pe)
    pe[field:field + 4] = (total & 0xFFFFFFFF).to_bytes(4, "little")
    return bytes(pe)


SCRIPT_BLOCK = b"// SIG // "


def script_block(text):
    """The script's lines, the indices of its signature block's base64 lines (between the Begin
    and End lines) and the signature they hold."""
    lines = text.split(b"\r\n")
    block = [i for i, line in enumerate(lines) if line.startswith(SCRIPT_BLOCK)]
    body = block[1:-1]
    der = base64.b64decode(b"".join(lines[i][len(SCRIPT_BLOCK):] for i in body))
    return lines, body, der


def merge_script(a, b):
    lines, body, der = script_block(a)
    encoded = base64.b64encode(merge(der, script_block(b)[2]))
    width = len(lines[body[0]]) - len(SCRIPT_BLOCK)
    merged = [SCRIPT_BLOCK + encoded[i:i + width] for i in range(0, len(encoded), width)]
    return b"\r\n".join(lines[:body[0]] + merged + lines[body[-1] + 1:])


def break_script_signer(text):
    """Signer 0's signature value broken inside the base64 lines of a script's signature block."""
    lines, body, der = script_block(text)
    chunks = [lines[i][len(SCRIPT_BLOCK):] for i in body]
    encoded = base64.b64encode(break_signer(der, 0))
    pos = 0
    for i, chunk in zip(body, chunks):
        lines[i] = SCRIPT_BLOCK + encoded[pos:pos + len(chunk)]
        pos += len(chunk)
    return b"\r\n".join(lines)


def main(argv):
    read = lambda p: open(p, "rb").read()
    if argv[1] == "merge":
        out, data = argv[4], merge(read(argv[2]), read(argv[3]))
    elif argv[1] == "attach":
        out, data = argv[4], attach(read(argv[2]), read(argv[3]))
    elif argv[1] == "break-signer":
        out, data = argv[4], break_signer(read(argv[2]), int(argv[3]))
    elif argv[1] == "break-timestamp":
        out, data = argv[3], break_timestamp(read(argv[2]))
    elif argv[1] == "countersign":
        out, data = argv[6], countersign(read(argv[2]), read(argv[3]), argv[4], int(argv[5]))
    elif argv[1] == "copy-timestamp":
        out, data = argv[4], copy_timestamp(read(argv[2]), read(argv[3]))
    elif argv[1] == "alter-timestamp-time":
        out, data = argv[3], alter_timestamp_time(read(argv[2]))
    elif argv[1] == "break-script-signer":
        out, data = argv[3], break_script_signer(read(argv[2]))
    elif argv[1] == "merge-script":
        out, data = argv[4], merge_script(read(argv[2]), read(argv[3]))
    elif argv[1] == "retime":
        out, data = argv[5], retime(read(argv[2]), argv[3], int(argv[4]))
    else:
        sys.exit(__doc__)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
