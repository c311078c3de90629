// The packed record that every ETW event carries as its first data field, and its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ETWLogging
{
namespace internal
{

// Byte buffer with 256 inline bytes; grows to max(needed, capacity * 3 / 2) on the heap.
class GrowableByteBuffer
{
public:
    static constexpr size_t InlineCapacity = 256;

    GrowableByteBuffer() = default;
    ~GrowableByteBuffer();
    GrowableByteBuffer(const GrowableByteBuffer&) = delete;
    GrowableByteBuffer& operator=(const GrowableByteBuffer&) = delete;

    void Append(const void* data, size_t bytes);
    void AppendUInt16(uint16_t value) { Append(&value, sizeof(value)); }
    void AppendUInt32(uint32_t value) { Append(&value, sizeof(value)); }
    void AppendInt32(int32_t value) { Append(&value, sizeof(value)); }
    void AppendUInt64(uint64_t value) { Append(&value, sizeof(value)); }
    // A 16-bit count (the length modulo 65536) and that many UTF-16 units, no terminator.
    void AppendCountedString(const wchar_t* text);
    void AppendCountedString(std::wstring_view text);

    const uint8_t* Data() const { return m_heap ? m_heap : m_inline; }
    size_t Size() const { return m_size; }
    size_t Capacity() const { return m_capacity; }
    bool IsInline() const { return m_heap == nullptr; }

private:
    void Grow(size_t needed);

    uint8_t m_inline[InlineCapacity] = {};
    uint8_t* m_heap = nullptr;
    uint8_t* m_write = m_inline;
    size_t m_size = 0;
    size_t m_capacity = InlineCapacity;
};

// What one event reports besides its message; views into the logger's own strings.
struct LogEventRecord
{
    uint32_t processId = 0;
    uint32_t threadId = 0;
    std::wstring_view processImageName;
    std::wstring_view file;
    std::wstring_view function;
    int32_t line = 0;
    std::wstring_view moduleFileName;
    std::wstring_view moduleVersion;
    std::wstring_view applicationName;
};

// Appends the packed LogEventPayload: the record's fields in order, then the message byte count.
void AppendLogEventPayload(GrowableByteBuffer& buffer, const LogEventRecord& record, uint64_t messageBytes);

} // namespace internal
} // namespace ETWLogging
