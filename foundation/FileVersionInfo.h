// A file's version resource, loaded once and queried by string name.
#pragma once

#include "foundation/ShlObjAPI.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Vantic
{

// One entry of a version resource's translation table.
struct VersionTranslation
{
    WORD language;
    WORD codePage;
};

// Construct, Load once, then any number of QueryValue calls. Not locked: one thread at a time.
// No read goes past the version data, whatever lengths the resource states.
class FileVersionInfo
{
public:
    FileVersionInfo();
    virtual ~FileVersionInfo();
    FileVersionInfo(const FileVersionInfo&) = delete;
    FileVersionInfo& operator=(const FileVersionInfo&) = delete;

    // False when already loaded (the data held stays) or when the file has no readable version
    // resource; a failed attempt leaves the object not loaded.
    virtual bool Load(const std::wstring& fileName);

    // The value of the first translation that has the key, even when that value is empty;
    // empty when not loaded or no translation has it.
    virtual std::wstring QueryValue(const std::wstring& key) const;

    // The translation table's entries that lie wholly inside the version data; none when not
    // loaded or the table is missing.
    std::span<const VersionTranslation> TranslationTable() const;
    // The text of a sub-block up to its terminator or the end of the version data (the length the
    // resource reports is not relied on); empty when the value lies outside the data; nothing when
    // not loaded or the query fails.
    std::optional<std::wstring> QueryText(const std::wstring& subBlock) const;

protected:
    std::vector<uint8_t> m_versionData;
    bool m_loaded = false;

private:
    // VerQueryValueW on the version data: false when not loaded, when the root block claims more
    // than the data holds, or when the query fails. value is null unless it lies inside the data;
    // room is the bytes from it to the data's end.
    bool QueryRaw(const std::wstring& subBlock, const uint8_t*& value, size_t& room,
                  UINT& statedLength) const;
};

// Version resource of a file in the System folder, given by bare name.
class SystemFileVersionInfo : public FileVersionInfo
{
public:
    // Without a shell front a default Vantic::ShlObjAPI is used.
    explicit SystemFileVersionInfo(std::shared_ptr<ShlObjAPI> shell = nullptr);
    ~SystemFileVersionInfo() override;

    // Loads the System folder's file of that name. When the folder cannot be found the name is
    // looked up at the root of the current drive, and the next call asks for the folder again.
    bool Load(const std::wstring& fileName) override;

protected:
    // The System folder with a trailing backslash, cached once found; a lone backslash otherwise.
    std::wstring GetSystemFolder();

private:
    std::shared_ptr<ShlObjAPI> m_shell;
    std::wstring m_systemFolder;
};

} // namespace Vantic
