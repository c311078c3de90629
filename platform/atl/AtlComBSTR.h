// Owners of the automation values the server builds for a call: a BSTR and a VARIANT.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace ATL
{

class CComBSTR
{
public:
    CComBSTR() noexcept = default;
    // Check the result: a null text or a failed allocation leaves the owner empty.
    explicit CComBSTR(const wchar_t* text) noexcept : m_text(text != nullptr ? SysAllocString(text) : nullptr)
    {
    }
    CComBSTR(CComBSTR&& other) noexcept : m_text(std::exchange(other.m_text, nullptr)) {}
    CComBSTR& operator=(CComBSTR&& other) noexcept
    {
        std::swap(m_text, other.m_text);
        return *this;
    }
    CComBSTR(const CComBSTR&) = delete;
    CComBSTR& operator=(const CComBSTR&) = delete;
    ~CComBSTR() { SysFreeString(m_text); }

    BSTR get() const noexcept { return m_text; }
    explicit operator bool() const noexcept { return m_text != nullptr; }
    [[nodiscard]] BSTR Detach() noexcept { return std::exchange(m_text, nullptr); }

private:
    BSTR m_text = nullptr;
};

// A VARIANT that is cleared when it goes out of scope or is refilled.
class CComVariant : public VARIANT
{
public:
    CComVariant() noexcept { VariantInit(this); }
    // Takes over the text.
    explicit CComVariant(CComBSTR&& text) noexcept
    {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = text.Detach();
    }
    CComVariant(const CComVariant&) = delete;
    CComVariant& operator=(const CComVariant&) = delete;
    ~CComVariant() { Clear(); }

    HRESULT Clear() noexcept { return VariantClear(this); }
    // For out-parameters: clears what is held, then lends the value.
    VARIANT* put() noexcept
    {
        Clear();
        return this;
    }
};

} // namespace ATL
