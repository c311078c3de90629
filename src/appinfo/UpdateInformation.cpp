/*
 * Expands an update URL template from registry values. Each REG_SZ value of a key replaces its
 * %name% placeholder, and on request the REG_SZ values of the key's QueryParams subkey are
 * appended as query parameters the text does not yet carry. ExpandUpdateUrl can first run that
 * expansion against a volatile copy of the console's values, then expand the result again against
 * the caller's key. Between stages the text in out is copied into a string and len is set back to
 * the caller's room, so every stage can write the same buffer.
 */
#include "src/appinfo/UpdateInformation.h"

#include "foundation/UniqueHandle.h"
#include "src/appinfo/RegistryValue.h"
#include "src/appinfo/ScratchBuffer.h"

#include <algorithm>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <string_view>

namespace
{

// Keys are opened in the 64-bit view, so 32-bit and 64-bit builds read the same keys.
constexpr REGSAM QueryAccess = KEY_QUERY_VALUE | KEY_WOW64_64KEY;
// Full access is needed to create the volatile keys and write the copied values into them.
constexpr REGSAM VolatileAccess = KEY_ALL_ACCESS | KEY_WOW64_64KEY;
constexpr wchar_t KorvelKey[] = L"SOFTWARE\\Korvel";
// A value read for substitution, terminator included.
constexpr DWORD SubstituteValueChars = 1040;
// A placeholder or a query parameter, terminator included.
constexpr size_t ItemChars = 520;
// The longest working text of the placeholder replacement, terminator included, unless the given
// text is longer; no real URL comes near it.
constexpr size_t WorkingTextChars = 32768;

// Copied into the volatile key only when that key is newly created.
constexpr const wchar_t* ConsoleValues[] = {L"domain", L"lcid", L"lang", L"affid"};
constexpr const wchar_t* ConsoleQueryParams[] = {L"affid", L"lang", L"langid", L"lcid"};

struct RootName
{
    const wchar_t* name;
    HKEY root;
};
// Short and full name of each root. A first path part that matches none is not a root name, and
// SplitRegistryPath then reads the whole path under HKLM.
const RootName RootNames[] = {
    {L"HKCR", HKEY_CLASSES_ROOT},   {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKCU", HKEY_CURRENT_USER},   {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKCC", HKEY_CURRENT_CONFIG}, {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {L"HKLM", HKEY_LOCAL_MACHINE},  {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKU", HKEY_USERS},           {L"HKEY_USERS", HKEY_USERS},
};

// An ordinal comparison, so the locale never changes which names match; lengths are passed, so
// neither view needs a terminator.
bool EqualIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

// The string and container utilities may throw; the substitution reports that as its own code.
template <typename Body> DWORD WithoutExceptions(Body body) noexcept
{
    // Any other exception leaves through noexcept and ends the process.
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    catch (const std::length_error&)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// The names of the key's values in listed order; an index that cannot be read is skipped. Fails
// only when the key cannot say how many values it has.
DWORD ListValueNames(HKEY key, std::vector<std::wstring>& names)
{
    // longest is in characters without the terminator, so each name buffer gets longest + 1.
    DWORD count = 0;
    DWORD longest = 0;
    DWORD result = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                      &longest, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    std::wstring name;
    for (DWORD index = 0; index < count; ++index)
    {
        // Refilled on every pass, because the resize below shrank it to the last name's length.
        name.assign(static_cast<size_t>(longest) + 1, L'\0');
        DWORD chars = longest + 1;
        // A value removed since the count fails here and is skipped, so names may hold fewer than
        // count entries.
        if (::RegEnumValueW(key, index, name.data(), &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            continue;
        name.resize(chars);
        names.push_back(name);
    }
    return ERROR_SUCCESS;
}

// A string value of the stage's open key, read through the product's value reader; false for any
// other type and for a value that cannot be read whole.
bool ReadSubstituteValue(HKEY key, const std::wstring& name, int obfuscated, std::wstring& value)
{
    // With the byte count as the size, a longer value makes the read fail rather than be cut, and
    // it is skipped.
    wchar_t buffer[SubstituteValueChars] = {};
    DWORD bytes = sizeof(buffer);
    DWORD type = REG_NONE;
    const int flags = RegValueView64 | (obfuscated != 0 ? RegValueObfuscated : 0);
    // ReadRegistryValue gets a null subkey, so it reads through a second handle to key;
    // REG_EXPAND_SZ and REG_MULTI_SZ are not substitutes.
    if (ReadRegistryValue(key, nullptr, name.c_str(), &type, buffer, &bytes, flags) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    value.assign(buffer, wcsnlen(buffer, SubstituteValueChars - 1));
    return true;
}

// Splits keyPath for a stage: ERROR_INVALID_PARAMETER when it cannot be split.
DWORD SplitStageKey(const wchar_t* keyPath, wchar_t (&subkey)[SubkeyChars], HKEY& root)
{
    if (!SplitRegistryPath(keyPath, subkey, &root))
        return ERROR_INVALID_PARAMETER;
    return root != nullptr ? ERROR_SUCCESS : ERROR_BADKEY;
}

// Fills the volatile key from the console's keys; false when it cannot be created or opened. Only
// the call that creates it fills it, so later changes of the console's values wait for a restart.
bool PrepareVolatileSubstitutes()
{
    Vantic::UniqueRegKey volatileKey;
    DWORD disposition = 0;
    // A volatile key is held in memory only. It is gone after a restart, and the first call after
    // that creates and fills it again.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, VolatileSubstituteKey, 0, nullptr, REG_OPTION_VOLATILE,
                          VolatileAccess, nullptr, volatileKey.put(), &disposition) != ERROR_SUCCESS)
        return false;
    // An existing key counts as filled, even when the call that created it could not copy every
    // value.
    if (disposition != REG_CREATED_NEW_KEY)
        return true;

    // A value the console lacks is simply not copied.
    Vantic::UniqueRegKey console;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, ConsoleSubstituteKey, 0, QueryAccess, console.put()) ==
        ERROR_SUCCESS)
        for (const wchar_t* name : ConsoleValues)
            CopyRegistryValue(console.get(), volatileKey.get(), name);

    Vantic::UniqueRegKey volatileParams;
    // When the subkey cannot be made, the values already copied still serve, so the result stays
    // true.
    if (::RegCreateKeyExW(volatileKey.get(), QueryParamsKey, 0, nullptr, REG_OPTION_VOLATILE, VolatileAccess,
                          nullptr, volatileParams.put(), nullptr) != ERROR_SUCCESS)
        return true;
    Vantic::UniqueRegKey consoleParams;
    const std::wstring consoleParamsKey = std::wstring(ConsoleSubstituteKey) + L"\\" + QueryParamsKey;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, consoleParamsKey.c_str(), 0, QueryAccess, consoleParams.put()) ==
        ERROR_SUCCESS)
        for (const wchar_t* name : ConsoleQueryParams)
            CopyRegistryValue(consoleParams.get(), volatileParams.get(), name);
    return true;
}

} // namespace

DWORD ExpandUpdateUrl(const wchar_t* keyPath, const wchar_t* text, int queryParams, int obfuscated,
                      wchar_t* out, DWORD* len, int consoleSubstitutes)
{
    // out is checked here, so this entry never serves a size query with a null out.
    if (keyPath == nullptr || text == nullptr || len == nullptr || out == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Without console substitutes only the caller's key is used, in one stage.
    if (consoleSubstitutes == 0)
        return ExpandTemplate(keyPath, text, queryParams, obfuscated, out, len);
    {
        Vantic::UniqueRegKey korvel;
        // Only whether this key opens is checked; its error is returned unchanged and the handle
        // is closed at the end of the block.
        const DWORD result =
            ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, KorvelKey, 0, KEY_READ | KEY_WOW64_64KEY, korvel.put());
        if (result != ERROR_SUCCESS)
            return result;
    }
    // When the volatile key cannot be made, the caller's key alone is used rather than failing.
    if (!PrepareVolatileSubstitutes())
        return ExpandTemplate(keyPath, text, queryParams, obfuscated, out, len);

    // The console's own key already is what the volatile copy holds.
    wchar_t subkey[SubkeyChars];
    HKEY root = nullptr;
    // A path without a root name counts as HKLM here too, because SplitRegistryPath defaults to
    // it.
    if (SplitRegistryPath(keyPath, subkey, &root) && root == HKEY_LOCAL_MACHINE &&
        EqualIgnoringCase(subkey, ConsoleSubstituteKey))
        return ExpandTemplate(keyPath, text, queryParams, obfuscated, out, len);

    // The caller's room, noted because stage one overwrites *len with the size it used or needed.
    const DWORD noted = *len;
    // Placeholders that the console copy has no value for stay in the text for stage two.
    DWORD result = ExpandTemplate(VolatileSubstituteKey, text, queryParams, obfuscated, out, len);
    // ERROR_MORE_DATA returns stage one's size, which may differ from what stage two will need.
    if (result != ERROR_SUCCESS)
        return result;
    return WithoutExceptions([&] {
        // out is copied because stage two reads its input while it writes to the same buffer.
        const std::wstring stageOne(out);
        *len = noted;
        return ExpandTemplate(keyPath, stageOne.c_str(), queryParams, obfuscated, out, len);
    });
}

DWORD ExpandTemplate(const wchar_t* keyPath, const wchar_t* text, int queryParams, int obfuscated,
                     wchar_t* out, DWORD* len)
{
    if (keyPath == nullptr || text == nullptr || len == nullptr || out == nullptr)
        return ERROR_INVALID_PARAMETER;
    const DWORD noted = *len;
    const DWORD result = ApplySubstitutes(keyPath, text, obfuscated, out, len);
    // With queryParams 0 the substituted text is the result.
    if (result != ERROR_SUCCESS || queryParams == 0)
        return result;
    return WithoutExceptions([&] {
        const std::wstring substituted(out);
        *len = noted;
        return AppendQueryParams(keyPath, substituted.c_str(), obfuscated, out, len);
    });
}

DWORD ApplySubstitutes(const wchar_t* keyPath, const wchar_t* text, int obfuscated, wchar_t* out, DWORD* len)
{
    // out may be null; ReplacePlaceholders then reports only the size needed.
    if (keyPath == nullptr || text == nullptr || len == nullptr)
        return ERROR_INVALID_PARAMETER;
    wchar_t subkey[SubkeyChars];
    HKEY root = nullptr;
    DWORD result = SplitStageKey(keyPath, subkey, root);
    if (result != ERROR_SUCCESS)
        return result;
    Vantic::UniqueRegKey key;
    // A key that cannot be opened leaves the text unchanged: it is copied with no items.
    if (::RegOpenKeyExW(root, subkey, 0, QueryAccess, key.put()) != ERROR_SUCCESS)
        return ReplacePlaceholders(text, nullptr, 0, out, len);
    return WithoutExceptions([&] {
        std::vector<std::wstring> names;
        // A key whose value count cannot be read fails the stage, unlike a key that is missing.
        DWORD listed = ListValueNames(key.get(), names);
        if (listed != ERROR_SUCCESS)
            return listed;
        std::vector<SubstitutionItem> items;
        size_t count = 0;
        if (!names.empty())
        {
            listed = ReadSubstitutes(names, items, key.get(), count, obfuscated);
            if (listed != ERROR_SUCCESS)
                return listed;
        }
        return ReplacePlaceholders(text, items.data(), count, out, len);
    });
}

DWORD ReadSubstitutes(const std::vector<std::wstring>& names, std::vector<SubstitutionItem>& items, HKEY key,
                      size_t& count, int obfuscated)
{
    // count counts only the items this call appends; items is never cleared.
    count = 0;
    return WithoutExceptions([&]() -> DWORD {
        std::wstring value;
        for (const std::wstring& name : names)
        {
            if (!ReadSubstituteValue(key, name, obfuscated, value))
                continue;
            // "%name%" and its terminator must fit an item.
            if (name.size() + 3 > ItemChars)
                return ERROR_NOT_ENOUGH_MEMORY;
            // Items keep the listed order, which decides what later items see. With a = "%b%"
            // listed before b = "x", "%a%" becomes "%b%" and then "x"; listed the other way round,
            // "%b%" stays in the text.
            items.push_back({L"%" + name + L"%", value});
            ++count;
        }
        return ERROR_SUCCESS;
    });
}

DWORD ReplacePlaceholders(const wchar_t* text, const SubstitutionItem* items, size_t count, wchar_t* out,
                          DWORD* len)
{
    if (text == nullptr || len == nullptr || (items == nullptr && count != 0))
        return ERROR_INVALID_PARAMETER;
    // Only when there is room: a failure then leaves an empty string, not stale text.
    if (out != nullptr && *len > 0)
        out[0] = L'\0';
    return WithoutExceptions([&]() -> DWORD {
        std::wstring current(text);
        // Later items see what earlier ones inserted, so values that name each other grow the
        // text geometrically. One bound for every call, whatever len says, so that a size query
        // and the call with the room it reported agree: a text may grow past len and shrink back.
        const size_t bound = std::max(WorkingTextChars, current.size() + 1) - 1;
        // With a 100-character text the bound is 32767 characters, with a 40000-character text it
        // is 40000, so the unreplaced text always fits.
        std::wstring next;
        for (size_t i = 0; i < count; ++i)
        {
            const std::wstring& placeholder = items[i].placeholder;
            // An absent placeholder is skipped without rebuilding the text.
            if (CountOccurrences(current.c_str(), placeholder.c_str()) == 0)
                continue;
            const std::wstring& value = items[i].value;
            next.clear();
            size_t from = 0;
            // The search runs in current and resumes after each match, so a value that contains
            // its own placeholder does not loop.
            for (size_t at = current.find(placeholder); at != std::wstring::npos;
                 at = current.find(placeholder, from))
            {
                // Checked before each append, so the oversized text is never built.
                if (next.size() + (at - from) + value.size() > bound)
                    return ERROR_NOT_ENOUGH_MEMORY;
                next.append(current, from, at - from);
                next.append(value);
                from = at + placeholder.size();
            }
            if (next.size() + (current.size() - from) > bound)
                return ERROR_NOT_ENOUGH_MEMORY;
            next.append(current, from, std::wstring::npos);
            current.swap(next);
        }
        const size_t needed = current.size() + 1;
        if (needed > MAXDWORD)
            return ERROR_NOT_ENOUGH_MEMORY;
        // With out null the call is a size query: it succeeds, with len set to needed.
        if (out != nullptr && *len < needed)
        {
            *len = static_cast<DWORD>(needed);
            return ERROR_MORE_DATA;
        }
        if (out != nullptr)
            wmemcpy(out, current.c_str(), needed);
        *len = static_cast<DWORD>(needed);
        return ERROR_SUCCESS;
    });
}

DWORD AppendQueryParams(const wchar_t* keyPath, const wchar_t* text, int obfuscated, wchar_t* out, DWORD* len)
{
    if (keyPath == nullptr || text == nullptr || len == nullptr)
        return ERROR_INVALID_PARAMETER;
    wchar_t subkey[SubkeyChars];
    HKEY root = nullptr;
    const DWORD split = SplitStageKey(keyPath, subkey, root);
    if (split != ERROR_SUCCESS)
        return split;
    const size_t subkeyLength = wcslen(subkey);
    const std::wstring_view suffix = L"\\QueryParams";
    // The subkey with the suffix and its terminator must fit; a cut key name would name another
    // key.
    if (subkeyLength + suffix.size() >= SubkeyChars)
        return ERROR_BUFFER_OVERFLOW;
    // The copy takes one character past the view, which is the literal's terminator.
    wmemcpy(subkey + subkeyLength, suffix.data(), suffix.size() + 1);

    return WithoutExceptions([&]() -> DWORD {
        const std::wstring_view source(text);
        // A '?' anywhere means a query has begun, so even the first added parameter then starts
        // with '&'.
        const bool hasQuery = source.find(L'?') != std::wstring_view::npos;
        std::wstring parameters;
        Vantic::UniqueRegKey key;
        std::vector<std::wstring> names;
        // A subkey that is missing, or whose values cannot be counted, adds no parameters; the
        // text is still copied.
        if (::RegOpenKeyExW(root, subkey, 0, QueryAccess, key.put()) == ERROR_SUCCESS &&
            ListValueNames(key.get(), names) == ERROR_SUCCESS)
        {
            std::wstring value;
            for (const std::wstring& name : names)
            {
                if (!ReadSubstituteValue(key.get(), name, obfuscated, value))
                    continue;
                // A pair that does not fit 520 characters with its '=' and separator is skipped,
                // not cut.
                if (value.size() + name.size() + 2 >= ItemChars)
                    continue;
                // The text already carries that parameter.
                const std::wstring asFirst = L"?" + name + L"=";
                const std::wstring asNext = L"&" + name + L"=";
                // "a?lang=en" blocks a lang value, but "a?xlang=en" matches neither form, so lang
                // is added.
                if (source.find(asFirst) != std::wstring_view::npos ||
                    source.find(asNext) != std::wstring_view::npos)
                    continue;
                // "p" with affid = 7 and lang = en listed in that order becomes
                // "p?affid=7&lang=en".
                parameters += parameters.empty() && !hasQuery ? asFirst : asNext;
                parameters += value;
            }
        }
        const size_t needed = source.size() + parameters.size() + 1;
        if (needed > MAXDWORD)
            return ERROR_NOT_ENOUGH_MEMORY;
        // A null out succeeds whether the room is too small or not, with len set to the size
        // needed.
        if (*len < needed)
        {
            *len = static_cast<DWORD>(needed);
            return out != nullptr ? ERROR_MORE_DATA : ERROR_SUCCESS;
        }
        if (out != nullptr)
        {
            // Written in two copies; the second one carries the terminator.
            wmemcpy(out, source.data(), source.size());
            wmemcpy(out + source.size(), parameters.c_str(), parameters.size() + 1);
        }
        *len = static_cast<DWORD>(needed);
        return ERROR_SUCCESS;
    });
}

// Matches do not overlap, because the search resumes after each whole match: "aaaa" holds "aa"
// twice. An empty pattern counts 0 instead of looping.
size_t CountOccurrences(const wchar_t* text, const wchar_t* pattern)
{
    if (text == nullptr || pattern == nullptr || *pattern == L'\0')
        return 0;
    const size_t patternLength = wcslen(pattern);
    size_t count = 0;
    for (const wchar_t* at = wcsstr(text, pattern); at != nullptr; at = wcsstr(at + patternLength, pattern))
        ++count;
    return count;
}

// "HKCU\Software\X" gives HKEY_CURRENT_USER and "Software\X"; "Software\X" gives HKLM and the
// whole path. A path without a backslash, or with nothing after the first one, fails.
bool SplitRegistryPath(const wchar_t* path, wchar_t* subkey, HKEY* root)
{
    if (path == nullptr || *path == L'\0' || subkey == nullptr || root == nullptr)
        return false;
    subkey[0] = L'\0';
    *root = nullptr;
    const wchar_t* backslash = wcschr(path, L'\\');
    if (backslash == nullptr || backslash[1] == L'\0')
        return false;
    const std::wstring_view rootName(path, static_cast<size_t>(backslash - path));
    HKEY found = HKEY_LOCAL_MACHINE;
    const wchar_t* rest = path;
    for (const RootName& row : RootNames)
    {
        if (EqualIgnoringCase(rootName, row.name))
        {
            found = row.root;
            rest = backslash + 1;
            break;
        }
    }
    // A cut subkey would name another key.
    const size_t length = wcslen(rest);
    if (length >= SubkeyChars)
        return false;
    wmemcpy(subkey, rest, length + 1);
    *root = found;
    return true;
}

// The first query learns the byte size and the second reads into scratch of that size. Type and
// bytes are written unchanged, so a REG_EXPAND_SZ stays unexpanded.
DWORD CopyRegistryValue(HKEY source, HKEY destination, const wchar_t* name)
{
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    DWORD result = ::RegQueryValueExW(source, name, nullptr, &type, nullptr, &bytes);
    if (result != ERROR_SUCCESS)
        return result;
    ScratchBuffer buffer;
    if (!buffer.Allocate(bytes))
        return ERROR_NOT_ENOUGH_MEMORY;
    // A value that grew between the two queries gives ERROR_MORE_DATA here, and nothing is
    // written.
    result = ::RegQueryValueExW(source, name, nullptr, &type, buffer.get(), &bytes);
    if (result == ERROR_SUCCESS)
        result = ::RegSetValueExW(destination, name, 0, type, buffer.get(), bytes);
    return result;
}
