#include "foundation/FileVersionInfo.h"

#include "foundation/KnownFolders.h"
#include "foundation/StringUtils.h"

namespace Vantic
{

namespace
{

struct Translation
{
    WORD language;
    WORD codePage;
};

} // namespace

FileVersionInfo::FileVersionInfo() = default;

FileVersionInfo::~FileVersionInfo() = default;

bool FileVersionInfo::Load(const std::wstring& fileName)
{
    if (m_loaded)
        return false;
    const DWORD size = ::GetFileVersionInfoSizeW(fileName.c_str(), nullptr);
    if (size == 0)
        return false;
    m_versionData.assign(size, 0);
    m_loaded = ::GetFileVersionInfoW(fileName.c_str(), 0, size, m_versionData.data()) == TRUE;
    if (!m_loaded)
        m_versionData.clear();
    return m_loaded;
}

std::wstring FileVersionInfo::QueryValue(const std::wstring& key) const
{
    if (!m_loaded || m_versionData.empty())
        return std::wstring();
    void* block = const_cast<uint8_t*>(m_versionData.data());
    const uint8_t* const dataEnd = m_versionData.data() + m_versionData.size();

    void* table = nullptr;
    UINT tableBytes = 0;
    if (!::VerQueryValueW(block, L"\\VarFileInfo\\Translation", &table, &tableBytes) || table == nullptr)
        return std::wstring();

    const auto* translations = static_cast<const Translation*>(table);
    for (UINT i = 0; i < tableBytes / sizeof(Translation); ++i)
    {
        const std::wstring subBlock =
            FormatWString(L"\\StringFileInfo\\%04X%04X\\%s", translations[i].language,
                          translations[i].codePage, key.c_str());
        void* value = nullptr;
        UINT length = 0;
        if (!::VerQueryValueW(block, subBlock.c_str(), &value, &length))
            continue;
        if (value == nullptr)
            return std::wstring();
        // The text runs to its terminator; the reported length is not relied on. The scan stops
        // at the end of the data so a resource without a terminator cannot be read past.
        const auto* text = static_cast<const wchar_t*>(value);
        const auto* position = reinterpret_cast<const uint8_t*>(text);
        if (position < m_versionData.data() || position >= dataEnd)
            return std::wstring();
        const size_t room = static_cast<size_t>(dataEnd - position) / sizeof(wchar_t);
        size_t count = 0;
        while (count < room && text[count] != L'\0')
            ++count;
        return std::wstring(text, count);
    }
    return std::wstring();
}

SystemFileVersionInfo::SystemFileVersionInfo(std::shared_ptr<ShlObjAPI> shell)
    : m_shell(shell ? std::move(shell) : std::make_shared<ShlObjAPI>())
{
}

SystemFileVersionInfo::~SystemFileVersionInfo() = default;

bool SystemFileVersionInfo::Load(const std::wstring& fileName)
{
    return FileVersionInfo::Load(GetSystemFolder() + fileName);
}

std::wstring SystemFileVersionInfo::GetSystemFolder()
{
    if (!m_systemFolder.empty())
        return m_systemFolder;
    std::wstring folder;
    // Not cached on failure: the next call asks again, and meanwhile the root of the current drive serves.
    if (FAILED(GetKnownFolderPathString(*m_shell, SystemFolderId, 0, folder)))
        return L"\\";
    m_systemFolder = folder + L"\\";
    return m_systemFolder;
}

} // namespace Vantic
