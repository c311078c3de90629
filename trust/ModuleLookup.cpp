#include "trust/ModuleLookup.h"

#include "foundation/UniqueHandle.h"

#include <psapi.h>

#include <memory>
#include <new>

// The handler recognises the fault by the address of the one load instruction, so any other
// access violation in the process still reaches its own handlers.
asm(R"(
    .text
    .p2align 4
    .globl CodeTrustGuardedLoadPointer
    .def CodeTrustGuardedLoadPointer; .scl 2; .type 32; .endef
CodeTrustGuardedLoadPointer:
    .globl CodeTrustGuardedLoadInstruction
CodeTrustGuardedLoadInstruction:
    movq (%rcx), %rax
    .globl CodeTrustGuardedLoadResume
CodeTrustGuardedLoadResume:
    ret
)");

namespace CodeTrust
{

namespace
{

constexpr DWORD ModuleTableSize = 4096;
constexpr DWORD LongestPath = 32768;
// Handlers added first are asked first.
constexpr ULONG FirstHandler = 1;

LONG CALLBACK GuardedLoadHandler(EXCEPTION_POINTERS* info)
{
    if (info->ExceptionRecord->ExceptionCode != static_cast<DWORD>(STATUS_ACCESS_VIOLATION) ||
        info->ContextRecord->Rip != reinterpret_cast<DWORD64>(CodeTrustGuardedLoadInstruction))
        return EXCEPTION_CONTINUE_SEARCH;
    info->ContextRecord->Rax = 0;
    info->ContextRecord->Rip = reinterpret_cast<DWORD64>(CodeTrustGuardedLoadResume);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Registered only for the duration of one read: a handler left behind would point into this
// module after it was unloaded.
class GuardedLoadScope
{
public:
    GuardedLoadScope() : m_handle(AddVectoredExceptionHandler(FirstHandler, &GuardedLoadHandler)) {}
    ~GuardedLoadScope()
    {
        if (m_handle != nullptr)
            RemoveVectoredExceptionHandler(m_handle);
    }
    GuardedLoadScope(const GuardedLoadScope&) = delete;
    GuardedLoadScope& operator=(const GuardedLoadScope&) = delete;
    bool Active() const { return m_handle != nullptr; }

private:
    void* m_handle;
};

// GetModuleFileNameExW cuts a long path silently; a cut path can name another file, so only a path
// that fits the caller's buffer whole counts.
bool ReadWholeModulePath(HANDLE process, HMODULE module, wchar_t* path)
{
    const DWORD length = GetModuleFileNameExW(process, module, path, MAX_PATH);
    if (length == 0)
    {
        path[0] = L'\0';
        return false;
    }
    if (length < MAX_PATH - 1)
        return true;
    std::unique_ptr<wchar_t[]> whole(new (std::nothrow) wchar_t[LongestPath + 1]);
    if (!whole)
    {
        path[0] = L'\0';
        return false;
    }
    const DWORD wholeLength = GetModuleFileNameExW(process, module, whole.get(), LongestPath + 1);
    if (wholeLength != 0 && wholeLength < MAX_PATH)
        return true;
    path[0] = L'\0';
    return false;
}

} // namespace

DWORD GetModulePathFromAddress(const void* address, wchar_t* path)
{
    if (address == nullptr || path == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::unique_ptr<HMODULE[]> modules(new (std::nothrow) HMODULE[ModuleTableSize]);
    if (!modules)
        return ERROR_NOT_ENOUGH_MEMORY;
    const Vantic::UniqueHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId()));
    if (!process)
        return GetLastError();
    DWORD needed = 0;
    if (!EnumProcessModules(process.get(), modules.get(), ModuleTableSize * sizeof(HMODULE), &needed))
        return GetLastError();
    const DWORD count =
        needed / sizeof(HMODULE) < ModuleTableSize ? needed / sizeof(HMODULE) : ModuleTableSize;
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    for (DWORD i = 0; i < count; ++i)
    {
        MODULEINFO info = {};
        if (!GetModuleInformation(process.get(), modules[i], &info, sizeof(info)))
            continue;
        const auto base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
        if (base <= target && target < base + info.SizeOfImage)
            return ReadWholeModulePath(process.get(), modules[i], path) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }
    return ERROR_ACCESS_DENIED;
}

const void* GetClassObjectCodeAddress(IUnknown* object)
{
    if (object == nullptr)
        return nullptr;
    GuardedLoadScope guard;
    if (!guard.Active())
        return nullptr;
    const std::uintptr_t table = CodeTrustGuardedLoadPointer(object);
    if (table == 0)
        return nullptr;
    return reinterpret_cast<const void*>(CodeTrustGuardedLoadPointer(reinterpret_cast<const void*>(table)));
}

} // namespace CodeTrust
