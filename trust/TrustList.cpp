/*
 * Decides whether a file's signer is accepted, using either the built-in list set or the signed
 * trust list file, and installs newer versions of that file. VerifyFileWithTrustLists uses the
 * loaded file's lists when there are any. Otherwise it tries the built-in lists first, then loads
 * the file and uses it only when its VER is higher than the built-in version. Load verifies the
 * file's signature before parsing it under a shared file lock. ParseSections groups lines by
 * [section], and BuildLists turns them into null-terminated pointer arrays that point into
 * m_sections. Load, Reset and Replace run under the list's SRW lock held exclusive, and readers
 * hold it shared.
 */
#include "trust/TrustList.h"

#include "trust/SignedFile.h"
#include "trust/SignerCheck.h"
#include "trust/TrustSettings.h"

#include "foundation/StaticOrder.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <share.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>

namespace CodeTrust
{

const DWORD BuiltInTrustListVersion = 7;

// The null entry ends the name list, the same way the ORG and SER arrays built from the file end.
const wchar_t* const BuiltInSignerNames[] = {TRUST_SETTINGS_SIGNER_NAMES nullptr};

namespace
{
const BYTE RootThumbprintBytes[6][20] = {TRUST_SETTINGS_ROOT_THUMBPRINTS};
} // namespace

// One pointer per 20-byte row of the table; the count below must match the number of rows.
const BYTE* const BuiltInRootThumbprints[] = {RootThumbprintBytes[0], RootThumbprintBytes[1],
                                              RootThumbprintBytes[2], RootThumbprintBytes[3],
                                              RootThumbprintBytes[4], RootThumbprintBytes[5]};
const DWORD BuiltInRootThumbprintCount = 6;
// No serial is denied by the built-in set: the array holds only its terminator.
const wchar_t* const BuiltInDeniedSerials[] = {nullptr};
const BYTE TrustListSignerThumbprint[20] = TRUST_SETTINGS_LIST_SIGNER_THUMBPRINT;

namespace
{

constexpr wchar_t DefaultRelativePath[] = L"Program Files\\Common Files\\Korvel\\Platform\\Core\\trusted.js";
constexpr wchar_t TemporaryName[] = L"trusted.tmp";
constexpr wchar_t Blanks[] = L" \t";
constexpr DWORD Sha1Length = 20;
// Both halves of the lock range: the whole file, whatever its size.
constexpr DWORD WholeFile = MAXDWORD;

// Takes the drive root of the Windows directory, for example "C:\Windows" becomes "C:\", and
// appends the relative path. An empty result means the list never loads.
std::wstring DefaultTrustListPath()
{
    wchar_t buffer[MAX_PATH] = {};
    UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
    // A length of MAX_PATH or more means the buffer was too small and nothing usable was written.
    if (length == 0 || length >= MAX_PATH)
        return {};
    PathStripToRootW(buffer);
    if (!PathAppendW(buffer, DefaultRelativePath))
        return {};
    return buffer;
}

// A text shorter than the prefix compares unequal, so "/" does not start with "//".
bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// Unsigned decimal or hex text as the standard conversion reads it, within 32 bits.
unsigned long ToUnsigned(const std::wstring& text, int base)
{
    // Throws std::invalid_argument when there is no digit and std::out_of_range above the range of
    // unsigned long; callers catch std::exception.
    return std::stoul(text, nullptr, base);
}

} // namespace

// A text made only of set characters gives an empty string; " \tab " gives "ab".
std::wstring TrimCopy(const std::wstring& text, const wchar_t* set)
{
    size_t first = text.find_first_not_of(set);
    if (first == std::wstring::npos)
        return {};
    size_t last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

bool ReadContentLine(FILE* stream, std::wstring& line)
{
    for (;;)
    {
        std::wstring raw;
        int c = 0;
        bool any = false;
        while ((c = std::fgetc(stream)) != EOF)
        {
            any = true;
            if (c == '\n')
                break;
            // Each byte is one character of that code: no code-page conversion.
            raw.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        }
        if (!any)
            return false;
        std::wstring trimmed = TrimCopy(raw, Blanks);
        if (trimmed.empty() || StartsWith(trimmed, L"/*") || StartsWith(trimmed, L"//") ||
            StartsWith(trimmed, L"*/"))
            continue;
        line = std::move(trimmed);
        return true;
    }
}

// Each pair of characters becomes one byte: "0A1b" gives {0x0A, 0x1B}.
std::optional<std::vector<BYTE>> HexToBytes(const std::wstring& text)
{
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::vector<BYTE> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(ToUnsigned(text.substr(i, 2), 16) & 0xFF));
    return bytes;
}

// Opens the file for reading with full sharing, so the open itself blocks no other reader or the
// replacement. The handle is synchronous, so LockFileEx waits until the lock over the whole range
// is granted.
CFileLock::CFileLock(const wchar_t* path, bool exclusive)
    : m_file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr))
{
    if (m_file)
        m_locked = LockFileEx(m_file.get(), exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, WholeFile, WholeFile,
                              &m_overlapped)
                       ? 1
                       : 0;
}

// Can be called more than once: the destructor calls it again after an explicit Release and then
// finds nothing to undo.
void CFileLock::Release()
{
    if (m_locked)
        UnlockFileEx(m_file.get(), 0, WholeFile, WholeFile, &m_overlapped);
    m_locked = 0;
    m_file.reset();
}

CTrustList::CTrustList(const wchar_t* path)
{
    // The process-wide list is built during static initialisation, where a failure could only end
    // the process: without a path it never loads, and checks keep to the built-in lists.
    try
    {
        m_path = path != nullptr ? std::wstring(path) : DefaultTrustListPath();
    }
    catch (const std::exception&)
    {
        m_path.clear();
    }
}

// Takes the lock exclusive so that no reader holding it shared is in the middle of using the lists
// while they are emptied.
CTrustList::~CTrustList()
{
    AcquireSRWLockExclusive(&m_lock);
    Reset();
    ReleaseSRWLockExclusive(&m_lock);
}

// Returns at once when already loaded. m_sections is empty whenever m_loaded is 0, because every
// failing path clears it, so parsing never appends to an earlier file's sections.
bool CTrustList::Load()
{
    if (m_loaded)
        return true;
    try
    {
        if (m_path.empty() || !PathFileExistsW(m_path.c_str()) || !VerifyTrustListSignature(m_path.c_str()))
            return false;
        CFileLock fileLock(m_path.c_str(), false);
        FILE* stream = _wfsopen(m_path.c_str(), L"rt", _SH_DENYNO);
        bool parsed = stream != nullptr && ParseSections(stream);
        if (stream != nullptr)
            std::fclose(stream);
        // The file lock is let go before BuildLists, which works only on the sections already in
        // memory.
        fileLock.Release();
        if (parsed)
        {
            m_loaded = BuildLists() ? 1 : 0;
            if (!m_loaded)
            {
                ClearLists();
                m_sections.clear();
            }
            return m_loaded != 0;
        }
    }
    catch (const std::exception&)
    {
    }
    ClearLists();
    m_sections.clear();
    m_loaded = 0;
    return false;
}

bool CTrustList::LockedLoad()
{
    AcquireSRWLockExclusive(&m_lock);
    // The lock is taken on the line above; the guard releases it when the function returns.
    ExclusiveLockGuard guard(m_lock);
    return Load();
}

bool CTrustList::IsLoaded()
{
    AcquireSRWLockShared(&m_lock);
    SharedLockGuard guard(m_lock);
    return m_loaded != 0;
}

bool CTrustList::Reload()
{
    AcquireSRWLockExclusive(&m_lock);
    ExclusiveLockGuard guard(m_lock);
    // Reset is needed because Load returns early while the old lists are loaded.
    Reset();
    return Load();
}

bool CTrustList::Reset()
{
    if (m_loaded)
    {
        ClearLists();
        m_sections.clear();
        m_loaded = 0;
    }
    return true;
}

void CTrustList::ClearLists()
{
    m_version = 0;
    m_names.clear();
    m_serials.clear();
    m_thumbprints.clear();
    m_thumbprintBytes.clear();
    m_thumbprintCount = 0;
}

// Lines before the first header are dropped, and a repeated header adds to the same section. An
// empty header such as "[ ]" refuses the whole file.
bool CTrustList::ParseSections(FILE* stream)
{
    std::wstring current;
    std::wstring line;
    while (ReadContentLine(stream, line))
    {
        if (line.size() >= 2 && line.front() == L'[' && line.back() == L']')
        {
            current = TrimCopy(line.substr(1, line.size() - 2), Blanks);
            if (current.empty())
                return false;
            continue;
        }
        if (!current.empty())
            m_sections[current].push_back(line);
    }
    return true;
}

// VER needs exactly one line, for example "7" gives version 7. The name and serial arrays point
// into m_sections' strings, so they stay valid only while m_sections is unchanged, which is why
// both are always cleared together. A missing ORG or SER section leaves its array empty, and its
// accessor then returns null.
bool CTrustList::BuildLists()
{
    try
    {
        ClearLists();
        auto ver = m_sections.find(L"VER");
        if (ver == m_sections.end() || ver->second.size() != 1)
            return false;
        m_version = static_cast<DWORD>(ToUnsigned(ver->second.front(), 10));

        auto references = [this](const wchar_t* name, std::vector<const wchar_t*>& out) {
            auto section = m_sections.find(name);
            if (section == m_sections.end())
                return;
            for (const std::wstring& value : section->second)
                out.push_back(value.c_str());
            out.push_back(nullptr);
        };
        references(L"ORG", m_names);
        references(L"SER", m_serials);

        auto sha = m_sections.find(L"SHA");
        if (sha != m_sections.end())
        {
            m_thumbprintBytes.reserve(sha->second.size());
            for (const std::wstring& value : sha->second)
                m_thumbprintBytes.push_back(HexToBytes(value).value_or(std::vector<BYTE>()));
            // Pointers are taken only after every line has been converted, so they point at the
            // byte vectors' final storage.
            for (const std::vector<BYTE>& bytes : m_thumbprintBytes)
                m_thumbprints.push_back(bytes.size() == Sha1Length ? bytes.data() : nullptr);
            // The count includes the null entries of lines that are not 20-byte thumbprints.
            m_thumbprintCount = static_cast<DWORD>(m_thumbprints.size());
        }
        return true;
    }
    catch (const std::exception&)
    {
        ClearLists();
        return false;
    }
}

bool CTrustList::Replace(const wchar_t* candidatePath)
{
    AcquireSRWLockExclusive(&m_lock);
    ExclusiveLockGuard guard(m_lock);
    if (candidatePath == nullptr || m_path.empty())
        return false;
    // Held exclusive while the file is replaced, so no process reads it under its shared lock at
    // the same time.
    CFileLock fileLock(m_path.c_str(), true);

    wchar_t temporary[MAX_PATH] = {};
    lstrcpynW(temporary, m_path.c_str(), MAX_PATH);
    PathRemoveFileSpecW(temporary);
    // Creates the folder when it is missing; its result is not needed, since a failed copy below
    // returns false.
    SHCreateDirectoryExW(nullptr, temporary, nullptr);
    if (!PathAppendW(temporary, TemporaryName))
        return false;

    if (!CopyFileW(candidatePath, temporary, FALSE))
        return false;
    bool replaced = PathFileExistsW(m_path.c_str())
                        ? ReplaceFileW(m_path.c_str(), temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                       nullptr, nullptr) != FALSE
                        : MoveFileW(temporary, m_path.c_str()) != FALSE;
    if (!replaced)
    {
        // The new file takes the old one's place at the next start.
        MoveFileExW(temporary, m_path.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT);
        return false;
    }
    fileLock.Release();
    // Other processes see the atom in VerifyFileWithTrustLists and reload their lists.
    GlobalAddAtomW(TrustListReplacedAtom);
    Reset();
    // The candidate's signature is checked again here, by Load on the installed file.
    return Load();
}

namespace
{

// Set while the process-wide list exists, so that a check during the rest of the unload finds
// none instead of a destroyed one.
constinit std::atomic<bool> g_processListAlive{false};

// The list member is built before the constructor body sets the flag, and the destructor body
// clears the flag before the member is destroyed.
class ProcessListHolder
{
public:
    ProcessListHolder() { g_processListAlive.store(true, std::memory_order_release); }
    // Runs before the list's own destructor empties it.
    ~ProcessListHolder() { g_processListAlive.store(false, std::memory_order_release); }
    ProcessListHolder(const ProcessListHolder&) = delete;
    ProcessListHolder& operator=(const ProcessListHolder&) = delete;

    CTrustList list;
};

// Default path, file not read until a check needs it.
ZOD_STATIC_ORDER(TrustList) ProcessListHolder g_processList;

} // namespace

CTrustList* ProcessTrustList()
{
    return g_processListAlive.load(std::memory_order_acquire) ? &g_processList.list : nullptr;
}

namespace internal
{

// Zero signers are refused as well as two or more.
bool TrustListSignerCountAccepted(DWORD signerCount)
{
    return signerCount == 1;
}

} // namespace internal

// Requires exactly one signer whose certificate, found in the message's store, has the pinned
// SHA-1 thumbprint. The whole file must also pass VerifyFileTrust.
bool VerifyTrustListSignature(const wchar_t* path)
{
    if (path == nullptr || *path == L'\0')
        return false;
    internal::SignedFile file;
    DWORD count = 0;
    if (!file.Open(path) || !file.SignerCount(count) || !internal::TrustListSignerCountAccepted(count))
        return false;
    Vantic::UniqueHeapMem<CMSG_SIGNER_INFO> signer;
    if (internal::GetSignerInfo(file.Message(), 0, signer) != internal::FetchResult::Ok)
        return false;
    const Vantic::UniqueCertContext certificate = internal::FindSignerCertificate(file.Store(), signer.get());
    if (!certificate)
        return false;
    BYTE hash[Sha1Length] = {};
    DWORD size = sizeof(hash);
    const bool pinned =
        CertGetCertificateContextProperty(certificate.get(), CERT_SHA1_HASH_PROP_ID, hash, &size) &&
        size == sizeof(hash) && std::memcmp(hash, TrustListSignerThumbprint, sizeof(hash)) == 0;
    return pinned && internal::VerifyFileTrust(path) == ERROR_SUCCESS;
}

namespace
{

// The check with the file's lists. Whether they are loaded is read under the same shared
// lock: lists emptied in between would otherwise accept any signer and any root.
bool VerifyWithFileLists(CTrustList& list, const wchar_t* path, const DWORD* newerThan)
{
    AcquireSRWLockShared(&list.Lock());
    SharedLockGuard guard(list.Lock());
    // With newerThan set, the file counts only when its version is strictly higher: a file of
    // version 7 against built-in version 7 gives false.
    if (!list.Loaded() || (newerThan != nullptr && list.Version() <= *newerThan))
        return false;
    return VerifyFileSigner(path, list.Names(), list.Thumbprints(), list.ThumbprintCount(), list.Serials());
}

} // namespace

bool VerifyFileWithTrustLists(const wchar_t* path, DWORD builtInVersion, const wchar_t* const* names,
                              const BYTE* const* thumbprints, DWORD thumbprintCount,
                              const wchar_t* const* deniedSerials)
{
    try
    {
        CTrustList* processList = ProcessTrustList();
        if (processList == nullptr)
            return false;
        CTrustList& list = *processList;
        if (list.IsLoaded())
        {
            if (VerifyWithFileLists(list, path, nullptr))
                return true;
            // The atom is not removed here, so once it exists every failing check reloads the file
            // before it answers.
            if (GlobalFindAtomW(TrustListReplacedAtom) != 0 && list.Reload())
                return VerifyWithFileLists(list, path, nullptr);
            return false;
        }
        // While the file is not loaded, the built-in lists are tried first, and the file is loaded
        // only when they reject the signer.
        if (VerifyFileSigner(path, names, thumbprints, thumbprintCount, deniedSerials))
            return true;
        if (!list.LockedLoad())
            return false;
        return VerifyWithFileLists(list, path, &builtInVersion);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool InstallTrustList(const wchar_t* candidatePath)
{
    try
    {
        // An empty path rather than null, because null would give the default path and so the
        // installed file itself.
        CTrustList candidate(candidatePath != nullptr ? candidatePath : L"");
        if (!candidate.LockedLoad())
            return false;
        CTrustList* processList = ProcessTrustList();
        if (processList == nullptr)
            return false;
        CTrustList& list = *processList;
        if (list.IsLoaded())
        {
            AcquireSRWLockShared(&list.Lock());
            SharedLockGuard guard(list.Lock());
            if (list.Loaded() && list.Version() >= candidate.Version())
                return false;
        }
        // A candidate must also be above the built-in version: with BuiltInTrustListVersion 7, a
        // candidate whose VER is 8 passes and one whose VER is 7 is refused.
        if (candidate.Version() <= BuiltInTrustListVersion)
            return false;
        return list.Replace(candidatePath);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace CodeTrust
