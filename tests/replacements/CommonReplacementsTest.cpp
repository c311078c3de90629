// $(name) variable expansion against what the platform itself reports.
#include "foundation/CommonReplacements.h"
#include "foundation/UniqueHandle.h"
#include "tests/support/Concurrently.h"
#include "tests/support/LongPath.h"
#include "tests/support/SmallStack.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <random>
#include <regex>
#include <stdexcept>
#include <vector>

using Vantic::CommonReplacements;
using Vantic::VariableMap;

namespace
{

// The result of one expansion: the text, plus the two counters GetCounters reports right after it.
// `found` counts every variable the scan recognised, whether or not it was replaced, and `changed`
// counts only those whose text was actually altered.
struct Expanded
{
    std::wstring text;
    uint64_t found;
    uint64_t changed;
};

// Takes the text by value, so the caller's string stays as it was. The counters are read straight
// after Expand because they describe only the most recent expansion. A false return from Expand is
// recorded as a non-fatal failure, and the result is still returned.
Expanded ExpandWith(CommonReplacements& replacements, std::wstring text, const VariableMap& variables)
{
    EXPECT_TRUE(replacements.Expand(text, variables));
    const auto counters = replacements.GetCounters();
    return {text, counters.first, counters.second};
}

// Uses a fresh object and the one-argument Expand, so only the built-in variables apply. Because
// nothing is shared between calls, threads can call this at the same time.
Expanded ExpandPlain(std::wstring text)
{
    CommonReplacements replacements;
    EXPECT_TRUE(replacements.Expand(text));
    const auto counters = replacements.GetCounters();
    return {text, counters.first, counters.second};
}

// The buffer is one character wider than MAX_PATH, so a path cut at the limit returns a length of
// MAX_PATH + 1. The checks require a non-empty path shorter than MAX_PATH, which the host-path
// tests rely on.
std::wstring ProgramPath()
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, static_cast<DWORD>(MAX_PATH));
    return path;
}

// A known-folder front with fixed answers that notes how it was asked.
class ScriptedShell : public Vantic::ShlObjAPI
{
public:
    // The result returned on every call, independent of whether a path is handed out.
    HRESULT answer = S_OK;
    // Copied into CoTaskMem memory on each call. When it is null, *out is left null.
    const wchar_t* path = L"C:\\Scripted";
    int calls = 0;
    // Becomes false for good once any call passes non-zero flags or a non-null token.
    bool argumentsAsExpected = true;

    // *out is cleared first, so a null `path` hands out nothing. The copy is allocated with
    // CoTaskMemAlloc, as the shell's own SHGetKnownFolderPath does. The path is handed out even
    // with a failing `answer`, so callers must judge success by the HRESULT.
    HRESULT GetKnownFolderPath(REFKNOWNFOLDERID, DWORD flags, HANDLE token, PWSTR* out) override
    {
        ++calls;
        argumentsAsExpected = argumentsAsExpected && flags == 0 && token == nullptr;
        *out = nullptr;
        if (path != nullptr)
        {
            // Includes the terminator: the default "C:\Scripted" has 11 characters, so 12 wide
            // characters, which is 24 bytes.
            const size_t bytes = (wcslen(path) + 1) * sizeof(wchar_t);
            *out = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
            memcpy(*out, path, bytes);
        }
        return answer;
    }
};

// An OS-information object that reports a chosen platform code.
class FixedPlatform : public CommonReplacements::OSInfo
{
public:
    explicit FixedPlatform(int code) : m_code(code) {}
    // The integer is cast without a range check, so codes such as 3 and -1 reach the object under
    // test unchanged.
    Vantic::OsPlatformCode GetPlatformCode() override { return static_cast<Vantic::OsPlatformCode>(m_code); }

private:
    int m_code;
};

// The expansion as the variable pattern defines it, by the runtime's regular expressions. Their
// matcher recurses once per character, so it serves as the reference for short texts only.
Expanded ExpandByPattern(const std::wstring& text, const VariableMap& variables)
{
    // A variable is "$(" followed by one or more characters that are not '$', '(' or ')', then
    // ")". So "$()" is not a variable, and in "$($(X))" only the inner "$(X)" matches.
    static const std::wregex pattern(LR"(\$\([^$()]+\))");
    Expanded result{{}, 0, 0};
    // Each search resumes after the previous match, so replacement text is never scanned again.
    // For example, "$(Nested)" becomes "$(X)" and stays that way.
    auto rest = text.cbegin();
    std::wsmatch match;
    while (std::regex_search(rest, text.cend(), match, pattern))
    {
        ++result.found;
        const std::wstring variable = match.str();
        const auto own = variables.find(variable);
        // An unmapped name or an empty value leaves the variable exactly as written.
        std::wstring replacement = own != variables.end() ? own->second() : std::wstring();
        if (replacement.empty())
            replacement = variable;
        // A variable whose value equals its own name counts as found but not changed.
        result.changed += replacement != variable ? 1 : 0;
        // Copies the plain text between the previous match and this one.
        result.text.append(rest, match[0].first);
        result.text += replacement;
        rest = match[0].second;
    }
    // Appends the tail after the last match, or the whole text when nothing matched.
    result.text.append(rest, text.cend());
    return result;
}

// Concatenates `piece` the given number of times; Repeat(L"$(", 3) gives "$($($(".
std::wstring Repeat(const wchar_t* piece, size_t times)
{
    std::wstring text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(CommonReplacements, FindsExactlyWhatTheVariablePatternFinds)
{
    // Every text of up to six characters over these, and longer random ones: the characters that
    // make or break a variable, a name character and a mapped name.
    const wchar_t alphabet[] = L"$()aX";
    // X maps to plain text, and a maps to empty text, so it must stay as written. aX maps to
    // another variable's text, which must not be expanded again.
    const VariableMap variables = {
        {L"$(X)", [] { return std::wstring(L"x-value"); }},
        {L"$(a)", [] { return std::wstring(); }},
        {L"$(aX)", [] { return std::wstring(L"$(X)"); }},
    };
    // Builds every string of length 0 to 6 over the five characters, level by level. Each pass
    // extends only the strings of the previous level, [begin, end). That gives 1 + 5 + 25 + ... +
    // 15625 = 19531 texts.
    std::vector<std::wstring> texts = {L""};
    for (size_t begin = 0, length = 1; length <= 6; ++length)
    {
        const size_t end = texts.size();
        for (size_t i = begin; i < end; ++i)
            for (size_t c = 0; c + 1 < std::size(alphabet); ++c)
                texts.push_back(texts[i] + alphabet[c]);
        begin = end;
    }
    // A fixed seed makes the random texts the same on every run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    for (int i = 0; i < 3000; ++i)
    {
        // Lengths of 7 to 40 start just past the exhaustive range. The upper index, size - 2, is
        // the last real character.
        std::wstring text(std::uniform_int_distribution<size_t>(7, 40)(random), L' ');
        for (wchar_t& c : text)
            c = alphabet[std::uniform_int_distribution<size_t>(0, std::size(alphabet) - 2)(random)];
        texts.push_back(text);
    }

    // One object is reused for all texts, so any state left over from one expansion would also
    // show up as a mismatch.
    CommonReplacements replacements;
    for (const std::wstring& text : texts)
    {
        const Expanded expected = ExpandByPattern(text, variables);
        const Expanded result = ExpandWith(replacements, text, variables);
        ASSERT_EQ(expected.text, result.text) << text;
        ASSERT_EQ(expected.found, result.found) << text;
        ASSERT_EQ(expected.changed, result.changed) << text;
    }
}

// Texts far longer than any stack: the scan must not grow the stack with the text. Each shape is
// checked against the pattern at a short length, then expanded at full length on a small stack.
TEST(CommonReplacements, LongTextsExpandOnASmallStack)
{
    // A 256 KiB stack is smaller than 300000 bytes. A scan that used even one byte of stack per
    // character of a 300000-character text could not finish on it.
    constexpr SIZE_T SmallStack = 256 * 1024;
    constexpr size_t Long = 300000;
    // Mapped below, so a single match must span all 300003 characters of this name.
    const std::wstring longName = L"$(" + std::wstring(Long, L'n') + L")";
    const VariableMap variables = {
        {L"$(X)", [] { return std::wstring(L"x"); }},
        {longName, [] { return std::wstring(L"long"); }},
    };
    // Each shape gives, as a function of n, the text, its expected expansion and both counters.
    // The lambdas capture nothing, so they convert to these function pointers.
    struct Shape
    {
        const char* what;
        std::wstring (*text)(size_t n);
        std::wstring (*expected)(size_t n);
        uint64_t (*found)(size_t n);
        uint64_t (*changed)(size_t n);
    };
    // For "many openings", n = 2 gives "$($(X)". Only the last opening closes, so the result is
    // "$(x)" minus that opening, "$(x", with one variable found and changed.
    const Shape shapes[] = {
        {"an unclosed variable", [](size_t n) { return L"$(" + std::wstring(n, L'n'); },
         [](size_t n) { return L"$(" + std::wstring(n, L'n'); }, [](size_t) { return uint64_t{0}; },
         [](size_t) { return uint64_t{0}; }},
        {"one long unknown variable", [](size_t n) { return L"$(" + std::wstring(n, L'm') + L")"; },
         [](size_t n) { return L"$(" + std::wstring(n, L'm') + L")"; }, [](size_t) { return uint64_t{1}; },
         [](size_t) { return uint64_t{0}; }},
        {"many openings before one variable", [](size_t n) { return Repeat(L"$(", n) + L"X)"; },
         [](size_t n) { return Repeat(L"$(", n - 1) + L"x"; }, [](size_t) { return uint64_t{1}; },
         [](size_t) { return uint64_t{1}; }},
        {"many variables", [](size_t n) { return Repeat(L"$(X)", n); },
         [](size_t n) { return std::wstring(n, L'x'); }, [](size_t n) { return uint64_t{n}; },
         [](size_t n) { return uint64_t{n}; }},
        {"many unclosed openings", [](size_t n) { return Repeat(L"$(ab", n); },
         [](size_t n) { return Repeat(L"$(ab", n); }, [](size_t) { return uint64_t{0}; },
         [](size_t) { return uint64_t{0}; }},
    };
    CommonReplacements replacements;
    for (const Shape& shape : shapes)
    {
        // The shape's formulas are first confirmed against the regex reference at small n, where
        // its recursion is affordable, before they are trusted at Long.
        for (const size_t n : {size_t{1}, size_t{2}, size_t{17}})
        {
            const Expanded reference = ExpandByPattern(shape.text(n), variables);
            ASSERT_EQ(shape.expected(n), reference.text) << shape.what << " " << n;
            ASSERT_EQ(shape.found(n), reference.found) << shape.what << " " << n;
            ASSERT_EQ(shape.changed(n), reference.changed) << shape.what << " " << n;
        }
        Expanded result{{}, 0, 0};
        // The full-length expansion runs through ZodTest::CompletesOnSmallStack with the 256 KiB
        // size. `result` is captured by reference to carry the outcome out.
        ASSERT_TRUE(ZodTest::CompletesOnSmallStack(SmallStack, [&] {
            result = ExpandWith(replacements, shape.text(Long), variables);
        })) << shape.what;
        // Compared with == inside EXPECT_TRUE, so a failure does not print both 300000-character
        // strings.
        EXPECT_TRUE(shape.expected(Long) == result.text) << shape.what;
        EXPECT_EQ(shape.found(Long), result.found) << shape.what;
        EXPECT_EQ(shape.changed(Long), result.changed) << shape.what;
    }

    // A name as long as the texts above is still one variable.
    Expanded result{{}, 0, 0};
    // The brackets check that the text on both sides survives and that the long name is matched as
    // one whole variable.
    ASSERT_TRUE(ZodTest::CompletesOnSmallStack(
        SmallStack, [&] { result = ExpandWith(replacements, L"[" + longName + L"]", variables); }));
    EXPECT_EQ(L"[long]", result.text);
    EXPECT_EQ(1u, result.found);
}

TEST(CommonReplacements, ScansOnceFromLeftToRightAndCounts)
{
    const VariableMap variables = {
        {L"$(X)", [] { return std::wstring(L"x-value"); }},
        {L"$(Same)", [] { return std::wstring(L"$(Same)"); }},
        {L"$(Empty)", [] { return std::wstring(); }},
        {L"$(Nested)", [] { return std::wstring(L"$(X)"); }},
        {L"$(Long)", [] { return std::wstring(L"$(Long)!"); }},
    };
    struct Case
    {
        const wchar_t* text;
        const wchar_t* expected;
        uint64_t found;
        uint64_t changed;
    };
    // Among these cases, "$(x)" shows names are case-sensitive. "$(Long)" grows only once, because
    // output is not rescanned. A space after '$' or an inner '(' stops a variable from forming,
    // and parentheses outside a variable stay plain text.
    const Case cases[] = {
        {L"", L"", 0, 0},
        {L"no variables at all", L"no variables at all", 0, 0},
        {L"$(X)", L"x-value", 1, 1},
        {L"a$(X)b$(X)c", L"ax-valuebx-valuec", 2, 2},
        {L"$(X)$(X)", L"x-valuex-value", 2, 2},
        {L"$(Unknown)", L"$(Unknown)", 1, 0},
        {L"$(x)", L"$(x)", 1, 0},
        {L"$(Same)", L"$(Same)", 1, 0},
        {L"$(Empty) and $(X)", L"$(Empty) and x-value", 2, 1},
        {L"$(Nested)", L"$(X)", 1, 1},
        {L"$(Long)", L"$(Long)!", 1, 1},
        {L"$()", L"$()", 0, 0},
        {L"$($(X))", L"$(x-value)", 1, 1},
        {L"$(a(X))", L"$(a(X))", 0, 0},
        {L"$(X", L"$(X", 0, 0},
        {L"$ (X)", L"$ (X)", 0, 0},
        {L"($(X)$)", L"(x-value$)", 1, 1},
    };
    CommonReplacements replacements;
    for (const Case& c : cases)
    {
        const Expanded result = ExpandWith(replacements, c.text, variables);
        EXPECT_EQ(c.expected, result.text) << c.text;
        EXPECT_EQ(c.found, result.found) << c.text;
        EXPECT_EQ(c.changed, result.changed) << c.text;
    }
}

TEST(CommonReplacements, HostPathPartsAgreeWithTheModulePath)
{
    const std::wstring path = ProgramPath();
    // The last backslash separates folder and binary. App.Folder keeps that backslash, and
    // App.Name drops only the text after the last dot.
    const size_t slash = path.rfind(L'\\');
    ASSERT_NE(std::wstring::npos, slash);
    const std::wstring binary = path.substr(slash + 1);
    const size_t dot = binary.rfind(L'.');
    ASSERT_NE(std::wstring::npos, dot);

    EXPECT_EQ(path, ExpandPlain(L"$(App.Path)").text);
    EXPECT_EQ(path.substr(0, slash + 1), ExpandPlain(L"$(App.Folder)").text);
    EXPECT_EQ(binary, ExpandPlain(L"$(App.Binary)").text);
    EXPECT_EQ(binary.substr(0, dot), ExpandPlain(L"$(App.Name)").text);
    EXPECT_EQ(ExpandPlain(L"$(App.Path)").text, ExpandPlain(L"$(App.Folder)$(App.Binary)").text);
    EXPECT_EQ(L"[" + path + L"]", ExpandPlain(L"[$(App.Path)]").text);
    EXPECT_EQ(L"$(app.path)", ExpandPlain(L"$(app.path)").text) << "names are case-sensitive";
}

TEST(CommonReplacements, SeparateObjectsExpandTheHostPathOnSeveralThreads)
{
    const std::wstring path = ProgramPath();
    constexpr int Threads = 8;
    std::vector<std::wstring> seen(Threads);
    // Each thread writes only its own slot of `seen`, so the threads share no written state.
    ZodTest::RunConcurrently(Threads, [&](int t) { seen[t] = ExpandPlain(L"$(App.Path)").text; });
    for (const std::wstring& text : seen)
        EXPECT_EQ(path, text);
}

// Each variable must equal what SHGetKnownFolderPath reports with flags 0 and no token. A folder
// the shell cannot give, through failure or a null or empty path, must leave the variable as
// written while still counting it as found. Only 10 of the 13 are required to be known.
TEST(CommonReplacements, KnownFoldersAreWhatTheShellReports)
{
    struct Case
    {
        const wchar_t* variable;
        const KNOWNFOLDERID& id;
    };
    const Case cases[] = {
        {L"$(FOLDERID_Profile)", FOLDERID_Profile},
        {L"$(FOLDERID_Desktop)", FOLDERID_Desktop},
        {L"$(FOLDERID_Documents)", FOLDERID_Documents},
        {L"$(FOLDERID_LocalAppDataLow)", FOLDERID_LocalAppDataLow},
        {L"$(FOLDERID_LocalAppData)", FOLDERID_LocalAppData},
        {L"$(FOLDERID_RoamingAppData)", FOLDERID_RoamingAppData},
        {L"$(FOLDERID_ProgramData)", FOLDERID_ProgramData},
        {L"$(FOLDERID_ProgramFiles)", FOLDERID_ProgramFiles},
        {L"$(FOLDERID_ProgramFilesX64)", FOLDERID_ProgramFilesX64},
        {L"$(FOLDERID_ProgramFilesX86)", FOLDERID_ProgramFilesX86},
        {L"$(FOLDERID_ProgramFilesCommon)", FOLDERID_ProgramFilesCommon},
        {L"$(FOLDERID_ProgramFilesCommonX64)", FOLDERID_ProgramFilesCommonX64},
        {L"$(FOLDERID_ProgramFilesCommonX86)", FOLDERID_ProgramFilesCommonX86},
    };
    int reported = 0;
    for (const Case& c : cases)
    {
        Vantic::UniqueCoTaskMem<wchar_t> path;
        const HRESULT hr = SHGetKnownFolderPath(c.id, 0, nullptr, path.put());
        const bool known = SUCCEEDED(hr) && path && path.get()[0] != L'\0';
        reported += known ? 1 : 0;
        const Expanded result = ExpandPlain(c.variable);
        EXPECT_EQ(known ? std::wstring(path.get()) : std::wstring(c.variable), result.text) << c.variable;
        EXPECT_EQ(1u, result.found);
        EXPECT_EQ(known ? 1u : 0u, result.changed) << c.variable;
    }
    EXPECT_GE(reported, 10) << "the shell knows most of these folders";
}

// A failing HRESULT discards any path handed out, and S_OK with a null path leaves the variable as
// written. S_FALSE counts as success, as SUCCEEDED does.
TEST(CommonReplacements, KnownFolderAnswersOfTheShellFront)
{
    struct Case
    {
        HRESULT answer;
        const wchar_t* path;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {S_OK, L"D:\\Given\\", L"D:\\Given\\"},
        {E_FAIL, nullptr, L"$(FOLDERID_Desktop)"},
        {E_FAIL, L"D:\\HandedOutOnFailure", L"$(FOLDERID_Desktop)"},
        {S_OK, nullptr, L"$(FOLDERID_Desktop)"},
        {S_FALSE, L"D:\\Other", L"D:\\Other"},
    };
    for (const Case& c : cases)
    {
        auto shell = std::make_shared<ScriptedShell>();
        shell->answer = c.answer;
        shell->path = c.path;
        CommonReplacements replacements(shell);
        // The shell front is asked only during expansion, exactly once per expansion here.
        EXPECT_EQ(0, shell->calls) << "construction asks nothing";
        EXPECT_EQ(c.expected, ExpandWith(replacements, L"$(FOLDERID_Desktop)", {}).text);
        EXPECT_EQ(1, shell->calls);
        EXPECT_TRUE(shell->argumentsAsExpected) << "flags 0 and no token";
    }
}

// Codes 0 to 2 map to fixed names, and any other code leaves the variable unchanged. The second
// part indexes the same names with the real code from a default OSInfo.
TEST(CommonReplacements, PlatformTextComesFromThePlatformCodeAlone)
{
    struct Case
    {
        int code;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {0, L"win32"}, {1, L"x64"}, {2, L"PlatformUnknown"}, {3, L"$(OS.Platform)"}, {-1, L"$(OS.Platform)"},
    };
    for (const Case& c : cases)
    {
        // A null shell front is passed here, since only the platform matters for these cases.
        CommonReplacements replacements(nullptr, std::make_shared<FixedPlatform>(c.code));
        EXPECT_EQ(c.expected, ExpandWith(replacements, L"$(OS.Platform)", {}).text) << c.code;
    }

    CommonReplacements::OSInfo system;
    const wchar_t* names[] = {L"win32", L"x64", L"PlatformUnknown"};
    const int code = system.GetPlatformCode();
    ASSERT_TRUE(code >= 0 && code <= 2);
    EXPECT_EQ(names[code], ExpandPlain(L"$(OS.Platform)").text);
}

// The caller's map is consulted before the built-ins. An empty value from the caller leaves the
// variable as written rather than falling back to the built-in value. Lookup is case-sensitive, so
// "$(APP.PATH)" does not shadow "$(App.Path)".
TEST(CommonReplacements, TheCallersVariableWinsEvenWhenEmpty)
{
    CommonReplacements replacements;
    EXPECT_EQ(L"mine",
              ExpandWith(replacements, L"$(App.Path)", {{L"$(App.Path)", [] { return L"mine"; }}}).text);
    const Expanded empty = ExpandWith(replacements, L"$(App.Path)", {{L"$(App.Path)", [] { return L""; }}});
    EXPECT_EQ(L"$(App.Path)", empty.text) << "an empty value stays as written; the built-in one is not used";
    EXPECT_EQ(1u, empty.found);
    EXPECT_EQ(0u, empty.changed);
    EXPECT_EQ(ProgramPath(),
              ExpandWith(replacements, L"$(App.Path)", {{L"$(APP.PATH)", [] { return L"mine"; }}}).text);
}

// Calling an empty std::function throws std::bad_function_call, and an exception thrown by the
// caller's function passes through Expand unchanged. Afterwards the same object still expands
// correctly.
TEST(CommonReplacements, FailuresOfTheCallersVariablesReachTheCaller)
{
    CommonReplacements replacements;
    std::wstring text = L"a $(X) b";
    EXPECT_THROW(replacements.Expand(text, {{L"$(X)", nullptr}}), std::bad_function_call);

    struct Own : std::runtime_error
    {
        Own() : std::runtime_error("own") {}
    };
    text = L"$(Y)";
    EXPECT_THROW(replacements.Expand(text, {{L"$(Y)", []() -> std::wstring { throw Own(); }}}), Own);
    EXPECT_EQ(L"x", ExpandWith(replacements, L"$(Y)", {{L"$(Y)", [] { return L"x"; }}}).text)
        << "the object stays usable";
}

// The counters start at zero and are replaced, not added to. "$(A)$(B)$(C)" with only A mapped
// gives 3 found and 1 changed, and the later "none" resets both to zero.
TEST(CommonReplacements, CountersHoldTheLastExpansion)
{
    CommonReplacements replacements;
    EXPECT_EQ(std::make_pair(uint64_t{0}, uint64_t{0}), replacements.GetCounters());
    ExpandWith(replacements, L"$(A)$(B)$(C)", {{L"$(A)", [] { return L"a"; }}});
    EXPECT_EQ(std::make_pair(uint64_t{3}, uint64_t{1}), replacements.GetCounters());
    ExpandWith(replacements, L"none", {});
    EXPECT_EQ(std::make_pair(uint64_t{0}, uint64_t{0}), replacements.GetCounters());
}

// The one-argument Expand must dispatch through the virtual two-argument overload with an empty
// map. The using-declaration keeps that one-argument overload visible, since declaring Expand in
// Tagging would otherwise hide it.
TEST(CommonReplacements, ExpandWithoutVariablesGoesThroughTheVirtualTable)
{
    class Tagging : public CommonReplacements
    {
    public:
        using CommonReplacements::Expand;
        bool Expand(std::wstring& text, const VariableMap& variables) override
        {
            ++calls;
            seenEmpty = variables.empty();
            return CommonReplacements::Expand(text, {{L"$(Tag)", [] { return L"tagged"; }}});
        }
        int calls = 0;
        bool seenEmpty = false;
    };
    Tagging tagging;
    CommonReplacements& base = tagging;
    std::wstring text = L"$(Tag)";
    EXPECT_TRUE(base.Expand(text));
    EXPECT_EQ(L"tagged", text);
    EXPECT_EQ(1, tagging.calls);
    EXPECT_TRUE(tagging.seenEmpty);
}

// The host path is read whole or not at all: a path longer than the classic limit is not cut, and
// a path whose parts do not fit leaves every part empty.
TEST(CommonReplacements, ModulePathsBeyondTheClassicLimit)
{
    ZodTest::TempFolder temp;
    wchar_t source[MAX_PATH + 1] = {};
    const std::wstring program = ProgramPath();
    // The library copied is the one beside the test executable.
    const std::wstring module = program.substr(0, program.rfind(L'\\') + 1) + L"zod_versioned.dll";

    struct Case
    {
        size_t directoryLength; // of the folder the module is copied into
        bool fits;
    };
    // With a 31-character name prefix, the number and ".dll", the 240 case gives a path of 240 +
    // 38 = 278 characters, beyond MAX_PATH. The 80 case stays well under it.
    const Case cases[] = {{80, true}, {240, true}, {300, false}};
    for (const Case& c : cases)
    {
        const std::wstring base = temp / std::to_wstring(c.directoryLength);
        ASSERT_TRUE(ZodTest::MakeFolderLong(base));
        // The directory part ends in the backslash before the file name.
        const std::wstring folder = ZodTest::FolderOfLength(base, c.directoryLength - 1);
        const std::wstring name = L"module-with-a-rather-long-name-" + std::to_wstring(c.directoryLength);
        const std::wstring path = folder + L"\\" + name + L".dll";
        ASSERT_TRUE(ZodTest::CopyToLongPath(module, path)) << GetLastError();
        Vantic::UniqueModule loaded(LoadLibraryW(path.c_str()));
        ASSERT_TRUE(loaded) << GetLastError();
        // Only the 240 case is shown to be cut by a MAX_PATH buffer, so a matching `joined` there
        // proves the reader does not truncate.
        if (c.directoryLength == 240)
        {
            ASSERT_EQ(static_cast<DWORD>(MAX_PATH), GetModuleFileNameW(loaded.get(), source, MAX_PATH))
                << "a classic buffer cuts this path";
        }

        Vantic::internal::HostPathParts parts;
        // Filling the parts with non-zero bytes makes an unwritten part show as garbage. This
        // includes the failure case, where every part must come back terminated and empty.
        memset(&parts, 0x55, sizeof(parts));
        Vantic::internal::ReadModulePathParts(loaded.get(), parts);
        const std::wstring joined =
            std::wstring(parts.drive) + parts.directory + parts.fileName + parts.extension;
        if (c.fits)
        {
            EXPECT_EQ(path, joined) << c.directoryLength;
            EXPECT_EQ(name, parts.fileName);
            EXPECT_STREQ(L".dll", parts.extension);
        }
        else
        {
            EXPECT_EQ(L"", joined) << "a part that does not fit leaves every part empty";
        }
    }
}

// A null module stands for the executable. The drive is its first two characters, the directory
// starts with a backslash and the extension with a dot.
TEST(CommonReplacements, ExecutablePathParts)
{
    Vantic::internal::HostPathParts parts;
    Vantic::internal::ReadModulePathParts(nullptr, parts);
    const std::wstring path = ProgramPath();
    EXPECT_EQ(path.substr(0, 2), parts.drive);
    EXPECT_EQ(path, std::wstring(parts.drive) + parts.directory + parts.fileName + parts.extension);
    EXPECT_EQ(L'\\', parts.directory[0]);
    EXPECT_EQ(L'.', parts.extension[0]);
}
