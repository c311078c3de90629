#!/usr/bin/env python3
"""Edits the PKCS #7 signature of a signed test file (DER, as osslsigncode extracts it).

  sigtool.py merge A B OUT              signers and certificates of B appended to those of A
  sigtool.py attach PE SIG OUT          PE file with its signature replaced by SIG
  sigtool.py break-signer SIG N OUT     one byte of signer N's signature value flipped
  sigtool.py break-timestamp SIG OUT    signer 0's RFC 3161 token made undecodable
  sigtool.py retime SIG TSAKEY TIME OUT signing time of signer 0's RFC 3161 token set to TIME
                                        (unix seconds) and the token's signer re-signed
  sigtool.py break-script-signer SCRIPT OUT
                                        the same as break-signer 0 for the "// SIG //" block of
                                        a signed script text

osslsigncode's offline time stamps carry the genuine time only in the token's TSTInfo; the
token signer's signingTime attribute is the wall clock. retime makes both agree.
"""
import base64
import subprocess
import sys
import time

TIMESTAMP_TOKEN_OID = bytes.fromhex("060a2b060104018237030301")
SIGNING_TIME_OID = bytes.fromhex("06092a864886f70d010905")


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


def break_script_signer(text):
    """Signer 0's signature value broken inside the base64 lines of a script's signature block."""
    lines = text.split(b"\r\n")
    block = [i for i, line in enumerate(lines) if line.startswith(SCRIPT_BLOCK)]
    body = block[1:-1]  # between the Begin and End lines
    chunks = [lines[i][len(SCRIPT_BLOCK):] for i in body]
    der = base64.b64decode(b"".join(chunks))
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
    elif argv[1] == "break-script-signer":
        out, data = argv[3], break_script_signer(read(argv[2]))
    elif argv[1] == "retime":
        out, data = argv[5], retime(read(argv[2]), argv[3], int(argv[4]))
    else:
        sys.exit(__doc__)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
