// Decodes the event payload record from its documented layout, independent of the writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ZodTest
{

// The fields are listed in the order Decode reads them from the record.
struct DecodedPayload
{
    uint32_t processId = 0;
    uint32_t threadId = 0;
    std::wstring processImageName;
    std::wstring file;
    std::wstring function;
    int32_t line = 0;
    std::wstring moduleFileName;
    std::wstring moduleVersion;
    std::wstring applicationName;
    uint64_t messageBytes = 0;
};

class PayloadReader
{
public:
    explicit PayloadReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    // Copies sizeof(T) raw bytes, so multi-byte values are taken in the host's byte order. Nothing
    // is returned when Take throws.
    template <typename T> T Read()
    {
        T value{};
        Take(&value, sizeof(value));
        return value;
    }

    // Reads a uint16_t character count followed by that many wchar_t, with no terminator. A count
    // of 0 yields an empty string. It throws when fewer bytes remain than the count needs.
    std::wstring Counted()
    {
        const uint16_t count = Read<uint16_t>();
        std::wstring text(count, L'\0');
        Take(text.data(), count * sizeof(wchar_t));
        return text;
    }

    // Cannot underflow, because Take advances m_offset only by bytes that are available.
    size_t Remaining() const { return m_bytes.size() - m_offset; }

    // The whole record; throws when it is short.
    static DecodedPayload Decode(const std::vector<uint8_t>& bytes, size_t* leftOver = nullptr)
    {
        PayloadReader r(bytes);
        DecodedPayload p;
        p.processId = r.Read<uint32_t>();
        p.threadId = r.Read<uint32_t>();
        p.processImageName = r.Counted();
        p.file = r.Counted();
        p.function = r.Counted();
        p.line = r.Read<int32_t>();
        p.moduleFileName = r.Counted();
        p.moduleVersion = r.Counted();
        p.applicationName = r.Counted();
        p.messageBytes = r.Read<uint64_t>();
        // Bytes left after the last field are reported, not treated as an error.
        if (leftOver)
            *leftOver = r.Remaining();
        return p;
    }

private:
    // The length check comes before the copy, so m_offset never passes the end of the data and a
    // failed read leaves the position unchanged.
    void Take(void* out, size_t n)
    {
        if (n > Remaining())
            throw std::out_of_range("payload is shorter than its layout");
        std::memcpy(out, m_bytes.data() + m_offset, n);
        m_offset += n;
    }

    // This is a reference: the vector given to the constructor must outlive the reader.
    const std::vector<uint8_t>& m_bytes;
    size_t m_offset = 0;
};

} // namespace ZodTest
