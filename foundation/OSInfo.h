// Which Windows this runs on: version kind, platform code, version numbers and kernel32's
// product version, worked out once per proxy object.
#pragma once

#include "foundation/FileVersionInfo.h"
#include "foundation/StringUtils.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace Vantic
{

enum OsVersionKind : int32_t
{
    OsVersionUnknown = 0,
    OsVersionWin95 = 1,
    OsVersionWin98 = 2,
    OsVersionNt4OrEarlier = 3,
    OsVersionWin2000 = 4,
    OsVersionWinMe = 5,
    OsVersionXp = 6,
    OsVersionVista = 7,
    OsVersionWin7 = 8,
    OsVersionWin8 = 9,
    OsVersionWin81 = 10,
    OsVersionWin10 = 11,
    OsVersionUnknownNt = 12,
};

enum OsPlatformCode : int32_t
{
    OsPlatformLegacy = 0,
    OsPlatformCurrent = 1,
    OsPlatformNotDetermined = 2,
};

struct OsVersionNumbers
{
    uint32_t major;
    uint32_t minor;
    uint16_t servicePackMajor;
};

struct KernelFileVersion
{
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    uint32_t revision;
};

// The system's version test; every question the OS information asks goes through it.
class WinOSVersionAPI
{
public:
    virtual BOOL VerifyVersionInfo(OSVERSIONINFOEXW* versionInfo, DWORD typeMask, DWORDLONG conditionMask);
};

namespace internal
{

// Runs function once per word: 0 idle, 1 being evaluated, 2 done. A false result returns the word
// to idle so that a later call evaluates again. An exception is treated as a false result: the word
// goes back to idle before it passes on, so waiting threads take over the evaluation instead of
// spinning on a word that would never leave 1.
template <class Function> void SpinOnce(volatile LONG* word, Function&& function)
{
    for (;;)
    {
        const LONG seen = ::InterlockedCompareExchange(word, 1, 0);
        if (seen == 2)
            return;
        if (seen == 0)
            break;
        YieldProcessor();
    }
    bool done = false;
    try
    {
        done = function();
    }
    catch (...)
    {
        ::InterlockedExchange(word, 0);
        throw;
    }
    ::InterlockedExchange(word, done ? 2 : 0);
}

// Finds a minor version from 0 to limit rounded up to a multiple of 8, asking only whether the
// minor is below a value and whether it equals one; limit when it lies beyond. less(v) and
// equal(v) answer those questions.
template <class Less, class Equal>
void SearchMinorVersion(uint32_t& minor, uint32_t limit, Less&& less, Equal&& equal)
{
    const uint32_t upper = (limit + 7) / 8 * 8;
    uint32_t m = 8;
    while (m <= upper && !less(m))
        m += 8;
    if (m > upper)
    {
        minor = limit;
        return;
    }
    m -= 4;
    for (uint32_t step : {2u, 1u})
        m = less(m) ? m - step : m + step;
    if (!equal(m))
        m -= 1;
    minor = m;
}

// IsWow64Process looked up in kernel32 at run time; false when it or its answer is missing.
bool QueryIsWow64Process();

template <class VersionApi> class OSInfoProxy
{
public:
    class _Impl
    {
    public:
        // kernelFile replaces the System folder's kernel32.dll as the source of the version numbers
        // (it is asked to Load "kernel32.dll" on each evaluation); empty uses the real file.
        _Impl(VersionApi& versionApi, std::shared_ptr<FileVersionInfo> kernelFile)
            : versionTest(versionApi), kernelFileSource(std::move(kernelFile))
        {
        }
        _Impl(const _Impl&) = delete;
        _Impl& operator=(const _Impl&) = delete;

        virtual bool ReadKernelVersion(KernelFileVersion& out)
        {
            std::shared_ptr<FileVersionInfo> file = kernelFileSource;
            if (!file)
                file = std::make_shared<SystemFileVersionInfo>();
            if (!file->Load(L"kernel32.dll"))
                return false;
            const auto pieces = SplitWString(file->QueryValue(L"ProductVersion"), L'.', false);
            if (pieces.empty())
                return false;
            uint32_t* const fields[] = {&out.major, &out.minor, &out.build, &out.revision};
            for (uint32_t* field : fields)
                *field = 0;
            for (size_t i = 0; i < pieces.size() && i < 4; ++i)
            {
                // unsigned long is 32 bits here: a larger number raises std::out_of_range.
                *fields[i] = static_cast<uint32_t>(std::stoul(pieces[i], nullptr, 10));
            }
            return true;
        }

        bool Evaluate()
        {
            if (!ReadKernelVersion(kernelVersion))
                return false;
            if (IsPlatformId(VER_PLATFORM_WIN32_WINDOWS))
            {
                // Only a found minor counts as a classification; a failed search leaves the
                // getters on their defaults instead of answering with the search's limit.
                const bool classified = ClassifyWin9x();
                if (classified)
                    ::InterlockedExchange(&evaluated, 1);
                return classified;
            }
            if (IsPlatformId(VER_PLATFORM_WIN32_NT))
            {
                ClassifyNt();
                ::InterlockedExchange(&evaluated, 1);
                return true;
            }
            return false;
        }

        bool IsPlatformId(DWORD id)
        {
            OSVERSIONINFOEXW info = {};
            info.dwOSVersionInfoSize = sizeof(info);
            info.dwPlatformId = id;
            return Ask(info, VER_PLATFORMID, VER_EQUAL);
        }

        bool TestMinorVersion(DWORD value, BYTE condition)
        {
            OSVERSIONINFOEXW info = {};
            info.dwOSVersionInfoSize = sizeof(info);
            info.dwMinorVersion = value;
            return Ask(info, VER_MINORVERSION, condition);
        }

        void ProbeServicePack(uint16_t& out, uint16_t highest)
        {
            out = 0;
            for (uint16_t k = highest; k >= 1; --k)
            {
                OSVERSIONINFOEXW info = {};
                info.dwOSVersionInfoSize = sizeof(info);
                info.wServicePackMajor = k;
                if (Ask(info, VER_SERVICEPACKMAJOR, VER_EQUAL))
                {
                    out = k;
                    return;
                }
            }
        }

        bool ClassifyWin9x()
        {
            constexpr uint32_t limit = 100;
            SearchMinorVersion(
                minor, limit, [this](uint32_t v) { return TestMinorVersion(v, VER_LESS); },
                [this](uint32_t v) { return TestMinorVersion(v, VER_EQUAL); });
            if (minor == limit)
                return false;
            major = 4;
            servicePack = 0;
            platformCode = OsPlatformLegacy;
            kind = minor == 0 ? OsVersionWin95 : minor < 90 ? OsVersionWin98 : OsVersionWinMe;
            return true;
        }

        void ClassifyNt()
        {
            major = kernelVersion.major;
            minor = kernelVersion.minor;
            servicePack = 0;
            platformCode = OsPlatformCurrent;
            if (major <= 4)
            {
                kind = OsVersionNt4OrEarlier;
                platformCode = OsPlatformLegacy;
            }
            else if (major == 5 && minor == 0)
            {
                kind = OsVersionWin2000;
                platformCode = OsPlatformLegacy;
                ProbeServicePack(servicePack, 4);
            }
            else if (major == 5)
            {
                kind = OsVersionXp;
                ProbeServicePack(servicePack, 3);
            }
            else if (major == 6 && minor == 0)
            {
                kind = OsVersionVista;
                ProbeServicePack(servicePack, 2);
            }
            else if (major == 6 && minor == 1)
            {
                kind = OsVersionWin7;
                ProbeServicePack(servicePack, 1);
            }
            else if (major == 6)
            {
                kind = minor == 2 ? OsVersionWin8 : OsVersionWin81;
            }
            else if (major == 10)
            {
                kind = OsVersionWin10;
            }
            else
            {
                kind = OsVersionUnknownNt;
            }
        }

        volatile LONG onceWord = 0;
        LONG evaluated = 0;
        uint32_t major = 0;
        uint32_t minor = 0;
        uint16_t servicePack = 0;
        KernelFileVersion kernelVersion = {};
        int32_t kind = OsVersionUnknown;
        int32_t platformCode = 0;
        VersionApi& versionTest;
        std::shared_ptr<FileVersionInfo> kernelFileSource;

    private:
        bool Ask(OSVERSIONINFOEXW& info, DWORD type, BYTE condition)
        {
            return versionTest.VerifyVersionInfo(&info, type, ::VerSetConditionMask(0, type, condition)) == 1;
        }
    };

    OSInfoProxy() : m_impl(std::make_shared<_Impl>(m_versionTest, nullptr)) {}

    explicit OSInfoProxy(VersionApi versionTest, std::shared_ptr<FileVersionInfo> kernelFile = nullptr)
        : m_versionTest(std::move(versionTest)),
          m_impl(std::make_shared<_Impl>(m_versionTest, std::move(kernelFile)))
    {
    }

    // The implementation refers to this object's version test.
    OSInfoProxy(const OSInfoProxy&) = delete;
    OSInfoProxy& operator=(const OSInfoProxy&) = delete;

    virtual ~OSInfoProxy() = default;

    virtual OsVersionKind GetVersionKind()
    {
        if (!Available())
            return OsVersionUnknown;
        return static_cast<OsVersionKind>(m_impl->kind);
    }

    virtual OsPlatformCode GetPlatformCode()
    {
        if (!Available())
            return OsPlatformNotDetermined;
        return static_cast<OsPlatformCode>(m_impl->platformCode);
    }

    // True only for a known kind; the record is filled all the same.
    virtual bool GetVersionNumbers(OsVersionNumbers& out)
    {
        out = {};
        if (!Available())
            return false;
        out.major = m_impl->major;
        out.minor = m_impl->minor;
        out.servicePackMajor = m_impl->servicePack;
        return m_impl->kind != OsVersionUnknownNt;
    }

    virtual bool GetVersionKindAndPlatform(OsVersionKind& kind, OsPlatformCode& platformCode)
    {
        if (!Available())
        {
            kind = OsVersionUnknown;
            platformCode = OsPlatformNotDetermined;
            return false;
        }
        kind = static_cast<OsVersionKind>(m_impl->kind);
        platformCode = static_cast<OsPlatformCode>(m_impl->platformCode);
        return true;
    }

    virtual bool IsWow64() { return QueryIsWow64Process(); }

    virtual bool IsNtPlatform() { return IsPlatformId(VER_PLATFORM_WIN32_NT); }

    virtual bool GetKernelFileVersion(KernelFileVersion& out)
    {
        out = {};
        if (!Available())
            return false;
        out = m_impl->kernelVersion;
        return true;
    }

    // Asks the system on every call.
    bool IsPlatformId(DWORD id) { return m_impl->IsPlatformId(id); }

protected:
    bool Available()
    {
        _Impl& impl = *m_impl;
        SpinOnce(&impl.onceWord, [&impl] { return impl.Evaluate(); });
        return ::InterlockedCompareExchange(&impl.evaluated, 0, 0) == 1;
    }

    VersionApi m_versionTest;
    std::shared_ptr<_Impl> m_impl;
};

} // namespace internal

} // namespace Vantic
