// The server's own decoder of obfuscated registry value records: a decode-only scrambler context
// and MD5 digest that compute exactly what the foundation's codec computes, so the product's
// reader depends on no scrambling direction it never uses.
#pragma once

#include "foundation/ValueScrambler.h"

#include <windows.h>

#include <cstdint>
#include <memory>

// One descrambling stream: the keystream generator lives inside the context.
class CValueDescrambler
{
public:
    // A null key or a length below 1 takes the default key. Keys of up to 256 bytes.
    CValueDescrambler(const uint8_t* key, int keyLength, int rounds);
    CValueDescrambler(const CValueDescrambler&) = delete;
    CValueDescrambler& operator=(const CValueDescrambler&) = delete;

    // 1 on success; 0, with nothing changed, for a null input or output or a count of 0.
    int Decrypt(const uint8_t* input, uint8_t* output, uint32_t count);

private:
    static constexpr int InlineRounds = 5;

    void Key(const uint8_t* key, int keyLength);

    Vantic::Rc4State m_generator;
    int32_t m_rounds;
    int32_t m_lastRound;
    uint8_t* m_mask;
    uint8_t* m_addend;
    uint8_t m_feedback = 0;
    uint8_t m_inlineMask[InlineRounds] = {};
    uint8_t m_inlineAddend[InlineRounds] = {};
    // Only for more rounds than the inline arrays hold.
    std::unique_ptr<uint8_t[]> m_heapMask;
    std::unique_ptr<uint8_t[]> m_heapAddend;
};

// MD5 of length bytes into out: 0, or -1 (nothing written) for null pointers, no data or an out
// size other than 16.
int DecoderMd5Digest(const uint8_t* data, uint32_t length, uint8_t* out, int outSize);

// Checks a record and descrambles its payload: 0, ERROR_INVALID_DATA, ERROR_MORE_DATA (size gets
// the payload's length) or OBFUSCATION_DECODE_FAILED. The payload comes as stored. The tag field of
// a record of 32 bytes or more is zeroed in place, whatever the outcome.
LONG DecodeObfuscatedRegValue(BYTE* record, DWORD recordSize, DWORD* type, BYTE* payload, DWORD* payloadSize);
