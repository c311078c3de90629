#include "foundation/ValueScrambler.h"

#include "foundation/ScramblerKeys.h"

#include <cstring>
#include <utility>

namespace Vantic
{

const char* const ScramblerKeyTable[3] = {
    VANTIC_SCRAMBLER_KEY_REGISTRY,
    VANTIC_SCRAMBLER_KEY_INI,
    VANTIC_SCRAMBLER_KEY_DEFAULT,
};

static_assert(sizeof(VANTIC_SCRAMBLER_KEY_REGISTRY) == ScramblerKeyLength + 1);
static_assert(sizeof(VANTIC_SCRAMBLER_KEY_INI) == ScramblerKeyLength + 1);
static_assert(sizeof(VANTIC_SCRAMBLER_KEY_DEFAULT) == ScramblerKeyLength + 1);

bool Rc4State::Init(const uint8_t* key, int keyLength)
{
    if (key == nullptr || keyLength < 1)
        return false;
    for (int k = 0; k < 256; ++k)
        S[k] = static_cast<uint8_t>(k);
    uint8_t jj = 0;
    int position = 0;
    for (int k = 0; k < 256; ++k)
    {
        jj = static_cast<uint8_t>(jj + S[k] + key[position]);
        std::swap(S[k], S[jj]);
        if (++position == keyLength)
            position = 0;
    }
    i = 0;
    j = 0;
    keyed = 1;
    return true;
}

uint8_t Rc4State::NextByte()
{
    if (!keyed)
        return 0;
    i = (i + 1) & 0xFF;
    const uint8_t a = S[i];
    j = (j + a) & 0xFF;
    const uint8_t b = S[j];
    S[j] = a;
    S[i] = b;
    return S[static_cast<uint8_t>(a + b)];
}

CValueScrambler::CValueScrambler(const uint8_t* key, int keyLength, int rounds)
    : m_generator(std::make_unique<Rc4State>()), m_rounds(rounds > 1 ? rounds : 1), m_lastRound(m_rounds - 1),
      m_mask(m_inlineMask), m_addend(m_inlineAddend)
{
    if (m_rounds > InlineRounds)
    {
        m_heapMask = std::make_unique<uint8_t[]>(m_rounds);
        m_heapAddend = std::make_unique<uint8_t[]>(m_rounds);
        m_mask = m_heapMask.get();
        m_addend = m_heapAddend.get();
    }
    if (key == nullptr || keyLength < 1)
    {
        key = reinterpret_cast<const uint8_t*>(ScramblerKeyTable[ScramblerKeyDefault]);
        keyLength = ScramblerKeyLength;
    }
    m_generator->Init(key, keyLength);
    // The first keystream byte seeds the feedback and is never used on data.
    m_feedback = m_generator->NextByte();
}

int CValueScrambler::Encrypt(const uint8_t* input, uint8_t* output, uint32_t count)
{
    if (input == nullptr || output == nullptr || count == 0)
        return 0;
    Rc4State& rc4 = *m_generator;
    for (uint32_t n = 0; n < count; ++n)
    {
        m_feedback ^= input[n];
        const uint8_t m = rc4.NextByte();
        const uint8_t a = rc4.NextByte();
        uint8_t c = static_cast<uint8_t>((m ^ m_feedback) + a);
        for (int r = 1; r < m_rounds; ++r)
        {
            const uint8_t mr = rc4.NextByte();
            const uint8_t ar = rc4.NextByte();
            c = static_cast<uint8_t>((c ^ mr) + ar);
        }
        output[n] = c;
    }
    return 1;
}

int CValueScrambler::Decrypt(const uint8_t* input, uint8_t* output, uint32_t count)
{
    if (input == nullptr || output == nullptr || count == 0 || m_mask == nullptr || m_addend == nullptr)
        return 0;
    Rc4State& rc4 = *m_generator;
    for (uint32_t n = 0; n < count; ++n)
    {
        for (int r = 0; r < m_rounds; ++r)
        {
            m_mask[r] = rc4.NextByte();
            m_addend[r] = rc4.NextByte();
        }
        uint8_t c = input[n];
        for (int r = m_lastRound; r >= 1; --r)
            c = static_cast<uint8_t>((c - m_addend[r]) ^ m_mask[r]);
        c = static_cast<uint8_t>(c - m_addend[0]);
        const uint8_t p = static_cast<uint8_t>(c ^ m_mask[0] ^ m_feedback);
        output[n] = p;
        m_feedback ^= p;
    }
    return 1;
}

// ---- MD5 ---------------------------------------------------------------------------------

namespace
{

const uint8_t Md5Padding[64] = {0x80};

inline uint32_t Rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

void Encode(uint8_t* out, const uint32_t* in, uint32_t length)
{
    for (uint32_t i = 0, j = 0; j < length; ++i, j += 4)
    {
        out[j] = static_cast<uint8_t>(in[i]);
        out[j + 1] = static_cast<uint8_t>(in[i] >> 8);
        out[j + 2] = static_cast<uint8_t>(in[i] >> 16);
        out[j + 3] = static_cast<uint8_t>(in[i] >> 24);
    }
}

constexpr uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

} // namespace

void Md5Init(Md5Context* context)
{
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void Md5Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int k = 0; k < 16; ++k)
        x[k] = uint32_t(block[4 * k]) | uint32_t(block[4 * k + 1]) << 8 | uint32_t(block[4 * k + 2]) << 16 |
               uint32_t(block[4 * k + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int k = 0; k < 64; ++k)
    {
        const int round = k / 16;
        uint32_t f;
        int g;
        switch (round)
        {
        case 0:
            f = (b & c) | (~b & d);
            g = k;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            g = (5 * k + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * k + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * k) % 16;
            break;
        }
        const uint32_t next = b + Rotl(a + f + x[g] + T[k], Shift[round][k % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5Update(Md5Context* context, const uint8_t* data, uint32_t length)
{
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    if ((context->count[0] += length << 3) < (length << 3))
        ++context->count[1];
    context->count[1] += length >> 29;
    const uint32_t partLength = 64 - index;
    uint32_t i = 0;
    if (length >= partLength)
    {
        std::memcpy(&context->buffer[index], data, partLength);
        Md5Transform(context->state, context->buffer);
        for (i = partLength; i + 63 < length; i += 64)
            Md5Transform(context->state, &data[i]);
        index = 0;
    }
    std::memcpy(&context->buffer[index], &data[i], length - i);
}

void Md5Final(uint8_t digest[16], Md5Context* context)
{
    uint8_t bits[8];
    Encode(bits, context->count, 8);
    const uint32_t index = (context->count[0] >> 3) & 0x3F;
    const uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    Md5Update(context, Md5Padding, padLength);
    Md5Update(context, bits, 8);
    Encode(digest, context->state, 16);
    std::memset(context, 0, sizeof(*context));
}

int Md5Digest(const uint8_t* data, uint32_t length, uint8_t* out, int outSize)
{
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
    Md5Digest(data, length, digest, Md5DigestSize);
    return std::memcmp(digest, tag, Md5DigestSize) == 0 ? 0 : -1;
}

} // namespace Vantic
