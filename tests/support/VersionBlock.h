// Hand-made version resources (the 32-bit, UTF-16 form GetFileVersionInfoW delivers), and a version
// reader that holds one, for cases a compiled resource cannot express.
#pragma once

#include "foundation/FileVersionInfo.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ZodTest
{

using Bytes = std::vector<uint8_t>;

inline void AppendWide(Bytes& out, const std::wstring& text, bool terminated)
{
    const size_t chars = text.size() + (terminated ? 1 : 0);
    const size_t at = out.size();
    out.resize(at + chars * sizeof(wchar_t));
    std::memcpy(out.data() + at, text.c_str(), chars * sizeof(wchar_t));
}

inline void PadToDword(Bytes& out)
{
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// One block: wLength, wValueLength (as stated, which a malformed block may overstate), wType, the
// key, the value and the children, each DWORD-aligned.
inline Bytes VersionBlock(const std::wstring& key, WORD type, const Bytes& value, WORD statedValueLength,
                          const std::vector<Bytes>& children = {})
{
    Bytes out(3 * sizeof(WORD));
    AppendWide(out, key, true);
    PadToDword(out);
    out.insert(out.end(), value.begin(), value.end());
    for (const Bytes& child : children)
    {
        PadToDword(out);
        out.insert(out.end(), child.begin(), child.end());
    }
    const WORD header[3] = {static_cast<WORD>(out.size()), statedValueLength, type};
    std::memcpy(out.data(), header, sizeof(header));
    return out;
}

// A String block; without its terminator the text ends where the block ends.
inline Bytes VersionString(const std::wstring& key, const std::wstring& text, bool terminated = true)
{
    Bytes value;
    AppendWide(value, text, terminated);
    return VersionBlock(key, 1, value, static_cast<WORD>(text.size() + (terminated ? 1 : 0)));
}

// The Translation entries (language, code page) with the byte length the table states, in the
// block that holds them.
inline Bytes TranslationVar(const std::vector<Vantic::VersionTranslation>& entries, WORD statedBytes)
{
    Bytes value(entries.size() * sizeof(Vantic::VersionTranslation));
    std::memcpy(value.data(), entries.data(), value.size());
    return VersionBlock(L"VarFileInfo", 1, {}, 0, {VersionBlock(L"Translation", 0, value, statedBytes)});
}

// A string table named by its language and code page ("040904B0"), and the block that holds them.
inline Bytes StringTable(const std::wstring& languageAndCodePage, const std::vector<Bytes>& strings)
{
    return VersionBlock(languageAndCodePage, 1, {}, 0, strings);
}
inline Bytes StringFileInfo(const std::vector<Bytes>& tables)
{
    return VersionBlock(L"StringFileInfo", 1, {}, 0, tables);
}

// The root, with no fixed file information.
inline Bytes VersionRoot(const std::vector<Bytes>& children)
{
    return VersionBlock(L"VS_VERSION_INFO", 0, {}, 0, children);
}

// A version reader holding hand-made data. Whatever follows the data (beyond) stays in the
// buffer's spare room, where a read past the data would find it and give itself away.
class HandMadeVersionInfo : public Vantic::FileVersionInfo
{
public:
    explicit HandMadeVersionInfo(const Bytes& data, const Bytes& beyond = {})
    {
        m_versionData = data;
        m_versionData.insert(m_versionData.end(), beyond.begin(), beyond.end());
        m_versionData.resize(data.size());
        m_loaded = true;
    }
    // Makes the root claim another length than the data holds.
    void SetRootLength(WORD length) { std::memcpy(m_versionData.data(), &length, sizeof(length)); }
};

} // namespace ZodTest
