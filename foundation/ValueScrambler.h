// Keyed byte scrambler behind the obfuscated registry and INI formats (their tags: foundation/Md5.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vantic
{

// Roles of the built-in scrambler keys.
enum ScramblerKeyRole : int
{
    ScramblerKeyRegistry = 0,
    ScramblerKeyIni = 1,
    ScramblerKeyDefault = 2,
};

// Each key is a 38-character braced GUID text; its characters are the key bytes.
extern const char* const ScramblerKeyTable[3];
constexpr int ScramblerKeyLength = 38;

// RC4 key schedule and keystream.
struct Rc4State
{
    uint8_t keyed = 0;
    uint32_t i = 0;
    uint32_t j = 0;
    uint8_t S[256] = {};

    bool Init(const uint8_t* key, int keyLength);
    uint8_t NextByte();
};

// One scrambling or descrambling stream: RC4 keystream with a plaintext feedback
// byte and a round count. Use a fresh context for every value and direction.
class CValueScrambler
{
public:
    CValueScrambler(const uint8_t* key, int keyLength, int rounds);
    ~CValueScrambler() = default;
    CValueScrambler(const CValueScrambler&) = delete;
    CValueScrambler& operator=(const CValueScrambler&) = delete;

    int Encrypt(const uint8_t* input, uint8_t* output, uint32_t count);
    int Decrypt(const uint8_t* input, uint8_t* output, uint32_t count);

private:
    static constexpr int InlineRounds = 5;

    std::unique_ptr<Rc4State> m_generator;
    int32_t m_rounds;
    int32_t m_lastRound;
    uint8_t* m_mask;
    uint8_t* m_addend;
    uint8_t m_feedback = 0;
    uint8_t m_inlineMask[InlineRounds] = {};
    uint8_t m_inlineAddend[InlineRounds] = {};
    std::unique_ptr<uint8_t[]> m_heapMask;
    std::unique_ptr<uint8_t[]> m_heapAddend;
};

} // namespace Vantic
