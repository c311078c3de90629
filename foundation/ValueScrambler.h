// Keyed byte scrambler and MD5 tags behind the obfuscated registry and INI formats.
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

// MD5 (RFC 1321).
struct Md5Context
{
    uint32_t state[4];
    uint32_t count[2]; // bit count, low word first
    uint8_t buffer[64];
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const uint8_t* data, uint32_t length);
void Md5Final(uint8_t digest[16], Md5Context* context);
void Md5Transform(uint32_t state[4], const uint8_t block[64]);

constexpr int Md5DigestSize = 16;

// 0 and the digest in out; -1 (nothing written) for null pointers, no data or outSize != 16.
int Md5Digest(const uint8_t* data, uint32_t length, uint8_t* out, int outSize);
// 0 when tag is the digest of data; -1 for a bad argument or a different digest.
int VerifyMd5Digest(const uint8_t* data, uint32_t length, const uint8_t* tag, int tagSize);

} // namespace Vantic
