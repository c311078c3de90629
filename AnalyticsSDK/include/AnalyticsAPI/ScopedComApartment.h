// Joins the multithreaded COM apartment for the length of one scope, leaving it only if it joined.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace Zarvo::Analytics
{

namespace internal
{

// Runs call(context) and tells whether it returned: an access violation raised inside the call
// and left unhandled by the call's own handlers ends it there and gives false. The frames in
// between are abandoned (C++ objects in them are not destroyed), so guard C code only. Other
// exceptions pass on.
bool CallGuardedAgainstAccessViolation(void (*call)(void*), void* context) noexcept;

// The COM runtime's apartment entry and exit.
struct ComRuntime
{
    static HRESULT Initialize() noexcept { return ::CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    static void Uninitialize() noexcept { ::CoUninitialize(); }
};

// Runtime provides static Initialize() -> HRESULT and Uninitialize().
template <class Runtime> class BasicScopedComApartment
{
public:
    // The stored result of an entry that faulted.
    static constexpr HRESULT FaultedEntry = HRESULT_FROM_NT(EXCEPTION_ACCESS_VIOLATION);

    BasicScopedComApartment() noexcept { Enter(); }
    ~BasicScopedComApartment() { Leave(); }
    BasicScopedComApartment(const BasicScopedComApartment&) = delete;
    BasicScopedComApartment& operator=(const BasicScopedComApartment&) = delete;

    // A thread already in another apartment (RPC_E_CHANGED_MODE) is not entered and works on in
    // the apartment it is in. An entry that faulted counts as not made either: leaving after it
    // could end an apartment that belongs to the thread's owner.
    void Enter() noexcept
    {
        if (m_entered)
            return;
        HRESULT result = E_UNEXPECTED;
        if (!CallGuardedAgainstAccessViolation(
                [](void* out) { *static_cast<HRESULT*>(out) = Runtime::Initialize(); }, &result))
            result = FaultedEntry;
        m_result = result;
        m_entered = SUCCEEDED(result);
    }

    void Leave() noexcept
    {
        if (!m_entered)
            return;
        m_entered = false;
        CallGuardedAgainstAccessViolation([](void*) { Runtime::Uninitialize(); }, nullptr);
        m_result = S_OK;
    }

    bool Entered() const noexcept { return m_entered; }
    HRESULT Result() const noexcept { return m_result; }

private:
    HRESULT m_result = E_UNEXPECTED;
    bool m_entered = false;
};

} // namespace internal

using ScopedComApartment = internal::BasicScopedComApartment<internal::ComRuntime>;

} // namespace Zarvo::Analytics
