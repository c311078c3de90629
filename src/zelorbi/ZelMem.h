// Task-memory holders for the results handed to the console: each holder frees what it owns
// unless the owner detached it, so an operation that fails half-way leaks nothing.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <vector>

// One product-information record as the console receives it; each string is its own task-memory
// block, and either may be null.
struct tagKRPRODUCT_INFO
{
    wchar_t* pwszLabel;
    wchar_t* pwszValue;
};
static_assert(sizeof(tagKRPRODUCT_INFO) == 16, "the console reads 16-byte records");

// Owns one task-memory block of T.
template <typename T> class CCoMemAllocBase
{
public:
    CCoMemAllocBase() = default;
    CCoMemAllocBase(const CCoMemAllocBase&) = delete;
    CCoMemAllocBase& operator=(const CCoMemAllocBase&) = delete;
    virtual ~CCoMemAllocBase() { Free(); }

    // The block now belongs to whoever receives it; null from an empty holder.
    virtual T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        m_size = 0;
        return p;
    }

    // Size of the owned block in bytes; 0 when nothing is owned.
    uint64_t GetSize() const { return m_size; }

    // Null when the holder owns nothing; callers test it after filling the holder.
    T* m_p = nullptr;

protected:
    void Free()
    {
        if (m_p != nullptr)
            ::CoTaskMemFree(m_p);
        m_p = nullptr;
        m_size = 0;
    }

    // Takes a fresh zeroed block of the given size; empty when it cannot be allocated.
    void AllocateZeroed(uint64_t bytes)
    {
        if (bytes == 0)
            return;
        void* block = ::CoTaskMemAlloc(static_cast<SIZE_T>(bytes));
        if (block == nullptr)
            return;
        ::ZeroMemory(block, static_cast<SIZE_T>(bytes));
        m_p = static_cast<T*>(block);
        m_size = bytes;
    }

    void TakeFrom(CCoMemAllocBase& other)
    {
        Free();
        m_size = other.m_size;
        m_p = other.Detach();
    }

    uint64_t m_size = 0;
};

template <typename T> class CCoMemAlloc;

// A wide string in task memory.
template <> class CCoMemAlloc<wchar_t> : public CCoMemAllocBase<wchar_t>
{
public:
    CCoMemAlloc() = default;
    CCoMemAlloc(CCoMemAlloc&& other) noexcept { TakeFrom(other); }
    CCoMemAlloc& operator=(CCoMemAlloc&& other) noexcept
    {
        if (this != &other)
            TakeFrom(other);
        return *this;
    }

    // Replaces the held string by a copy of text; a null text leaves the holder as it was. When
    // the allocation fails the holder is empty.
    void _CopyString(const wchar_t* text) { CopyString(text, 0); }
    // The same into a zeroed block of at least room characters.
    void CopyString(const wchar_t* text, size_t room);
};

// A block of zeroed product-information records.
template <> class CCoMemAlloc<tagKRPRODUCT_INFO> : public CCoMemAllocBase<tagKRPRODUCT_INFO>
{
public:
    explicit CCoMemAlloc(uint32_t count) : m_count(count)
    {
        AllocateZeroed(static_cast<uint64_t>(count) * sizeof(tagKRPRODUCT_INFO));
    }

    tagKRPRODUCT_INFO* Detach() override
    {
        m_count = 0;
        return CCoMemAllocBase::Detach();
    }

    // The count given at construction, also when the block could not be allocated.
    uint32_t GetCount() const { return m_count; }

private:
    uint32_t m_count = 0;
};

template <typename T> class CSKrParam;

// Owns the strings that its records point to, in the order they were added.
template <> class CSKrParam<tagKRPRODUCT_INFO> : public tagKRPRODUCT_INFO
{
public:
    CSKrParam() : tagKRPRODUCT_INFO{nullptr, nullptr} {}
    CSKrParam(const CSKrParam&) = delete;
    CSKrParam& operator=(const CSKrParam&) = delete;
    virtual ~CSKrParam() = default;

    // Hands every string to the receiver of the records; returns the own record.
    virtual tagKRPRODUCT_INFO* Detach()
    {
        DetachStrings();
        return this;
    }

    // A task-memory copy of text, owned by this holder until Detach; null when text is null or
    // the copy could not be made.
    wchar_t* AddString(const wchar_t* text);

protected:
    void DetachStrings()
    {
        for (CCoMemAlloc<wchar_t>& string : m_strings)
            string.Detach();
    }

private:
    std::vector<CCoMemAlloc<wchar_t>> m_strings;
};

// An array of product-information records with the strings they point to.
class CSKrProductInfo : public CSKrParam<tagKRPRODUCT_INFO>
{
public:
    explicit CSKrProductInfo(uint32_t count) : m_records(count) {}

    // The record block and every string any record points to now belong to the receiver; null
    // when the block could not be allocated.
    tagKRPRODUCT_INFO* Detach() override
    {
        DetachStrings();
        return m_records.Detach();
    }

    // Sets record index to copies of label and value. Writes and copies nothing, and answers
    // false, when index is not below the count or the record block could not be allocated.
    bool SetInfo(unsigned index, const wchar_t* label, const wchar_t* value);

    uint32_t GetCount() const { return m_records.GetCount(); }
    // False when the record block could not be allocated: Detach then hands out nothing.
    bool HasRecords() const { return m_records.m_p != nullptr; }

private:
    CCoMemAlloc<tagKRPRODUCT_INFO> m_records;
};
