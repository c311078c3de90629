#include "src/appinfo/ObfuscatedValueDecoder.h"

#include "foundation/Md5.h"
#include "foundation/ObfuscatedRegKey.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace
{

constexpr DWORD HeaderSize = sizeof(Vantic::ObfuscatedValueHeader);
constexpr size_t TagOffset = offsetof(Vantic::ObfuscatedValueHeader, tag);
constexpr uint32_t Md5BlockSize = 64;
// 64 minus the 8 bytes of the bit count that end the last block.
constexpr uint32_t Md5LengthOffset = 56;

void StoreLittleEndian(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

// Pads the open block in place: 0x80, zeros up to 56 bytes modulo 64 (one more block when the
// open one has no room), then the bit count, low word first.
void DecoderMd5Final(uint8_t digest[Vantic::Md5DigestSize], Vantic::Md5Context& context)
{
    // The count of bytes already in the open block. For example, 100 bytes hashed give a bitCount
    // of 800 and an index of 36.
    uint32_t index = static_cast<uint32_t>(context.bitCount / 8 % Md5BlockSize);
    context.buffer[index++] = 0x80;
    // With 57 or more bytes in the block after the 0x80, the 8-byte length cannot fit. The block
    // is zero-filled, transformed, and a fresh one is begun. An index of exactly 56 fits with no
    // zero bytes.
    if (index > Md5LengthOffset)
    {
        std::memset(context.buffer + index, 0, Md5BlockSize - index);
        Vantic::Md5Transform(context.state, context.buffer);
        index = 0;
    }
    std::memset(context.buffer + index, 0, Md5LengthOffset - index);
    // The count is stored low word first. For example, 800 becomes 0x20 0x03 0x00 0x00 followed by
    // four zeros.
    StoreLittleEndian(context.buffer + Md5LengthOffset, static_cast<uint32_t>(context.bitCount));
    StoreLittleEndian(context.buffer + Md5LengthOffset + 4, static_cast<uint32_t>(context.bitCount >> 32));
    Vantic::Md5Transform(context.state, context.buffer);
    for (int word = 0; word < 4; ++word)
        StoreLittleEndian(digest + 4 * word, context.state[word]);
    // Wiped so that no hash state stays behind after the digest is taken.
    std::memset(&context, 0, sizeof(context));
}

// Copying is deleted and no move is declared, so this relies on guaranteed elision of the returned
// prvalue. That keeps m_mask and m_addend pointing into the object's own inline arrays.
CValueDescrambler MakeRegistryDescrambler()
{
    const char* key = Vantic::ScramblerKeyTable[Vantic::ScramblerKeyRegistry];
    return CValueDescrambler(reinterpret_cast<const uint8_t*>(key), static_cast<int>(strnlen(key, 256)), 1);
}

} // namespace

// m_lastRound reads m_rounds, which is declared earlier and so is already set. A rounds value of 0
// or less becomes 1.
CValueDescrambler::CValueDescrambler(const uint8_t* key, int keyLength, int rounds)
    : m_rounds(rounds > 1 ? rounds : 1), m_lastRound(m_rounds - 1), m_mask(m_inlineMask),
      m_addend(m_inlineAddend)
{
    // For example, 8 rounds get two 8-byte heap arrays, while 5 or fewer use the inline ones.
    if (m_rounds > InlineRounds)
    {
        m_heapMask = std::make_unique<uint8_t[]>(m_rounds);
        m_heapAddend = std::make_unique<uint8_t[]>(m_rounds);
        m_mask = m_heapMask.get();
        m_addend = m_heapAddend.get();
    }
    if (key == nullptr || keyLength < 1)
    {
        key = reinterpret_cast<const uint8_t*>(Vantic::ScramblerKeyTable[Vantic::ScramblerKeyDefault]);
        keyLength = Vantic::ScramblerKeyLength;
    }
    Key(key, keyLength);
    // The first keystream byte seeds the feedback and is never used on data.
    m_feedback = m_generator.NextByte();
}

void CValueDescrambler::Key(const uint8_t* key, int keyLength)
{
    Vantic::Rc4State& g = m_generator;
    for (int k = 0; k < 256; ++k)
        g.S[k] = static_cast<uint8_t>(k);
    // The schedule reads 256 key bytes at most, so an 8-bit position covers every key it supports.
    const int wrap = keyLength < 256 ? keyLength : 256;
    // j and position are 8-bit, so their sums wrap modulo 256 as the RC4 schedule needs.
    uint8_t j = 0;
    uint8_t position = 0;
    for (int k = 0; k < 256; ++k)
    {
        j = static_cast<uint8_t>(j + g.S[k] + key[position]);
        std::swap(g.S[k], g.S[j]);
        if (++position == wrap)
            position = 0;
    }
    g.i = 0;
    g.j = 0;
    g.keyed = 1;
}

// Each data byte draws 2 × rounds keystream bytes, a mask then an addend per round, so one call
// over n bytes advances the stream by 2n × rounds bytes.
int CValueDescrambler::Decrypt(const uint8_t* input, uint8_t* output, uint32_t count)
{
    if (input == nullptr || output == nullptr || count == 0 || m_mask == nullptr || m_addend == nullptr)
        return 0;
    for (uint32_t n = 0; n < count; ++n)
    {
        for (int r = 0; r < m_rounds; ++r)
        {
            m_mask[r] = m_generator.NextByte();
            m_addend[r] = m_generator.NextByte();
        }
        uint8_t c = input[n];
        // Rounds are undone from the last down to 1: subtract the addend, then XOR the mask.
        for (int r = m_lastRound; r >= 1; --r)
            c = static_cast<uint8_t>((c - m_addend[r]) ^ m_mask[r]);
        c = static_cast<uint8_t>(c - m_addend[0]);
        const uint8_t p = static_cast<uint8_t>(c ^ m_mask[0] ^ m_feedback);
        output[n] = p;
        // The feedback is the XOR of all plaintext so far. With one round, c 0x10, addend 0x05,
        // mask 0x03 and feedback 0 give (0x0B ^ 0x03) = 0x08, and the feedback becomes 0x08.
        m_feedback ^= p;
    }
    return 1;
}

int DecoderMd5Digest(const uint8_t* data, uint32_t length, uint8_t* out, int outSize)
{
    if (data == nullptr || length == 0 || out == nullptr || outSize != Vantic::Md5DigestSize)
        return -1;
    Vantic::Md5Context context;
    Vantic::Md5Init(&context);
    Vantic::Md5Update(&context, data, length);
    DecoderMd5Final(out, context);
    return 0;
}

LONG DecodeObfuscatedRegValue(BYTE* record, DWORD recordSize, DWORD* type, BYTE* payload, DWORD* payloadSize)
{
    CValueDescrambler descrambler = MakeRegistryDescrambler();
    if (record == nullptr || recordSize < HeaderSize)
        return ERROR_INVALID_DATA;

    Vantic::ObfuscatedValueHeader header;
    // The header is copied before the tag is zeroed, so the saved tag survives for the comparison.
    std::memcpy(&header, record, HeaderSize);
    std::memset(record + TagOffset, 0, Vantic::Md5DigestSize);
    uint8_t digest[Vantic::Md5DigestSize];
    if (DecoderMd5Digest(record, recordSize, digest, Vantic::Md5DigestSize) != 0 ||
        std::memcmp(digest, header.tag, Vantic::Md5DigestSize) != 0)
        return ERROR_INVALID_DATA;
    // The 64-bit sum stops a length near 0xFFFFFFFF from wrapping to a small total that could
    // match recordSize.
    if (static_cast<uint64_t>(header.length) + HeaderSize != recordSize)
        return ERROR_INVALID_DATA;
    if (std::memcmp(header.magic, Vantic::ObfuscatedValueMagic, sizeof(header.magic)) != 0)
        return ERROR_INVALID_DATA;

    // The type is reported even for a call that only checks or measures the record.
    if (type != nullptr)
        *type = header.type;
    if (payloadSize == nullptr)
        return ERROR_SUCCESS;
    // payloadSize carries the capacity in and the payload length out, so a null payload is a size
    // query.
    const DWORD capacity = *payloadSize;
    *payloadSize = header.length;
    if (payload == nullptr)
        return ERROR_SUCCESS;
    if (header.length > capacity)
        return ERROR_MORE_DATA;
    // A zero-length payload also ends here, since Decrypt refuses a count of 0.
    if (descrambler.Decrypt(record + HeaderSize, payload, header.length) == 0)
        return Vantic::OBFUSCATION_DECODE_FAILED;
    return ERROR_SUCCESS;
}
