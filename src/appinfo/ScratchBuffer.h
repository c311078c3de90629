// A zeroed work buffer of the server's registry reads: inside the object (so on the caller's stack)
// up to a fixed size, from the heap beyond, so that a stack buffer never grows with the input.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

class ScratchBuffer
{
public:
    static constexpr size_t InlineBytes = 1008;

    ScratchBuffer() = default;
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    // False when the heap has no block of that size. A size of 0 still gives a valid pointer.
    bool Allocate(size_t bytes)
    {
        if (bytes <= InlineBytes)
        {
            std::memset(m_inline, 0, sizeof(m_inline));
            m_data = m_inline;
            return true;
        }
        m_heap.reset(new (std::nothrow) BYTE[bytes]());
        m_data = m_heap.get();
        return m_data != nullptr;
    }
    BYTE* get() const { return m_data; }
    char* text() const { return reinterpret_cast<char*>(m_data); }

private:
    BYTE m_inline[InlineBytes];
    std::unique_ptr<BYTE[]> m_heap;
    BYTE* m_data = nullptr;
};
