/*
 * Turns a registration script into registry changes under HKEY_CLASSES_ROOT in two phases.
 * Tokenize splits the text into words, quoted texts, braces and equals signs, and Parser builds a
 * tree of ScriptKey with every %NAME% already expanded. Only when the whole script has been parsed
 * does Run open HKEY_CLASSES_ROOT and walk each root key with RegisterKey or UnregisterKey. A
 * malformed script therefore changes nothing. A registry error stops the walk, and any keys
 * written before it stay.
 */
#include "platform/atl/AtlRegistrar.h"

#include "foundation/RegKey.h"
#include "foundation/Result.h"

#include <cwctype>

namespace ATL
{

namespace
{

// Every tokenizing and parsing failure, and a resource that is not well-formed text, is reported
// with this single code.
const HRESULT BadScript = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

enum class KeyFlag
{
    None,
    NoRemove,
    ForceRemove,
};

struct NamedText
{
    std::wstring name;
    std::wstring text;
};

// One key of the script: its flag, its expanded name, an optional default value, its named values
// and its child keys, all in script order.
struct ScriptKey
{
    KeyFlag flag = KeyFlag::None;
    std::wstring name;
    bool hasDefault = false;
    std::wstring defaultText;
    std::vector<NamedText> values;
    std::vector<ScriptKey> subkeys;
};

struct Token
{
    enum class Kind
    {
        Word,
        Quoted,
        Open,
        Close,
        Equals,
    } kind;
    std::wstring text;
};

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Blanks separate tokens. A quote may only open a quoted token, never sit inside a bare word, and
// an unterminated quote fails the whole script.
bool Tokenize(std::wstring_view script, std::vector<Token>& tokens)
{
    size_t i = 0;
    while (i < script.size())
    {
        if (IsBlank(script[i]))
        {
            ++i;
            continue;
        }
        if (script[i] == L'\'')
        {
            std::wstring text;
            for (++i;; ++i)
            {
                if (i >= script.size())
                    return false;
                if (script[i] == L'\'')
                {
                    // A doubled quote adds one quote and scanning goes on. For example 'it''s'
                    // yields the text it's.
                    if (i + 1 < script.size() && script[i + 1] == L'\'')
                        ++i;
                    else
                        break;
                }
                text += script[i];
            }
            ++i;
            tokens.push_back({Token::Kind::Quoted, std::move(text)});
            continue;
        }
        const size_t start = i;
        while (i < script.size() && !IsBlank(script[i]))
        {
            if (script[i] == L'\'')
                return false;
            ++i;
        }
        const std::wstring_view word = script.substr(start, i - start);
        // Braces and the equals sign are recognised only as whole words, so "{x" stays a bare word
        // and the parse then fails on it.
        if (word == L"{")
            tokens.push_back({Token::Kind::Open, {}});
        else if (word == L"}")
            tokens.push_back({Token::Kind::Close, {}});
        else if (word == L"=")
            tokens.push_back({Token::Kind::Equals, {}});
        else
            tokens.push_back({Token::Kind::Word, std::wstring(word)});
    }
    return true;
}

class Parser
{
public:
    Parser(const std::vector<Token>& tokens,
           const std::vector<std::pair<std::wstring, std::wstring>>& replacements)
        : m_tokens(tokens), m_replacements(replacements)
    {
    }

    // Accepts any number of root blocks, each HKCR or HKEY_CLASSES_ROOT followed by a braced
    // block. The children of every root are flattened into one list, in order. An empty script
    // yields no roots and succeeds.
    bool ParseScript(std::vector<ScriptKey>& roots)
    {
        while (m_next < m_tokens.size())
        {
            if (!IsKeyword(L"HKCR") && !IsKeyword(L"HKEY_CLASSES_ROOT"))
                return false;
            ++m_next;
            if (!Take(Token::Kind::Open))
                return false;
            // Values of the root itself are not written.
            ScriptKey root;
            root.flag = KeyFlag::NoRemove;
            // The root block is parsed as not removed and at level 1, so the 32 nested levels
            // allowed by MaxNesting include it.
            if (!ParseBlock(root, false, 1) || !root.values.empty())
                return false;
            for (ScriptKey& key : root.subkeys)
                roots.push_back(std::move(key));
        }
        return true;
    }

private:
    // The keys and values up to the closing brace. removed: an enclosing key is deleted at
    // unregistration, so a NoRemove key here could not be kept. level: the blocks open, this one
    // included; the parse and the registry runs recurse once per level.
    bool ParseBlock(ScriptKey& parent, bool removed, unsigned level)
    {
        // Checked before any token is read, so the recursion depth is bounded by MaxNesting.
        if (level > CRegistrar::MaxNesting)
            return false;
        for (;;)
        {
            // Running out of tokens before the closing brace fails the parse.
            if (m_next >= m_tokens.size())
                return false;
            if (m_tokens[m_next].kind == Token::Kind::Close)
            {
                ++m_next;
                return true;
            }
            if (IsKeyword(L"val"))
            {
                ++m_next;
                NamedText value;
                if (!TakeName(value.name) || !TakeStringValue(value.text))
                    return false;
                parent.values.push_back(std::move(value));
                continue;
            }
            ScriptKey key;
            if (IsKeyword(L"NoRemove"))
                key.flag = KeyFlag::NoRemove, ++m_next;
            else if (IsKeyword(L"ForceRemove"))
                key.flag = KeyFlag::ForceRemove, ++m_next;
            // A NoRemove key cannot sit under a key that unregistration deletes whole.
            if (key.flag == KeyFlag::NoRemove && removed)
                return false;
            // Names may not contain a backslash, so each ScriptKey stands for exactly one registry
            // level.
            if (!TakeName(key.name) || key.name.find(L'\\') != std::wstring::npos)
                return false;
            if (Peek(Token::Kind::Equals))
            {
                key.hasDefault = true;
                if (!TakeStringValue(key.defaultText))
                    return false;
            }
            if (Peek(Token::Kind::Open))
            {
                ++m_next;
                // A plain or ForceRemove key is deleted whole at unregistration, so everything
                // below it counts as removed.
                if (!ParseBlock(key, removed || key.flag != KeyFlag::NoRemove, level + 1))
                    return false;
            }
            parent.subkeys.push_back(std::move(key));
        }
    }

    // "= s 'text'"
    bool TakeStringValue(std::wstring& text)
    {
        if (!Take(Token::Kind::Equals) || !IsKeyword(L"s"))
            return false;
        ++m_next;
        if (!Peek(Token::Kind::Quoted))
            return false;
        // Only the s type is accepted, and the keyword is matched without regard to case.
        return Expand(m_tokens[m_next++].text, text);
    }

    bool TakeName(std::wstring& name)
    {
        if (!Peek(Token::Kind::Word) && !Peek(Token::Kind::Quoted))
            return false;
        // A name that expands to an empty text is rejected.
        return Expand(m_tokens[m_next++].text, name) && !name.empty();
    }

    // With MODULE set to a.dll, "%MODULE%,1" becomes "a.dll,1" and "5%%" becomes "5%". A lone % or
    // an unknown name fails.
    bool Expand(const std::wstring& raw, std::wstring& out) const
    {
        out.clear();
        for (size_t i = 0; i < raw.size(); ++i)
        {
            if (raw[i] != L'%')
            {
                out += raw[i];
                continue;
            }
            const size_t end = raw.find(L'%', i + 1);
            if (end == std::wstring::npos)
                return false;
            const std::wstring_view name(raw.data() + i + 1, end - i - 1);
            if (name.empty())
                out += L'%';
            else if (const std::wstring* value = Replacement(name))
                out += *value;
            else
                return false;
            i = end;
        }
        return true;
    }

    const std::wstring* Replacement(std::wstring_view name) const
    {
        // Searched from the newest entry back, so the most recent AddReplacement of a name wins.
        for (auto it = m_replacements.rbegin(); it != m_replacements.rend(); ++it)
        {
            // The match ignores case and must also have the same length, so MOD does not match
            // MODULE.
            if (_wcsnicmp(it->first.c_str(), name.data(), name.size()) == 0 &&
                it->first.size() == name.size())
                return &it->second;
        }
        return nullptr;
    }

    bool IsKeyword(const wchar_t* keyword) const
    {
        return Peek(Token::Kind::Word) && _wcsicmp(m_tokens[m_next].text.c_str(), keyword) == 0;
    }
    bool Peek(Token::Kind kind) const { return m_next < m_tokens.size() && m_tokens[m_next].kind == kind; }
    bool Take(Token::Kind kind)
    {
        if (!Peek(kind))
            return false;
        ++m_next;
        return true;
    }

    const std::vector<Token>& m_tokens;
    const std::vector<std::pair<std::wstring, std::wstring>>& m_replacements;
    size_t m_next = 0;
};

// A key or value that is already absent counts as success, so unregistering twice, or after a
// partial registration, does not fail.
LONG IgnoreMissing(LONG result)
{
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

LONG RegisterKey(Vantic::CRegKey& parent, const ScriptKey& key)
{
    // A ForceRemove key is deleted with its subtree first, so the key is rebuilt holding only what
    // the script lists.
    if (key.flag == KeyFlag::ForceRemove)
    {
        const LONG removed = IgnoreMissing(parent.RecurseDeleteKey(key.name.c_str()));
        if (removed != ERROR_SUCCESS)
            return removed;
    }
    Vantic::CRegKey created;
    LONG result = created.Create(parent, key.name.c_str());
    if (result == ERROR_SUCCESS && key.hasDefault)
        result = created.SetStringValue(nullptr, key.defaultText.c_str());
    for (size_t i = 0; result == ERROR_SUCCESS && i < key.values.size(); ++i)
        result = created.SetStringValue(key.values[i].name.c_str(), key.values[i].text.c_str());
    for (size_t i = 0; result == ERROR_SUCCESS && i < key.subkeys.size(); ++i)
        result = RegisterKey(created, key.subkeys[i]);
    return result;
}

LONG UnregisterKey(Vantic::CRegKey& parent, const ScriptKey& key)
{
    // A plain or ForceRemove key is deleted with all of its subkeys.
    if (key.flag != KeyFlag::NoRemove)
        return IgnoreMissing(parent.RecurseDeleteKey(key.name.c_str()));
    Vantic::CRegKey kept;
    LONG result = kept.Open(parent, key.name.c_str());
    // A NoRemove key that does not exist leaves nothing to clean and succeeds.
    if (result != ERROR_SUCCESS)
        return IgnoreMissing(result);
    for (size_t i = 0; result == ERROR_SUCCESS && i < key.values.size(); ++i)
        result = IgnoreMissing(kept.DeleteValue(key.values[i].name.c_str()));
    for (size_t i = 0; result == ERROR_SUCCESS && i < key.subkeys.size(); ++i)
        result = UnregisterKey(kept, key.subkeys[i]);
    return result;
}

} // namespace

void CRegistrar::AddReplacement(std::wstring_view name, std::wstring_view value)
{
    m_replacements.emplace_back(name, value);
}

HRESULT CRegistrar::Register(std::wstring_view script) const noexcept
{
    return Run(script, true);
}

HRESULT CRegistrar::Unregister(std::wstring_view script) const noexcept
{
    return Run(script, false);
}

HRESULT CRegistrar::Run(std::wstring_view script, bool doRegister) const noexcept
{
    return Vantic::GuardHResult([&]() -> HRESULT {
        std::vector<Token> tokens;
        std::vector<ScriptKey> roots;
        // Both phases of parsing finish before any registry handle is opened.
        if (!Tokenize(script, tokens) || !Parser(tokens, m_replacements).ParseScript(roots))
            return BadScript;

        Vantic::CRegKey classesRoot;
        // If this open fails, the loop never runs and its error becomes the result.
        LONG result = classesRoot.Open(HKEY_CLASSES_ROOT, nullptr);
        for (size_t i = 0; result == ERROR_SUCCESS && i < roots.size(); ++i)
            result = doRegister ? RegisterKey(classesRoot, roots[i]) : UnregisterKey(classesRoot, roots[i]);
        return HRESULT_FROM_WIN32(result);
    });
}

HRESULT LoadRegistrarScript(HINSTANCE instance, UINT resourceId, std::wstring& script)
{
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(resourceId), L"REGISTRY");
    HGLOBAL loaded = found != nullptr ? LoadResource(instance, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    // A failure at any of the three steps returns the last error, or ERROR_RESOURCE_DATA_NOT_FOUND
    // when none is set.
    if (data == nullptr)
        return HRESULT_FROM_WIN32(Vantic::LastErrorOr(ERROR_RESOURCE_DATA_NOT_FOUND));
    const DWORD size = SizeofResource(instance, found);
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The bytes FF FE mark UTF-16LE. The mark is skipped and the rest must be whole characters, so
    // a 10-byte resource gives 4 characters.
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
    {
        if (size % 2 != 0)
            return BadScript;
        script.assign(reinterpret_cast<const wchar_t*>(bytes + 2), (size - 2) / 2);
        return S_OK;
    }
    script.clear();
    // An empty resource gives an empty script, which registers nothing.
    if (size == 0)
        return S_OK;
    // The first call only measures. With MB_ERR_INVALID_CHARS, invalid UTF-8 returns 0 and is
    // reported as a bad script.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, static_cast<const char*>(data),
                                           static_cast<int>(size), nullptr, 0);
    if (length <= 0)
        return BadScript;
    script.resize(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, static_cast<const char*>(data), static_cast<int>(size),
                        script.data(), length);
    return S_OK;
}

} // namespace ATL
