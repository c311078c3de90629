#!/usr/bin/env python3
"""Known-answer vectors of the value scrambler, computed independently of the C++ code.

Prints each case as key, rounds, plaintext and scrambled bytes in hex; the
foundation tests embed this output.
"""


def rc4(key):
    s = list(range(256))
    j = 0
    for k in range(256):
        j = (j + s[k] + key[k % len(key)]) & 0xFF
        s[k], s[j] = s[j], s[k]
    i = j = 0
    while True:
        i = (i + 1) & 0xFF
        a = s[i]
        j = (j + a) & 0xFF
        b = s[j]
        s[j], s[i] = a, b
        yield s[(a + b) & 0xFF]


def scramble(key, rounds, data):
    rounds = max(rounds, 1)
    stream = rc4(key)
    feedback = next(stream)
    out = []
    for p in data:
        feedback ^= p
        c = ((next(stream) ^ feedback) + next(stream)) & 0xFF
        for _ in range(rounds - 1):
            c = ((c ^ next(stream)) + next(stream)) & 0xFF
        out.append(c)
    return bytes(out)


CASES = [
    (b"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", 1, b"Hello, scrambler!"),
    (b"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", 5, b"Hello, scrambler!"),
    (b"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", 6, b"Hello, scrambler!"),
    (b"{FFFFFFFF-0000-AAAA-5555-123456789ABC}", 1, bytes(range(32))),
    (b"k", 2, b"\x00\x00\x00\x00\xff\xff"),
]

if __name__ == "__main__":
    for key, rounds, data in CASES:
        print(key.decode(), rounds, data.hex(), scramble(key, rounds, data).hex())
