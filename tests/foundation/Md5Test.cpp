/*
 * Checks the MD5 functions against known digests: the one-call Md5Digest, the Init/Update/Final
 * context fed in many chunk sizes, the alignment of the input, argument checks and the tag check
 * VerifyMd5Digest. Long inputs come from VectorInput, and Md5VectorDigests[length] holds the
 * expected hex digest of its first length bytes, so one buffer serves every length in the table.
 */
#include "foundation/Md5.h"

#include "tests/foundation/Md5Vectors.h"
#include "tests/support/HexBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Vantic;

namespace
{

using Bytes = std::vector<uint8_t>;
using ZodTest::FromHex;

// The inputs of the known-answer table: each length's input is a prefix of the longest.
Bytes VectorInput()
{
    // Byte k is (31 * k + 7) mod 256, for example 7, 38 and 69 for k = 0, 1 and 2, and 30 for k =
    // 9; any prefix of this buffer is the input for its length.
    Bytes data(Md5VectorMaxLength);
    for (int k = 0; k < Md5VectorMaxLength; ++k)
        data[k] = static_cast<uint8_t>(31 * k + 7);
    return data;
}

// Feeds the bytes in pieces of chunk, the last piece shorter when chunk does not divide length:
// 130 bytes in chunks of 63 go in as 63, 63 and 4. With length 0 no update is made, so Final alone
// must give the empty text's digest.
Bytes ContextDigest(const uint8_t* data, uint32_t length, uint32_t chunk)
{
    Md5Context context;
    Md5Init(&context);
    for (uint32_t offset = 0; offset < length; offset += chunk)
        Md5Update(&context, data + offset, std::min(chunk, length - offset));
    Bytes digest(16);
    Md5Final(digest.data(), &context);
    return digest;
}

} // namespace

TEST(Md5Digest, GivesTheRfc1321TestSuiteDigests)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, hex] : cases)
    {
        uint8_t digest[16];
        ASSERT_EQ(0, Md5Digest(reinterpret_cast<const uint8_t*>(text),
                               static_cast<uint32_t>(std::strlen(text)), digest, 16));
        EXPECT_EQ(FromHex(hex), Bytes(digest, digest + 16)) << text;
    }
}

// Every padding case: the length mod 64 below, at and above 55, 56 and 63, over one and two blocks.
TEST(Md5Digest, MatchesTheReferenceForEveryLengthUpTo130)
{
    const Bytes data = VectorInput();
    // Starts at 1 because Md5Digest refuses a length of 0, as the last Md5Digest test shows.
    for (uint32_t length = 1; length <= Md5VectorMaxLength; ++length)
    {
        SCOPED_TRACE("length " + std::to_string(length));
        uint8_t digest[16];
        ASSERT_EQ(0, Md5Digest(data.data(), length, digest, 16));
        EXPECT_EQ(FromHex(Md5VectorDigests[length]), Bytes(digest, digest + 16));
    }
}

// The context operations buffer partial blocks: feeding a byte at a time, or in chunks that
// straddle block ends, must give the one-call digest; over 0 bytes they give MD5 of the empty text.
TEST(Md5Context, GivesTheReferenceDigestWhateverTheChunks)
{
    const Bytes data = VectorInput();
    // Starts at 0 since the context path, unlike Md5Digest, accepts an empty input.
    for (uint32_t length = 0; length <= Md5VectorMaxLength; ++length)
    {
        // Chunks of 1 and 7 split blocks unevenly, 63, 64 and 65 sit around the 64-byte block, and
        // 130 feeds everything in one call.
        for (uint32_t chunk : {1u, 7u, 63u, 64u, 65u, 130u})
        {
            SCOPED_TRACE("length " + std::to_string(length) + " chunks of " + std::to_string(chunk));
            EXPECT_EQ(FromHex(Md5VectorDigests[length]), ContextDigest(data.data(), length, chunk));
        }
    }
}

TEST(Md5Context, ChunksOfGrowingSizeOverManyBlocksGiveTheWholeDigest)
{
    Bytes data(1000);
    for (size_t n = 0; n < data.size(); ++n)
        data[n] = static_cast<uint8_t>(n * 7);
    uint8_t whole[16];
    ASSERT_EQ(0, Md5Digest(data.data(), 1000, whole, 16));
    Md5Context context;
    Md5Init(&context);
    // Steps grow as 1, 3, 7, 15 and on to 511, so offsets run 0, 1, 4, 11, 26, 57, 120, 247, 502;
    // the last step is cut to 1000 - 502 = 498 and the loop ends at 1013.
    for (uint32_t offset = 0, step = 1; offset < data.size(); offset += step, step = step * 2 + 1)
        Md5Update(&context, data.data() + offset, std::min<uint32_t>(step, 1000 - offset));
    uint8_t chunked[16];
    Md5Final(chunked, &context);
    EXPECT_EQ(0, std::memcmp(whole, chunked, 16));
}

// A digest over data not aligned to its type must not depend on where the data starts.
TEST(Md5Digest, DoesNotDependOnTheAlignmentOfTheData)
{
    const Bytes data = VectorInput();
    Bytes shifted(data.size() + 3);
    for (size_t offset = 1; offset <= 3; ++offset)
    {
        // Copying to offsets 1 to 3 starts the data off the buffer's own alignment; the 3 spare
        // bytes keep every copy in range.
        std::copy(data.begin(), data.end(), shifted.begin() + offset);
        uint8_t digest[16];
        ASSERT_EQ(0, Md5Digest(shifted.data() + offset, Md5VectorMaxLength, digest, 16));
        EXPECT_EQ(FromHex(Md5VectorDigests[Md5VectorMaxLength]), Bytes(digest, digest + 16)) << offset;
    }
}

TEST(Md5Digest, RejectsBadArgumentsWithoutWriting)
{
    const uint8_t data[] = "abc";
    // One byte more than a digest, preset to 0xEE, so a write by any refused call, even one past
    // 16 bytes, shows up in the final loop.
    uint8_t out[17];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(-1, Md5Digest(data, 0, out, 16)) << "no digest of the empty text";
    EXPECT_EQ(-1, Md5Digest(nullptr, 3, out, 16));
    EXPECT_EQ(-1, Md5Digest(data, 3, nullptr, 16));
    // Only a capacity of exactly 16 is taken: 15 and 17 both fail.
    EXPECT_EQ(-1, Md5Digest(data, 3, out, 15));
    EXPECT_EQ(-1, Md5Digest(data, 3, out, 17));
    for (uint8_t b : out)
        EXPECT_EQ(0xEE, b);
}

TEST(VerifyMd5Digest, AcceptsOnlyTheExactTag)
{
    const uint8_t data[] = "abc";
    uint8_t tag[16];
    ASSERT_EQ(0, Md5Digest(data, 3, tag, 16));
    EXPECT_EQ(0, VerifyMd5Digest(data, 3, tag, 16));
    // A tag length of 8 is refused although those 8 bytes match.
    EXPECT_EQ(-1, VerifyMd5Digest(data, 3, tag, 8));
    EXPECT_EQ(-1, VerifyMd5Digest(data, 0, tag, 16));
    EXPECT_EQ(-1, VerifyMd5Digest(nullptr, 3, tag, 16));
    EXPECT_EQ(-1, VerifyMd5Digest(data, 3, nullptr, 16));
    // Flipping one bit of the last byte must be enough to refuse the tag.
    tag[15] ^= 0x10;
    EXPECT_EQ(-1, VerifyMd5Digest(data, 3, tag, 16));
}
