/*
 * Builds the text of one file-log line and checks names proposed for log files. ComposeLogLine
 * formats the optional bracketed fields: image name, process and thread ids, source file and line,
 * and function. FitLogField pads or cuts each field to a fixed width. ComposeLogLine then prefixes
 * the 12-hour timestamp and the level name and appends the message, adding a CRLF ending when the
 * message has none. IsSafeLogName stands apart and only tests a candidate name.
 */
#include "etwlogging/FileLogger.h"

#include "foundation/StringUtils.h"

#include <cwchar>

namespace ETWLogging
{
namespace internal
{

namespace
{

// True only for a non-null string whose first character is not the terminator.
bool IsNonEmpty(const wchar_t* text)
{
    return text != nullptr && *text != L'\0';
}

} // namespace

// Rejects empty names, any character below 0x20 or one of the path-reserved characters, and names
// made only of dots and spaces such as ".." or " . "; "a.log" passes.
bool IsSafeLogName(const std::wstring& name)
{
    bool onlyDotsAndBlanks = true;
    for (wchar_t c : name)
    {
        if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c) != nullptr)
            return false;
        if (c != L'.' && c != L' ')
            onlyDotsAndBlanks = false;
    }
    return !name.empty() && !onlyDotsAndBlanks;
}

// Keeps at most width characters and left-pads with spaces up to width: "abc" at width 5 becomes "
// abc", and a 25-character name at width 20 keeps its first 20.
std::wstring FitLogField(const wchar_t* text, size_t width)
{
    std::wstring kept(text, wcsnlen(text, width));
    if (kept.size() < width)
        kept.insert(0, width - kept.size(), L' ');
    return kept;
}

std::wstring FormatLogTimestamp(const SYSTEMTIME& time)
{
    // Uses a 12-hour clock: wHour 0 shows as 12 AM, 12 as 12 PM and 15 as 03 PM.
    WORD hour = time.wHour % 12;
    if (hour == 0)
        hour = 12;
    return Vantic::FormatWString(L"%02hu/%02hu/%hu %02hu:%02hu:%02hu %s$", time.wMonth, time.wDay, time.wYear,
                                 hour, time.wMinute, time.wSecond, time.wHour < 12 ? L"AM" : L"PM");
}

uint32_t ComposeLogLine(const LogLineContext& context, const wchar_t* file, const wchar_t* function,
                        int32_t line, LogLevel level, const wchar_t* text, std::wstring& out)
{
    // Also guarantees textLength is at least 1, so the final-character test at the end stays
    // inside the string.
    if (!IsNonEmpty(text))
        return ERROR_INVALID_PARAMETER;

    std::wstring image, process, source, func;
    if ((context.options & LogOptionImage) && IsNonEmpty(context.imageName))
        image = Vantic::FormatWString(L"[%s]$", FitLogField(context.imageName, 15).c_str());
    if (context.options & LogOptionProcess)
        process =
            Vantic::FormatWString(L"[PID:%5lu TID:%5lu]$", static_cast<unsigned long>(context.processId),
                                  static_cast<unsigned long>(context.threadId));
    if ((context.options & LogOptionSource) && IsNonEmpty(file))
    {
        const wchar_t* slash = wcsrchr(file, L'\\');
        source = Vantic::FormatWString(L"[%s:%5d]$", FitLogField(slash ? slash + 1 : file, 20).c_str(), line);
    }
    if ((context.options & LogOptionFunction) && IsNonEmpty(function))
        func = Vantic::FormatWString(L"[%s()]$", FitLogField(function, 40).c_str());

    // Checked before out is touched, so on either error return out keeps its old contents; levels
    // 1..6 index LogLevelNames at level - 1.
    if (level < 1 || level > 6)
        return ERROR_INVALID_PARAMETER;
    const wchar_t* levelName = LogLevelNames[level - 1];
    const std::wstring timestamp = FormatLogTimestamp(context.time);

    const size_t textLength = wcslen(text);
    out.clear();
    out.reserve(textLength + wcslen(levelName) + timestamp.size() + image.size() + process.size() +
                source.size() + func.size() + 30);
    out = Vantic::FormatWString(L"%s -- (%s)$", timestamp.c_str(), levelName);
    const std::pair<uint32_t, const std::wstring*> parts[] = {{LogOptionImage, &image},
                                                              {LogOptionProcess, &process},
                                                              {LogOptionSource, &source},
                                                              {LogOptionFunction, &func}};
    // Fields go in the fixed order image, process, source, function, each after one space. A set
    // bit adds its space even when the field stayed empty, as with the image option and no image
    // name.
    for (const auto& [bit, part] : parts)
    {
        if (context.options & bit)
        {
            out += L' ';
            out += *part;
        }
    }
    out += L' ';
    out += text;
    // A text already ending in '\n' is kept as it is; any other text gets CRLF appended.
    if (text[textLength - 1] != L'\n')
        out += L"\r\n";
    return 0;
}

} // namespace internal
} // namespace ETWLogging
