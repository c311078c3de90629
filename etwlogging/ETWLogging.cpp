/*
 * Implements a classic ETW trace provider for one application and module. InitializeEx loads the
 * tag's properties, names the process and module and installs a configuration listener; Start then
 * registers the provider GUID with ControlCallback, through which tracing sessions enable or
 * disable it and hand level and flags to the listener. Log, Write and WriteEx all end in WriteV,
 * which formats the message into a fixed buffer, converts it to UTF-8 and traces one event whose
 * first field is the packed record and whose second is the message. Shutdown disables the logger
 * and unregisters; module name and version are read once per module and shared by its loggers.
 */
#include "etwlogging/ETWLogging.h"

#include "etwlogging/ETWConfigurationListener.h"
#include "etwlogging/ETWEventPayload.h"
#include "etwlogging/ErrorCodes.h"
#include "foundation/LockGuards.h"
#include "foundation/DllLoading.h"
#include "foundation/FileVersionInfo.h"
#include "foundation/RetryableOnce.h"
#include "foundation/StringUtils.h"

#include <cstdio>
#include <cwchar>
#include <memory>
#include <stdexcept>

namespace ETWLogging
{

namespace internal
{

namespace
{

// All bits set, the handle value with which GetTraceLoggerHandle reports failure.
constexpr TRACEHANDLE InvalidTraceHandle = ~static_cast<TRACEHANDLE>(0);

ModuleInformation g_moduleInformation;
// A load that threw (out of memory) is made again by the next logger's InitializeEx.
constinit Vantic::RetryableOnce g_moduleInformationOnce;

std::wstring ReadFileVersion(const std::wstring& path)
{
    Vantic::FileVersionInfo resource;
    if (!resource.Load(path))
        return {};
    return NormalizeFileVersion(FirstTranslationFileVersion(resource));
}

// VirtualQuery on a global of this module yields its allocation base, the module's HMODULE, so the
// path is that of the module holding this code, not the process image.
void LoadModuleInformation()
{
    // Filled aside, so that a load that throws leaves nothing half set.
    ModuleInformation information;
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(&g_moduleInformation, &region, sizeof(region)) != 0 && region.AllocationBase != nullptr)
    {
        information.fullPath = Vantic::GetModuleFileNameString(static_cast<HMODULE>(region.AllocationBase));
        if (!information.fullPath.empty())
        {
            // Example: "C:\x\a.dll" gives "a.dll"; a path without a backslash is kept whole.
            const size_t slash = information.fullPath.find_last_of(L'\\');
            information.fileName =
                slash == std::wstring::npos ? information.fullPath : information.fullPath.substr(slash + 1);
            information.fileVersion = ReadFileVersion(information.fullPath);
        }
    }
    g_moduleInformation = std::move(information);
}

} // namespace

const ModuleInformation& GetModuleInformation()
{
    g_moduleInformationOnce.Call(LoadModuleInformation);
    return g_moduleInformation;
}

std::wstring FirstTranslationFileVersion(const Vantic::FileVersionInfo& resource)
{
    const std::span<const Vantic::VersionTranslation> table = resource.TranslationTable();
    if (table.empty())
        return {};
    wchar_t subBlock[64];
    // Language and code page each become four lowercase hex digits.
    swprintf_s(subBlock, L"\\StringFileInfo\\%04x%04x\\FileVersion", table[0].language, table[0].codePage);
    return resource.QueryText(subBlock).value_or(std::wstring());
}

std::wstring NormalizeFileVersion(const std::wstring& version)
{
    unsigned parts[4] = {};
    if (swscanf(version.c_str(), L"%u,%u,%u,%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4)
        return version;
    return std::to_wstring(parts[0]) + L'.' + std::to_wstring(parts[1]) + L'.' + std::to_wstring(parts[2]) +
           L'.' + std::to_wstring(parts[3]);
}

} // namespace internal

CETWLogging::CETWLogging() : m_traceApi(internal::CurrentETWTraceApi())
{
    InitializeCriticalSectionAndSpinCount(&m_registrationLock, 4000);
}

CETWLogging::~CETWLogging()
{
    // Shutdown unregisters under the lock; the listener is freed before the lock is deleted.
    if (m_started)
        Shutdown();
    if (m_registrationHandle != 0)
    {
        m_traceApi.UnregisterTraceGuids(m_registrationHandle);
        m_registrationHandle = 0;
    }
    m_listener.reset();
    DeleteCriticalSection(&m_registrationLock);
}

uint32_t CETWLogging::Initialize(const wchar_t* applicationName, HMODULE module, const wchar_t* suffix,
                                 LoggingConfigListenerIf* listener)
{
    return InitializeEx(nullptr, applicationName, module, suffix, listener);
}

uint32_t CETWLogging::InitializeEx(const wchar_t* applicationTag, const wchar_t* applicationName,
                                   HMODULE module, const wchar_t* suffix, LoggingConfigListenerIf* listener)
{
    // Because the properties load only once, a logger can be initialized successfully only once.
    if (m_started)
        return LOGGER_ALREADY_INITIALIZED;
    // A null name means empty, but an empty string is rejected; the name is stored before the
    // suffix is checked.
    if (applicationName && !*applicationName)
        return ERROR_INVALID_PARAMETER;
    m_applicationName = applicationName ? applicationName : L"";
    if (suffix && !*suffix)
        return ERROR_INVALID_PARAMETER;
    m_suffix = suffix ? suffix : L"";
    if (!m_properties.Load(applicationTag))
        return ERROR_INVALID_PARAMETER;

    // The process image keeps its extension; the module's base name loses it and, after the
    // application name, forms the qualified name.
    GetModuleBaseName(m_processImageName, nullptr, false);
    GetModuleBaseName(m_moduleBaseName, module, true);
    BuildQualifiedName();

    // A listener given becomes the logger's only when this succeeds: until then, also when a step
    // below throws, it stays the caller's.
    std::unique_ptr<CETWConfigurationListener> own;
    LoggingConfigListenerIf* next = listener;
    if (next == nullptr)
    {
        own = std::make_unique<CETWConfigurationListener>(m_properties);
        own->AttachLogger(this);
        next = own.get();
    }
    // Any listener first gets an enable at level 3; the logger's own listener sets that and then
    // applies the registry overrides.
    next->OnConfigurationChange(true, 3, 0);

    m_processId = GetCurrentProcessId();
    const internal::ModuleInformation& info = internal::GetModuleInformation();
    m_moduleFileName = info.fileName;
    m_moduleVersion = info.fileVersion;
    SetEventClassGuid();
    // When next already is the held listener, nothing is reset, so it is not destroyed.
    if (next != m_listener.get())
        m_listener.reset(own ? own.release() : next);
    return 0;
}

uint32_t CETWLogging::Start()
{
    // Checked once without the lock for the common case and again under it, so only one caller
    // registers.
    if (m_started)
        return 0;
    Vantic::CriticalSectionGuard guard(m_registrationLock);
    if (m_started)
        return 0;
    TRACE_GUID_REGISTRATION registration{&m_eventClassGuid, nullptr};
    TRACEHANDLE handle = 0;
    // One event class GUID is registered under the tag's provider GUID, with this logger as the
    // callback's context.
    const ULONG code = m_traceApi.RegisterTraceGuidsW(&ControlCallback, this, &m_properties.ProviderGuid(), 1,
                                                      &registration, nullptr, nullptr, &handle);
    m_registrationHandle = handle;
    // A failed registration is reported once; the logger stays started and its events go nowhere.
    m_started = true;
    // A later Start returns 0 even if this registration failed.
    return code;
}

void CETWLogging::GetQualifiedName(std::wstring& name)
{
    name = m_qualifiedName;
}

void CETWLogging::GetApplicationName(std::wstring& name)
{
    name = m_applicationName;
}

uint32_t CETWLogging::Uninitialize()
{
    if (!m_started)
        return 0;
    const uint32_t code = Shutdown();
    if (code != 0)
        return code;
    // UnregisterTrace clears the flag itself only when a handle exists; this covers a start whose
    // registration left none.
    m_started = false;
    return 0;
}

void CETWLogging::SetEnabled(bool enabled)
{
    m_enabled = enabled;
}

bool CETWLogging::IsEnabled()
{
    return m_enabled;
}

void CETWLogging::Log(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
                      const wchar_t* format, ...)
{
    // Filtered calls and empty formats return before any formatting work is done.
    if (!m_enabled || !IsLevelEnabled(level) || !format || !*format)
        return;
    std::wstring text;
    va_list args;
    va_start(args, format);
    try
    {
        Vantic::FormatWStringV(text, format, args);
    }
    catch (const std::length_error&)
    {
        // A format the runtime refuses sends nothing.
        va_end(args);
        return;
    }
    catch (...)
    {
        va_end(args);
        throw;
    }
    va_end(args);
    WriteEx(level, file, function, line, text.c_str());
}

uint32_t CETWLogging::Write(const wchar_t* file, const wchar_t* function, int32_t line, LogLevel level,
                            const wchar_t* text)
{
    WriteEx(level, file, function, line, text);
    return 0;
}

bool CETWLogging::IsLevelEnabled(LogLevel level)
{
    // A level below the threshold is dropped unless it is LogLevelInformation, which passes
    // whatever the threshold.
    return level >= m_severity || level == LogLevelInformation;
}

// Entry and size limits are not used: the setters ignore their argument and the getters return 0.
void CETWLogging::SetMaxEntries(uint32_t) {}

uint32_t CETWLogging::GetMaxEntries()
{
    return 0;
}

void CETWLogging::SetMaxSize(uint32_t) {}

uint32_t CETWLogging::GetMaxSize()
{
    return 0;
}

LogLevel CETWLogging::SetSeverity(LogLevel level)
{
    const LogLevel threshold = internal::ClampSeverity(level);
    m_severity = threshold;
    // Returns what ExchangeLastSeverity gives back, not this logger's previous m_severity.
    return internal::ExchangeLastSeverity(threshold);
}

LogLevel CETWLogging::GetSeverity()
{
    return m_severity;
}

long CETWLogging::AddRef()
{
    // No reference count is kept; these calls do not affect the logger's lifetime.
    return 0;
}

long CETWLogging::Release()
{
    return 0;
}

uint32_t CETWLogging::WriteEx(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
                              const wchar_t* text)
{
    // Passing text through "%s" keeps any % in it from being read as a format directive.
    return WriteF(level, file, function, line, L"%s", text);
}

uint32_t CETWLogging::WriteF(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
                             const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const uint32_t code = WriteV(level, file, function, line, format, args);
    va_end(args);
    return code;
}

uint32_t CETWLogging::WriteV(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
                             const wchar_t* format, va_list args)
{
    using internal::ETWMessageChars;
    if (!format)
        return ERROR_INVALID_PARAMETER;
    if (!m_enabled || !IsLevelEnabled(level))
        return 0;

    wchar_t text[ETWMessageChars];
    va_list counting;
    // The first formatting call consumes args, so a copy is kept for measuring the full length.
    va_copy(counting, args);
    const int written = _vsnwprintf(text, ETWMessageChars, format, args);
    size_t count = 0;
    // _vsnwprintf returns -1 both on truncation and on a refused format, and _vscwprintf tells
    // them apart; a result equal to the buffer size means no terminator was written, so that case
    // is cut too. Example: a 3000-character message gives -1, then 3000, and is cut.
    if (written >= 0 && written < static_cast<int>(ETWMessageChars))
    {
        count = static_cast<size_t>(written);
    }
    else if (written >= 0 || _vscwprintf(format, counting) >= 0)
    {
        // Cut: the first 2079 characters and the terminator, which is sent too.
        text[ETWMessageChars - 1] = L'\0';
        count = ETWMessageChars;
    }
    // else the format was refused: the buffer holds nothing reliable, so the message stays empty.
    va_end(counting);

    const int utf8Bytes = count == 0 ? 0
                                     : WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(count), nullptr,
                                                           0, nullptr, nullptr);
    char* utf8 = nullptr;
    std::unique_ptr<char[]> heapUtf8;
    if (utf8Bytes > 0)
    {
        // The UTF-8 bytes reuse the buffer's unused tail, right after the characters being
        // converted: 100 ASCII characters need 100 bytes and leave (ETWMessageChars - 100) * 2
        // free, while a cut message leaves none and goes to the heap.
        const size_t tailBytes = (ETWMessageChars - count) * sizeof(wchar_t);
        if (static_cast<size_t>(utf8Bytes) <= tailBytes)
        {
            utf8 = reinterpret_cast<char*>(text + count);
        }
        else
        {
            heapUtf8.reset(new char[utf8Bytes]());
            utf8 = heapUtf8.get();
        }
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(count), utf8, utf8Bytes, nullptr, nullptr);
    }
    const size_t messageBytes = utf8Bytes > 0 ? static_cast<size_t>(utf8Bytes) : 0;

    internal::LogEventRecord record;
    FillLogRecord(file, function, line, record);
    // The payload and the UTF-8 text must stay alive until TraceEvent returns, since the MOF
    // fields only point at them.
    internal::GrowableByteBuffer payload;
    internal::AppendLogEventPayload(payload, record, messageBytes);

    struct
    {
        EVENT_TRACE_HEADER header;
        MOF_FIELD fields[2];
    } event{};
    // A 48-byte EVENT_TRACE_HEADER and two 16-byte MOF_FIELD entries.
    static_assert(sizeof(event) == 80, "one header and two MOF fields");
    event.header.Size = sizeof(event);
    // WNODE_FLAG_USE_MOF_PTR makes the data follow as MOF_FIELD pointers rather than inline after
    // the header.
    event.header.Flags = WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_MOF_PTR;
    event.header.Guid = m_eventClassGuid;
    event.header.Class.Type = 1; // the number consumers of these events read as "information"
    event.header.Class.Version = 2;
    const LogLevel mapped = MapLevel(level);
    // Levels outside 1 to 5, such as 0 or 7, are sent as 3.
    event.header.Class.Level = static_cast<UCHAR>(mapped >= 1 && mapped <= 5 ? mapped : 3);
    event.fields[0].DataPtr = reinterpret_cast<ULONG64>(payload.Data());
    event.fields[0].Length = static_cast<ULONG>(payload.Size());
    event.fields[1].DataPtr = reinterpret_cast<ULONG64>(utf8);
    event.fields[1].Length = static_cast<ULONG>(messageBytes);
    // Refused while no session has enabled the provider; the caller is not told.
    m_traceApi.TraceEvent(m_sessionHandle, &event.header);
    return 0;
}

bool CETWLogging::IsCurrentSession(TRACEHANDLE sessionHandle)
{
    return sessionHandle == m_sessionHandle;
}

ULONG CETWLogging::OnTraceControl(WMIDPREQUESTCODE requestCode, void* controlBuffer)
{
    switch (requestCode)
    {
    case WMI_ENABLE_EVENTS: {
        // Cleared so that GetLastError afterwards reflects only the calls below.
        SetLastError(0);
        const TRACEHANDLE session = m_traceApi.GetTraceLoggerHandle(controlBuffer);
        if (session == internal::InvalidTraceHandle)
            return GetLastError();
        // The first session to enable the provider is adopted; an enable from any other session is
        // acknowledged and ignored.
        if (m_sessionHandle == 0)
            m_sessionHandle = session;
        else if (!IsCurrentSession(session))
            return 0;
        if (m_listener)
        {
            const UCHAR level = m_traceApi.GetTraceEnableLevel(session);
            // A level of 0 ends the request with the last error, without notifying the listener.
            if (level == 0)
                return GetLastError();
            const ULONG flags = m_traceApi.GetTraceEnableFlags(session);
            m_listener->OnConfigurationChange(true, level, flags);
        }
        return 0;
    }
    case WMI_DISABLE_EVENTS: {
        // The listener hears of the disable, with the current threshold, before the session handle
        // is dropped.
        if (m_listener)
            m_listener->OnConfigurationChange(false, m_severity, 0);
        const TRACEHANDLE session = m_traceApi.GetTraceLoggerHandle(controlBuffer);
        // Only the adopted session's disable clears the handle, so a later enable can adopt a new
        // session.
        if (session != internal::InvalidTraceHandle && IsCurrentSession(session))
            m_sessionHandle = 0;
        return 0;
    }
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

ULONG WINAPI CETWLogging::ControlCallback(WMIDPREQUESTCODE requestCode, void* context, ULONG*, void* buffer)
{
    if (!context)
        return ERROR_INVALID_PARAMETER;
    // No exception may leave into the tracing caller, so any is turned into
    // TRACE_CONTROL_EXCEPTION.
    try
    {
        return static_cast<CETWLogging*>(context)->OnTraceControl(requestCode, buffer);
    }
    catch (...)
    {
        return TRACE_CONTROL_EXCEPTION;
    }
}

void CETWLogging::SetEventClassGuid()
{
    m_eventClassGuid = internal::ETWEventClassGuid;
}

void CETWLogging::GetModuleBaseName(std::wstring& name, HMODULE module, bool stripExtension)
{
    std::wstring folder;
    std::wstring fileName;
    if (!Vantic::GetModuleFolderAndName(module, folder, false, fileName))
    {
        name.clear();
        return;
    }
    if (stripExtension)
    {
        // Only the last extension goes: "a.b.dll" gives "a.b"; a failed lookup leaves name empty.
        const size_t dot = fileName.find_last_of(L'.');
        if (dot != std::wstring::npos)
            fileName.resize(dot);
    }
    name = fileName;
}

void CETWLogging::BuildQualifiedName()
{
    m_qualifiedName = m_applicationName;
    // Example: application "Foo" and module "bar" give "Foo\bar"; an empty application name gives
    // "\bar".
    if (!m_moduleBaseName.empty())
        m_qualifiedName += L"\\" + m_moduleBaseName;
}

uint32_t CETWLogging::UnregisterTrace()
{
    // Same lock as Start, so registration and unregistration do not overlap.
    Vantic::CriticalSectionGuard guard(m_registrationLock);
    if (m_registrationHandle == 0)
        return 0;
    const ULONG code = m_traceApi.UnregisterTraceGuids(m_registrationHandle);
    m_registrationHandle = 0;
    m_started = false;
    return code;
}

uint32_t CETWLogging::Shutdown()
{
    // Disabled first, so WriteV stops tracing before the registration goes.
    SetEnabled(false);
    return UnregisterTrace();
}

LogLevel CETWLogging::MapLevel(LogLevel level)
{
    // Level 6 is reported as LogLevelInformation; every other level passes unchanged.
    return level == 6 ? LogLevelInformation : level;
}

void CETWLogging::FillLogRecord(const wchar_t* file, const wchar_t* function, int32_t line,
                                internal::LogEventRecord& record)
{
    // String fields are views into this logger's members and the caller's file and function, valid
    // only while WriteV runs.
    record.processId = m_processId;
    record.threadId = GetCurrentThreadId();
    record.processImageName = m_processImageName;
    record.file = file ? file : L"";
    record.function = function ? function : L"";
    record.line = line;
    record.applicationName = m_applicationName;
    record.moduleVersion = m_moduleVersion;
    // A module file name already in the record is kept; WriteV passes a fresh record, so there it
    // is always set here.
    if (record.moduleFileName.empty())
        record.moduleFileName = m_moduleFileName;
}

} // namespace ETWLogging
