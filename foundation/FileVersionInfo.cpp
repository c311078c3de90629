/*
 * Reads a file's version resource into an owned byte buffer and answers queries from it. QueryRaw
 * checks the root's stated length before VerQueryValueW walks the buffer, and it bounds every
 * result by the buffer's end. TranslationTable, QueryText and QueryValue all read through
 * QueryRaw. SystemFileVersionInfo loads files by name from the System folder, which it caches
 * after the first successful lookup.
 */
#include "foundation/FileVersionInfo.h"

#include "foundation/KnownFolders.h"
#include "foundation/StringUtils.h"

#include <cstring>
#include <cwchar>

namespace Vantic
{

FileVersionInfo::FileVersionInfo() = default;

FileVersionInfo::~FileVersionInfo() = default;

bool FileVersionInfo::Load(const std::wstring& fileName)
{
    // A second Load on the same object is refused, so loaded data is never replaced.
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

bool FileVersionInfo::QueryRaw(const std::wstring& subBlock, const uint8_t*& value, size_t& room,
                               UINT& statedLength) const
{
    value = nullptr;
    room = 0;
    statedLength = 0;
    // The platform walks the blocks by their stated lengths: a root that claims more than the data
    // holds is not handed to it.
    if (!m_loaded || m_versionData.size() < sizeof(WORD))
        return false;
    WORD rootLength = 0;
    // The first WORD of the resource is the root block's total length; memcpy reads it without
    // needing alignment.
    memcpy(&rootLength, m_versionData.data(), sizeof(rootLength));
    if (rootLength > m_versionData.size())
        return false;
    void* found = nullptr;
    if (!::VerQueryValueW(const_cast<uint8_t*>(m_versionData.data()), subBlock.c_str(), &found,
                          &statedLength))
        return false;
    const auto* position = static_cast<const uint8_t*>(found);
    const uint8_t* const begin = m_versionData.data();
    const uint8_t* const end = begin + m_versionData.size();
    // A pointer outside the buffer still gives success, but with no value. Room counts the bytes
    // from the value to the buffer's end: 40 for a value 60 bytes into 100.
    if (position != nullptr && position >= begin && position < end)
    {
        value = position;
        room = static_cast<size_t>(end - position);
    }
    return true;
}

std::span<const VersionTranslation> FileVersionInfo::TranslationTable() const
{
    const uint8_t* table = nullptr;
    size_t room = 0;
    UINT statedBytes = 0;
    // A table not aligned for VersionTranslation cannot be read in place, so it counts as empty.
    if (!QueryRaw(L"\\VarFileInfo\\Translation", table, room, statedBytes) || table == nullptr ||
        reinterpret_cast<uintptr_t>(table) % alignof(VersionTranslation) != 0)
        return {};
    // Only entries inside the data count, whatever length the table states.
    const size_t bytes = statedBytes < room ? statedBytes : room;
    // The count rounds down, so a partial entry at the end is dropped.
    return {reinterpret_cast<const VersionTranslation*>(table), bytes / sizeof(VersionTranslation)};
}

std::optional<std::wstring> FileVersionInfo::QueryText(const std::wstring& subBlock) const
{
    const uint8_t* value = nullptr;
    size_t room = 0;
    UINT statedLength = 0;
    if (!QueryRaw(subBlock, value, room, statedLength))
        return std::nullopt;
    // A found key with no readable text is an empty string, unlike a failed query, which gives
    // nullopt.
    if (value == nullptr || reinterpret_cast<uintptr_t>(value) % alignof(wchar_t) != 0)
        return std::wstring();
    const auto* text = reinterpret_cast<const wchar_t*>(value);
    return std::wstring(text, wcsnlen(text, room / sizeof(wchar_t)));
}

std::wstring FileVersionInfo::QueryValue(const std::wstring& key) const
{
    for (const VersionTranslation& translation : TranslationTable())
    {
        // Each part is written as four hex digits: language 0x0409 with code page 0x04B0 gives
        // "040904B0".
        const std::optional<std::wstring> text = QueryText(FormatWString(
            L"\\StringFileInfo\\%04X%04X\\%s", translation.language, translation.codePage, key.c_str()));
        // The first translation that has the key answers, even with an empty text.
        if (text)
            return *text;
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
    // The name is appended as given, so a name with folders is read from below the System folder.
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
