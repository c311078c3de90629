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

namespace
{

// One RC4 keystream step; byte-wide indices wrap modulo 256 by themselves.
inline uint8_t KeystreamStep(uint8_t (&s)[256], uint8_t& i, uint8_t& j)
{
    ++i;
    const uint8_t a = s[i];
    j += a;
    const uint8_t b = s[j];
    s[j] = a;
    s[i] = b;
    return s[static_cast<uint8_t>(a + b)];
}

// Runs body with a keystream drawn from a local copy of the generator, written back at the
// end. The output buffer of a call may alias anything, the generator included, so a loop
// over the generator itself would reload and store its state around every output byte.
template <typename Body> void WithLocalKeystream(Rc4State& generator, Body body)
{
    Rc4State local = generator;
    // The indices stay outside the copy: a store into S may alias any byte of it.
    uint8_t i = static_cast<uint8_t>(local.i);
    uint8_t j = static_cast<uint8_t>(local.j);
    body([&] { return KeystreamStep(local.S, i, j); });
    local.i = i;
    local.j = j;
    generator = local;
}

} // namespace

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
    uint8_t byteI = static_cast<uint8_t>(i), byteJ = static_cast<uint8_t>(j);
    const uint8_t result = KeystreamStep(S, byteI, byteJ);
    i = byteI;
    j = byteJ;
    return result;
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

// The generator is keyed at construction (the key is never null or empty there), so the loops
// draw without NextByte's keyed test.
int CValueScrambler::Encrypt(const uint8_t* input, uint8_t* output, uint32_t count)
{
    if (input == nullptr || output == nullptr || count == 0)
        return 0;
    const int rounds = m_rounds;
    uint8_t feedback = m_feedback;
    WithLocalKeystream(*m_generator, [&](auto next) {
        for (uint32_t n = 0; n < count; ++n)
        {
            feedback ^= input[n];
            const uint8_t mask = next();
            const uint8_t addend = next();
            uint8_t c = static_cast<uint8_t>((mask ^ feedback) + addend);
            for (int r = 1; r < rounds; ++r)
            {
                const uint8_t roundMask = next();
                const uint8_t roundAddend = next();
                c = static_cast<uint8_t>((c ^ roundMask) + roundAddend);
            }
            output[n] = c;
        }
    });
    m_feedback = feedback;
    return 1;
}

int CValueScrambler::Decrypt(const uint8_t* input, uint8_t* output, uint32_t count)
{
    if (input == nullptr || output == nullptr || count == 0 || m_mask == nullptr || m_addend == nullptr)
        return 0;
    const int rounds = m_rounds;
    const int lastRound = m_lastRound;
    uint8_t* const mask = m_mask;
    uint8_t* const addend = m_addend;
    uint8_t feedback = m_feedback;
    WithLocalKeystream(*m_generator, [&](auto next) {
        for (uint32_t n = 0; n < count; ++n)
        {
            // Drawn in the order Encrypt draws them, undone in reverse.
            for (int r = 0; r < rounds; ++r)
            {
                mask[r] = next();
                addend[r] = next();
            }
            uint8_t c = input[n];
            for (int r = lastRound; r >= 1; --r)
                c = static_cast<uint8_t>((c - addend[r]) ^ mask[r]);
            c = static_cast<uint8_t>(c - addend[0]);
            const uint8_t p = static_cast<uint8_t>(c ^ mask[0] ^ feedback);
            output[n] = p;
            feedback ^= p;
        }
    });
    m_feedback = feedback;
    return 1;
}

} // namespace Vantic
