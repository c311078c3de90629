/*
 * Builds the byte payload of one event: GrowableByteBuffer starts in its inline array and moves to
 * the heap once data outgrows it, and AppendLogEventPayload writes a record's fields into it as
 * fixed-width integers and counted UTF-16 strings.
 */
#include "etwlogging/ETWEventPayload.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace ETWLogging
{
namespace internal
{

GrowableByteBuffer::~GrowableByteBuffer()
{
    delete[] m_heap;
}

void GrowableByteBuffer::Grow(size_t needed)
{
    // Example: capacity 256 with 300 bytes needed gives 384.
    size_t capacity = m_capacity + m_capacity / 2;
    if (capacity < needed)
        capacity = needed;
    uint8_t* block = new uint8_t[capacity]();
    // The whole old capacity is copied, from the inline array or the old heap block; m_write is
    // then rebased because it pointed into the old storage.
    std::memcpy(block, Data(), m_capacity);
    delete[] m_heap;
    m_heap = block;
    m_write = block + m_size;
    m_capacity = capacity;
}

void GrowableByteBuffer::Append(const void* data, size_t bytes)
{
    if (bytes == 0)
        return;
    // Keeps the size sum from wrapping round.
    if (bytes > SIZE_MAX - m_size)
        throw std::bad_alloc();
    if (m_size + bytes > m_capacity)
        Grow(m_size + bytes);
    std::memcpy(m_write, data, bytes);
    m_write += bytes;
    m_size += bytes;
}

void GrowableByteBuffer::AppendCountedString(std::wstring_view text)
{
    // Example: 70000 characters store a count of 4464, and only that many characters follow.
    const uint16_t count = static_cast<uint16_t>(text.size());
    AppendUInt16(count);
    Append(text.data(), count * sizeof(wchar_t));
}

void GrowableByteBuffer::AppendCountedString(const wchar_t* text)
{
    AppendCountedString(text ? std::wstring_view(text) : std::wstring_view());
}

void AppendLogEventPayload(GrowableByteBuffer& buffer, const LogEventRecord& record, uint64_t messageBytes)
{
    buffer.AppendUInt32(record.processId);
    buffer.AppendUInt32(record.threadId);
    buffer.AppendCountedString(record.processImageName);
    buffer.AppendCountedString(record.file);
    buffer.AppendCountedString(record.function);
    buffer.AppendInt32(record.line);
    buffer.AppendCountedString(record.moduleFileName);
    buffer.AppendCountedString(record.moduleVersion);
    buffer.AppendCountedString(record.applicationName);
    buffer.AppendUInt64(messageBytes);
}

} // namespace internal
} // namespace ETWLogging
