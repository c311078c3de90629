// The registrar: runs a registration script over HKEY_CLASSES_ROOT.
//
// Script form:
//   HKCR { <key>... }                       (also HKEY_CLASSES_ROOT)
//   <key>   := [NoRemove | ForceRemove] <name> [= s '<text>'] [{ <key or val>... }]
//   <val>   := val <name> = s '<text>'
//   <name>  := a bare word, or a quoted text
// Tokens are separated by blanks; in quoted texts '' stands for one quote. %NAME% is replaced by
// the replacement of that name in names and texts alike (after the script was split into
// tokens, so a value can never change the script's form); %% stands for one percent sign.
// Registration: ForceRemove keys are deleted with their subkeys and made afresh, every listed key
// is created and its values written. Unregistration: every listed key but a NoRemove one is
// deleted with its subkeys; in a NoRemove key only its listed subkeys and values are removed.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ATL
{

class CRegistrar
{
public:
    // Blocks nest at most this deep, the root's included. Scripts come only from the module's own
    // resources and need a handful; a deeper one is malformed.
    static constexpr unsigned MaxNesting = 32;

    // A later replacement of the same name replaces the earlier one.
    void AddReplacement(std::wstring_view name, std::wstring_view value);

    // The whole script is read and checked before the registry is touched: a script that cannot
    // be read, or that nests deeper than MaxNesting, fails with HRESULT_FROM_WIN32(ERROR_INVALID_DATA)
    // and changes nothing. A failing registry step ends the run with its error.
    HRESULT Register(std::wstring_view script) const noexcept;
    HRESULT Unregister(std::wstring_view script) const noexcept;

private:
    HRESULT Run(std::wstring_view script, bool doRegister) const noexcept;

    std::vector<std::pair<std::wstring, std::wstring>> m_replacements;
};

// The text of the REGISTRY resource with the id (UTF-8, or UTF-16LE after a byte-order mark).
HRESULT LoadRegistrarScript(HINSTANCE instance, UINT resourceId, std::wstring& script);

} // namespace ATL
