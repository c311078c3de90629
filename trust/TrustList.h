// The trust lists: the built-in list set and the signed, replaceable trust list file
// "trusted.js" with the sections VER, ORG, SER and SHA.
#pragma once

#include "foundation/LockGuards.h"
#include "foundation/UniqueHandle.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace CodeTrust
{

// The built-in list set (see SignerCheck.h for the forms).
extern const DWORD BuiltInTrustListVersion;
extern const wchar_t* const BuiltInSignerNames[];
extern const BYTE* const BuiltInRootThumbprints[];
extern const DWORD BuiltInRootThumbprintCount;
extern const wchar_t* const BuiltInDeniedSerials[];
// The one certificate that may sign the trust list file.
extern const BYTE TrustListSignerThumbprint[20];

// Told to every process after a successful replacement of the trust list file.
inline constexpr wchar_t TrustListReplacedAtom[] = L"1F8C40B9-E275-4D36-A0C1-9B57D3E6F041";

// The signer check of a file with the list set that applies: the loaded trust list file's,
// else the built-in one passed in (then the file is loaded and used when it is newer).
[[nodiscard]] bool VerifyFileWithTrustLists(const wchar_t* path, DWORD builtInVersion,
                                            const wchar_t* const* names, const BYTE* const* thumbprints,
                                            DWORD thumbprintCount, const wchar_t* const* deniedSerials);

// Installs a candidate trust list file when it is signed by the trust-list signer and newer
// than both the loaded list and the built-in one.
[[nodiscard]] bool InstallTrustList(const wchar_t* candidatePath);

[[nodiscard]] bool VerifyTrustListSignature(const wchar_t* path);

namespace internal
{
// The trust list file carries its pinned signer's signature alone: any second signer, whoever it
// is, refuses the file.
[[nodiscard]] bool TrustListSignerCountAccepted(DWORD signerCount);
} // namespace internal

// Whole-file lock of the trust list file: shared while it is read, exclusive while it is
// replaced. A file that does not open, or a lock that is not granted, does not stop the caller.
class CFileLock
{
public:
    CFileLock(const wchar_t* path, bool exclusive);
    ~CFileLock() { Release(); }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    void Release();
    bool IsLocked() const { return m_locked != 0; }

private:
    Vantic::UniqueFile m_file;
    DWORD m_locked = 0;
    OVERLAPPED m_overlapped = {};
};

// Scope guard over the list's lock taken exclusive, for loading and replacing.
using Vantic::ExclusiveLockGuard;

class CTrustList
{
public:
    // A null path gives the default location under the system drive's Program Files.
    explicit CTrustList(const wchar_t* path = nullptr);
    ~CTrustList();
    CTrustList(const CTrustList&) = delete;
    CTrustList& operator=(const CTrustList&) = delete;

    [[nodiscard]] bool Load(); // the caller holds the lock exclusive
    [[nodiscard]] bool LockedLoad();
    [[nodiscard]] bool IsLoaded();
    [[nodiscard]] bool Reload();
    bool Reset(); // the caller holds the lock exclusive
    void ClearLists();
    [[nodiscard]] bool Replace(const wchar_t* candidatePath);

    bool ParseSections(FILE* stream);
    bool BuildLists();

    // Read these while holding the lock shared.
    SRWLOCK& Lock() { return m_lock; }
    bool Loaded() const { return m_loaded != 0; }
    DWORD Version() const { return m_version; }
    const wchar_t* const* Names() const { return m_names.empty() ? nullptr : m_names.data(); }
    const BYTE* const* Thumbprints() const { return m_thumbprints.empty() ? nullptr : m_thumbprints.data(); }
    DWORD ThumbprintCount() const { return m_thumbprintCount; }
    const wchar_t* const* Serials() const { return m_serials.empty() ? nullptr : m_serials.data(); }
    const std::map<std::wstring, std::vector<std::wstring>>& Sections() const { return m_sections; }
    const std::wstring& Path() const { return m_path; }

private:
    DWORD m_version = 0;
    std::vector<const wchar_t*> m_names;
    // One entry per SHA line: a null entry for a line that is no 20-byte thumbprint.
    std::vector<const BYTE*> m_thumbprints;
    DWORD m_thumbprintCount = 0;
    std::vector<const wchar_t*> m_serials;
    SRWLOCK m_lock = SRWLOCK_INIT;
    std::map<std::wstring, std::vector<std::wstring>> m_sections;
    DWORD m_loaded = 0;
    std::wstring m_path;
    std::vector<std::vector<BYTE>> m_thumbprintBytes;
};

// The process-wide trust list of the file at its default location, built during static
// initialisation; null before that and once it has been torn down at unload.
CTrustList* ProcessTrustList();

// Reads the next line that is neither empty nor a comment, trimmed of spaces and tabs.
[[nodiscard]] bool ReadContentLine(FILE* stream, std::wstring& line);
// No value for an empty text or one of odd length; throws std::invalid_argument when a pair
// begins with no hex digit (the file is then invalid).
std::optional<std::vector<BYTE>> HexToBytes(const std::wstring& text);
std::wstring TrimCopy(const std::wstring& text, const wchar_t* set);

} // namespace CodeTrust
