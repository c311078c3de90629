// MD5 (RFC 1321): the tags that guard the obfuscated registry and INI records.
#pragma once

#include <cstdint>

namespace Vantic
{

// The context operations of RFC 1321: absorb any number of chunks, then finalise once.
struct Md5Context
{
    uint32_t state[4];
    uint64_t bitCount; // of all bytes absorbed so far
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
