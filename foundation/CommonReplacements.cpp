#include "foundation/CommonReplacements.h"

#include "foundation/DllLoading.h"
#include "foundation/KnownFolders.h"
#include "foundation/RetryableOnce.h"
#include "foundation/StaticOrder.h"

#include <knownfolders.h>

#include <cstdlib>
#include <iterator>
#include <string_view>

namespace Vantic
{

namespace
{

// Which parts of the host path a variable joins, in path order.
enum HostPathPart : unsigned
{
    PartDrive = 1,
    PartDirectory = 2,
    PartFileName = 4,
    PartExtension = 8,
};

// Reads the process-wide host path, filled once on first use and never read again.
class HostPathReader
{
public:
    std::wstring Join(unsigned parts) const
    {
        s_once.Call([] { internal::ReadModulePathParts(nullptr, s_parts); });
        std::wstring text;
        if (parts & PartDrive)
            text += s_parts.drive;
        if (parts & PartDirectory)
            text += s_parts.directory;
        if (parts & PartFileName)
            text += s_parts.fileName;
        if (parts & PartExtension)
            text += s_parts.extension;
        return text;
    }

private:
    static Vantic::RetryableOnce s_once;
    static internal::HostPathParts s_parts;
};

constinit Vantic::RetryableOnce HostPathReader::s_once;
internal::HostPathParts HostPathReader::s_parts = {};

} // namespace

class CommonReplacements::_Impl
{
public:
    _Impl(std::shared_ptr<ShlObjAPI> shellObject, std::shared_ptr<OSInfo> osInfoObject)
        : shell(std::move(shellObject)), osInfo(std::move(osInfoObject))
    {
    }

    std::wstring KnownFolder(REFKNOWNFOLDERID id) const
    {
        std::wstring path;
        if (FAILED(GetKnownFolderPathString(*shell, id, 0, path)))
            return std::wstring();
        return path;
    }

    std::wstring Platform() const
    {
        switch (osInfo->GetPlatformCode())
        {
        case OsPlatformLegacy:
            return L"win32";
        case OsPlatformCurrent:
            return L"x64";
        case OsPlatformNotDetermined:
            return L"PlatformUnknown";
        default:
            return std::wstring();
        }
    }

    std::shared_ptr<ShlObjAPI> shell;
    std::shared_ptr<OSInfo> osInfo;
    HostPathReader hostPath;
    uint64_t found = 0;
    uint64_t changed = 0;
};

namespace
{

using BuiltInVariable = std::function<std::wstring(CommonReplacements::_Impl&)>;
using BuiltInTable = std::unordered_map<std::wstring, BuiltInVariable>;

BuiltInVariable HostPath(unsigned parts)
{
    return [parts](CommonReplacements::_Impl& impl) { return impl.hostPath.Join(parts); };
}

BuiltInVariable KnownFolder(const KNOWNFOLDERID& id)
{
    return [id](CommonReplacements::_Impl& impl) { return impl.KnownFolder(id); };
}

// Built at start-up without reading the system.
ZOD_STATIC_ORDER(VariableTable)
const BuiltInTable g_builtInVariables = {
    {L"$(OS.Platform)", [](CommonReplacements::_Impl& impl) { return impl.Platform(); }},
    {L"$(App.Binary)", HostPath(PartFileName | PartExtension)},
    {L"$(App.Name)", HostPath(PartFileName)},
    {L"$(App.Folder)", HostPath(PartDrive | PartDirectory)},
    {L"$(App.Path)", HostPath(PartDrive | PartDirectory | PartFileName | PartExtension)},
    {L"$(FOLDERID_Profile)", KnownFolder(FOLDERID_Profile)},
    {L"$(FOLDERID_Desktop)", KnownFolder(FOLDERID_Desktop)},
    {L"$(FOLDERID_Documents)", KnownFolder(FOLDERID_Documents)},
    {L"$(FOLDERID_LocalAppDataLow)", KnownFolder(FOLDERID_LocalAppDataLow)},
    {L"$(FOLDERID_LocalAppData)", KnownFolder(FOLDERID_LocalAppData)},
    {L"$(FOLDERID_RoamingAppData)", KnownFolder(FOLDERID_RoamingAppData)},
    {L"$(FOLDERID_ProgramData)", KnownFolder(FOLDERID_ProgramData)},
    {L"$(FOLDERID_ProgramFiles)", KnownFolder(FOLDERID_ProgramFiles)},
    {L"$(FOLDERID_ProgramFilesX64)", KnownFolder(FOLDERID_ProgramFilesX64)},
    {L"$(FOLDERID_ProgramFilesX86)", KnownFolder(FOLDERID_ProgramFilesX86)},
    {L"$(FOLDERID_ProgramFilesCommon)", KnownFolder(FOLDERID_ProgramFilesCommon)},
    {L"$(FOLDERID_ProgramFilesCommonX64)", KnownFolder(FOLDERID_ProgramFilesCommonX64)},
    {L"$(FOLDERID_ProgramFilesCommonX86)", KnownFolder(FOLDERID_ProgramFilesCommonX86)},
};

// Where the next variable at or after `from` lies: "$(", a name of one or more characters other
// than '$', '(' and ')', then ")". A plain scan, not a regular expression: the runtime's matcher
// recurses once per character and a long text would overflow the thread's stack.
bool FindVariable(std::wstring_view text, size_t from, size_t& begin, size_t& end) noexcept
{
    for (;;)
    {
        const size_t open = text.find(L"$(", from);
        if (open == std::wstring_view::npos)
            return false;
        const size_t stop = text.find_first_of(L"$()", open + 2);
        // Without one of them no later candidate can close either.
        if (stop == std::wstring_view::npos)
            return false;
        if (stop > open + 2 && text[stop] == L')')
        {
            begin = open;
            end = stop + 1;
            return true;
        }
        // The name ran into a '$' or a parenthesis: the next candidate starts there at the earliest.
        from = stop;
    }
}

} // namespace

CommonReplacements::CommonReplacements(std::shared_ptr<ShlObjAPI> shell, std::shared_ptr<OSInfo> osInfo)
{
    if (!shell)
        shell = std::make_shared<ShlObjAPI>();
    if (!osInfo)
        osInfo = std::make_shared<OSInfo>();
    m_impl = std::make_shared<_Impl>(std::move(shell), std::move(osInfo));
}

CommonReplacements::~CommonReplacements() = default;

bool CommonReplacements::Expand(std::wstring& text, const VariableMap& variables)
{
    const std::wstring working = std::move(text);
    text.clear();
    m_impl->found = 0;
    m_impl->changed = 0;

    size_t rest = 0;
    size_t begin = 0;
    size_t end = 0;
    while (FindVariable(working, rest, begin, end))
    {
        ++m_impl->found;
        const std::wstring variable = working.substr(begin, end - begin);
        std::wstring replacement;
        if (const auto own = variables.find(variable); own != variables.end())
            replacement = own->second();
        else if (const auto builtIn = g_builtInVariables.find(variable); builtIn != g_builtInVariables.end())
            replacement = builtIn->second(*m_impl);
        if (replacement.empty())
            replacement = variable;
        if (replacement != variable)
            ++m_impl->changed;
        text.append(working, rest, begin - rest);
        text += replacement;
        rest = end;
    }
    text.append(working, rest, std::wstring::npos);
    return true;
}

bool CommonReplacements::Expand(std::wstring& text)
{
    return Expand(text, VariableMap());
}

std::pair<uint64_t, uint64_t> CommonReplacements::GetCounters()
{
    return {m_impl->found, m_impl->changed};
}

namespace internal
{

void ReadModulePathParts(HMODULE module, HostPathParts& parts) noexcept
{
    parts = {};
    try
    {
        // The whole path or nothing: a path cut at a buffer would name another file.
        const std::wstring path = GetModuleFileNameString(module);
        if (path.empty())
            return;
        if (_wsplitpath_s(path.c_str(), parts.drive, std::size(parts.drive), parts.directory,
                          std::size(parts.directory), parts.fileName, std::size(parts.fileName),
                          parts.extension, std::size(parts.extension)) != 0)
            parts = {};
    }
    catch (...)
    {
        // Out of memory while reading the path: the parts stay empty, as for an unreadable path.
        parts = {};
    }
}

} // namespace internal

} // namespace Vantic
