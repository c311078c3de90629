// Expansion of $(name) variables: the OS platform, parts of the host program's path, Windows known
// folders and any variables the caller supplies.
#pragma once

#include "foundation/OSInfo.h"
#include "foundation/ShlObjAPI.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace Vantic
{

// The caller's variables, keyed by the complete variable text as written ("$(App.Path)"), compared
// exactly. A callable's empty result leaves the variable as written.
using VariableMap = std::unordered_map<std::wstring, std::function<std::wstring()>>;

class CommonReplacements
{
public:
    using OSInfo = internal::OSInfoProxy<WinOSVersionAPI>;

    class _Impl;

    // Empty arguments are replaced by default objects. Touches neither the system nor the host path.
    explicit CommonReplacements(std::shared_ptr<ShlObjAPI> shell = nullptr,
                                std::shared_ptr<OSInfo> osInfo = nullptr);
    virtual ~CommonReplacements();

    // Replaces every variable in one left-to-right pass; a replacement is never searched again.
    // The caller's map wins over the built-in variables. Always true. A map entry without a
    // callable raises std::bad_function_call; a callable's failure passes unchanged.
    virtual bool Expand(std::wstring& text, const VariableMap& variables);
    // The same with no caller's variables (through the virtual table).
    virtual bool Expand(std::wstring& text);
    // The last expansion's variables found, then those whose replacement differs from their text.
    virtual std::pair<uint64_t, uint64_t> GetCounters();

private:
    std::shared_ptr<_Impl> m_impl;
};

namespace internal
{

// A path split as the host path is kept: each part with room for its terminator.
struct HostPathParts
{
    wchar_t drive[4];
    wchar_t directory[257];
    wchar_t fileName[257];
    wchar_t extension[257];
};

// The module's whole path split into parts; all parts empty when the path cannot be read whole or
// a part does not fit. (The host path is this for the process's executable, read once.)
void ReadModulePathParts(HMODULE module, HostPathParts& parts) noexcept;

} // namespace internal

} // namespace Vantic
