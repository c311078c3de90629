/*
 * Gathers the product's version details and builds the product-information records from them.
 * CZelVersionInfo::Load reads build, version2 and gmtdate from the substitute key and the
 * last-update text from the product key. It fills empty version parts from the compiled-in version
 * text and, when gmtdate is non-zero and formats, replaces the last-update text with that local
 * date. BuildProductInfo uses Load, joins version2 and build with at most two full stops, fetches
 * three resource labels and fills records 0 to 2 with label and value pairs.
 */
#include "src/appinfo/ProductInfo.h"

#include "src/appinfo/LResult.h"
#include "src/appinfo/ProductStrings.h"

#include <string_view>

namespace
{

constexpr wchar_t ProductKey[] = L"Software\\Korvel\\Zel";
constexpr wchar_t SubstituteKey[] = L"Software\\Korvel\\Zel\\AppInfo\\Substitute";
// Resource string numbers of the three record labels.
constexpr unsigned ProductVersionLabel = 11012;
constexpr unsigned VersionTextLabel = 11011;
constexpr unsigned LastUpdateLabel = 11013;
constexpr int DateChars = 260;
// Seconds from 1601 to 1970, in the 100-nanosecond ticks of a FILETIME.
constexpr ULONGLONG UnixEpochTicks = 116444736000000000ULL;
constexpr ULONGLONG TicksPerSecond = 10000000ULL;

// The part of the compiled-in version between the given full stops (counted from 1; 0 is the start).
std::wstring VersionPart(size_t fromStop, size_t toStop)
{
    const std::wstring_view text = ProductVersionText;
    size_t begin = 0;
    size_t end = std::wstring_view::npos;
    size_t stops = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != L'.')
            continue;
        ++stops;
        if (stops == fromStop)
            begin = i + 1;
        if (stops == toStop)
        {
            end = i;
            break;
        }
    }
    return std::wstring(text.substr(begin, end == std::wstring_view::npos ? end : end - begin));
}

} // namespace

void CZelVersionInfo::Load()
{
    build = ReadRegString(HKEY_LOCAL_MACHINE, SubstituteKey, L"build");
    version2 = ReadRegString(HKEY_LOCAL_MACHINE, SubstituteKey, L"version2");
    gmtdate = ReadRegDword(HKEY_LOCAL_MACHINE, SubstituteKey, L"gmtdate");
    lastUpdate = ReadRegString(HKEY_LOCAL_MACHINE, ProductKey, L"Last Update");
    if (version2.empty())
        version2 = VersionPart(0, 2);
    if (build.empty())
        build = VersionPart(2, 3);
    std::wstring date;
    // A gmtdate of 0 or a date that fails to format leaves the registry's Last Update text.
    if (gmtdate != 0 && FormatLocalDate(gmtdate, date))
        lastUpdate = date;
}

bool FormatLocalDate(DWORD secondsSince1970, std::wstring& date)
{
    // The DWORD is widened by the ULONGLONG product, so no seconds value overflows. For example,
    // 86400 gives 116445600000000000 ticks.
    const ULONGLONG ticks = UnixEpochTicks + secondsSince1970 * TicksPerSecond;
    const FILETIME utcTime = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc = {};
    SYSTEMTIME local = {};
    // A null time zone means the currently active one.
    if (!::FileTimeToSystemTime(&utcTime, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return false;
    wchar_t text[DateChars] = {};
    // With no date-format flag and no picture, this gives the user's short date form.
    if (::GetDateFormatW(LOCALE_USER_DEFAULT, LOCALE_USE_CP_ACP, &local, nullptr, text, DateChars) == 0)
        return false;
    date = text;
    return true;
}

std::wstring JoinVersionText(const std::wstring& version2, const std::wstring& build)
{
    // Taken whole, so that no part is lost to a fixed buffer.
    std::wstring text = version2 + L"." + build;
    size_t stops = 0;
    for (wchar_t c : text)
        stops += c == L'.';
    // The join is cut back at its last full stops until only two remain, so 5.2 joined with 1.7
    // becomes 5.2.1. At least one character is always kept.
    for (size_t i = text.size(); i > 1 && stops > 2; --i)
    {
        if (text[i - 1] == L'.')
        {
            text.resize(i - 1);
            --stops;
        }
    }
    return text;
}

long BuildProductInfo(long* count, tagKRPRODUCT_INFO** records)
{
    CZelVersionInfo version;
    version.Load();
    const std::wstring productVersion =
        std::to_wstring(ProductVersionMajor) + L"." + std::to_wstring(ProductVersionMinor);
    const std::wstring versionText = JoinVersionText(version.version2, version.build);

    CCoMemAlloc<wchar_t> productVersionLabel;
    CCoMemAlloc<wchar_t> versionTextLabel;
    CCoMemAlloc<wchar_t> lastUpdateLabel;
    GetResourceString(ProductVersionLabel, productVersionLabel);
    GetResourceString(VersionTextLabel, versionTextLabel);
    GetResourceString(LastUpdateLabel, lastUpdateLabel);

    CSKrProductInfo info(ProductInfoRecords);
    // Here *records is left unchanged, and the outcome is MakeLResult(14), which is 0x0800000E
    // because bit 0x10000 is clear.
    if (!info.HasRecords())
    {
        *count = 0;
        return MakeLResult(ERROR_OUTOFMEMORY);
    }
    info.SetInfo(0, productVersionLabel.m_p, productVersion.c_str());
    info.SetInfo(1, versionTextLabel.m_p, versionText.c_str());
    info.SetInfo(2, lastUpdateLabel.m_p, version.lastUpdate.c_str());
    *records = info.Detach();
    *count = ProductInfoRecords;
    return 0;
}
