/*
 * Computes MD5 digests. Md5Init sets the chaining state. Md5Update buffers input and runs
 * Md5Transform on each full 64-byte block. Md5Final pads the message, appends its bit length,
 * writes the four state words out as the digest and wipes the context. Md5Digest runs the three
 * over one buffer, and VerifyMd5Digest compares that result with a given tag. A context must be
 * initialised before its first update and initialised again after Md5Final.
 */
#include "foundation/Md5.h"

#include <bit>
#include <cstring>

namespace Vantic
{

namespace
{

static_assert(std::endian::native == std::endian::little, "MD5 words are read as little-endian memory");

inline uint32_t Rotl(uint32_t x, int n)
{
    // n is always one of the shift amounts used below, 4 to 23. It is never 0 or 32, so both
    // shifts stay under the word width.
    return (x << n) | (x >> (32 - n));
}

// The four round functions of RFC 1321, F and G in their equivalent forms with one operation less.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z)
{
    return z ^ (x & (y ^ z));
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z)
{
    return y ^ (z & (x ^ y));
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z)
{
    return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z)
{
    return y ^ (x | ~z);
}

template <uint32_t (*Round)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, int shift, uint32_t constant)
{
    // One step adds the round function of b, c and d, the message word and the constant to a,
    // rotates the sum, then adds b. Callers rotate which variable plays a.
    a = b + Rotl(a + Round(b, c, d) + word + constant, shift);
}

} // namespace

void Md5Init(Md5Context* context)
{
    context->bitCount = 0;
    // These are the four initial chaining values fixed by RFC 1321.
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

// Written out step by step as in RFC 1321: every shift and constant is an immediate.
void Md5Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    // memcpy avoids alignment and aliasing trouble. The static_assert above guarantees that the
    // bytes land as little-endian words.
    std::memcpy(x, block, sizeof(x));
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    Step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
    Step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    Step<F>(c, d, a, b, x[2], 17, 0x242070db);
    Step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    Step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
    Step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
    Step<F>(c, d, a, b, x[6], 17, 0xa8304613);
    Step<F>(b, c, d, a, x[7], 22, 0xfd469501);
    Step<F>(a, b, c, d, x[8], 7, 0x698098d8);
    Step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    Step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
    Step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
    Step<F>(a, b, c, d, x[12], 7, 0x6b901122);
    Step<F>(d, a, b, c, x[13], 12, 0xfd987193);
    Step<F>(c, d, a, b, x[14], 17, 0xa679438e);
    Step<F>(b, c, d, a, x[15], 22, 0x49b40821);

    Step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
    Step<G>(d, a, b, c, x[6], 9, 0xc040b340);
    Step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
    Step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    Step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
    Step<G>(d, a, b, c, x[10], 9, 0x02441453);
    Step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
    Step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    Step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
    Step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
    Step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
    Step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
    Step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
    Step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    Step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
    Step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    Step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
    Step<H>(d, a, b, c, x[8], 11, 0x8771f681);
    Step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
    Step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
    Step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
    Step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    Step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    Step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    Step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
    Step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    Step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
    Step<H>(b, c, d, a, x[6], 23, 0x04881d05);
    Step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
    Step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    Step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    Step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

    Step<I>(a, b, c, d, x[0], 6, 0xf4292244);
    Step<I>(d, a, b, c, x[7], 10, 0x432aff97);
    Step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
    Step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
    Step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
    Step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    Step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
    Step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
    Step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    Step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    Step<I>(c, d, a, b, x[6], 15, 0xa3014314);
    Step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    Step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
    Step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
    Step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    Step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

    // The results are added to the incoming state rather than replacing it, which chains each
    // block onto all earlier ones.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5Update(Md5Context* context, const uint8_t* data, uint32_t length)
{
    if (length == 0)
        return;
    // This is the number of bytes already waiting in the buffer, taken before this chunk is
    // counted.
    size_t buffered = static_cast<size_t>(context->bitCount / 8 % 64);
    // The length is widened before multiplying by 8, so a length near 4 GiB cannot wrap in 32
    // bits.
    context->bitCount += static_cast<uint64_t>(length) * 8;
    size_t used = 0;
    if (buffered > 0)
    {
        const size_t room = 64 - buffered;
        // Too little to finish the block, so the bytes are only appended. For example, 60 buffered
        // plus 3 new leaves 63 buffered.
        if (length < room)
        {
            std::memcpy(context->buffer + buffered, data, length);
            return;
        }
        // The buffered block is completed first. For example, with 60 buffered and 10 new, 4 bytes
        // finish the block and the other 6 go to the buffer's start below.
        std::memcpy(context->buffer + buffered, data, room);
        Md5Transform(context->state, context->buffer);
        used = room;
        buffered = 0;
    }
    // Whole blocks straight from the caller's data.
    for (; length - used >= 64; used += 64)
        Md5Transform(context->state, data + used);
    // Fewer than 64 bytes remain, possibly none. They wait for the next update or for Md5Final.
    std::memcpy(context->buffer, data + used, length - used);
}

void Md5Final(uint8_t digest[16], Md5Context* context)
{
    // 0x80, then zeros up to 56 bytes modulo 64, then the message length in bits.
    static const uint8_t padding[64] = {0x80};
    // The count is taken before padding, because the padding updates raise it.
    const uint64_t bitCount = context->bitCount;
    const uint32_t buffered = static_cast<uint32_t>(bitCount / 8 % 64);
    // Padding brings the buffered bytes to 56 modulo 64. For example, 20 buffered takes 36 bytes,
    // and 60 buffered takes 60 to reach 120. At least one byte is always added, so 0x80 always
    // follows the data.
    Md5Update(context, padding, buffered < 56 ? 56 - buffered : 120 - buffered);
    uint8_t length[8];
    // The length goes out as little-endian bytes. This update completes exactly one block and
    // leaves the buffer empty.
    std::memcpy(length, &bitCount, sizeof(length));
    Md5Update(context, length, sizeof(length));
    std::memcpy(digest, context->state, sizeof(context->state));
    // Zeroing also clears the buffered message bytes. The context needs Md5Init before any reuse.
    std::memset(context, 0, sizeof(*context));
}

int Md5Digest(const uint8_t* data, uint32_t length, uint8_t* out, int outSize)
{
    // Empty input is refused as well. On -1, out is left untouched.
    if (data == nullptr || length == 0 || out == nullptr || outSize != Md5DigestSize)
        return -1;
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, data, length);
    Md5Final(out, &context);
    return 0;
}

int VerifyMd5Digest(const uint8_t* data, uint32_t length, const uint8_t* tag, int tagSize)
{
    if (data == nullptr || tag == nullptr || length == 0 || tagSize != Md5DigestSize)
        return -1;
    uint8_t digest[Md5DigestSize];
    // The checks above meet every condition of Md5Digest, so its result needs no check.
    Md5Digest(data, length, digest, Md5DigestSize);
    // All 16 bytes are compared, and any difference gives -1.
    return std::memcmp(digest, tag, Md5DigestSize) == 0 ? 0 : -1;
}

} // namespace Vantic
