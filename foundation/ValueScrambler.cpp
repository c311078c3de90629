#include "foundation/ValueScrambler.h"

#include "foundation/ScramblerKeys.h"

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

} // namespace Vantic
