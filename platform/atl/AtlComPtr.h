// Owner of one COM interface pointer.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <utility>

namespace ATL
{

template <class T> class CComPtr
{
public:
    CComPtr() noexcept = default;
    // Takes a reference of its own.
    explicit CComPtr(T* p) noexcept : m_p(p)
    {
        if (m_p != nullptr)
            m_p->AddRef();
    }
    // Delegates to the raw-pointer constructor, so a copy adds its own reference.
    CComPtr(const CComPtr& other) noexcept : CComPtr(other.m_p) {}
    CComPtr(CComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    // The parameter is copied or moved at the call, then swapped in; the old pointer is released
    // when the parameter dies, so assigning a pointer to itself first adds a reference and stays
    // valid.
    CComPtr& operator=(CComPtr other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~CComPtr() { Release(); }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    void Release() noexcept
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    // For out-parameters: releases what is held, then lends the slot.
    T** put() noexcept
    {
        Release();
        return &m_p;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    // Hands the reference to the caller without releasing it.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(m_p, nullptr); }

    template <class Q> HRESULT QueryInterface(REFIID iid, CComPtr<Q>& out) const noexcept
    {
        if (m_p == nullptr)
            return E_POINTER;
        // put releases whatever out held before the query, so on failure out is left empty.
        return m_p->QueryInterface(iid, out.put_void());
    }

private:
    T* m_p = nullptr;
};

} // namespace ATL
