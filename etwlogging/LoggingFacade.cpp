/*
 * Keeps the single process-wide logging facade. The facade is created lazily on the first logging
 * call from the parameters set beforehand, builds its logger through the default builder, and
 * registers a bridge handler that routes the foundation library's messages into that logger. The
 * facade pointer is published atomically once built. An atexit callback tears it down,
 * unregistering the bridge before deleting the logger. Logging calls start the logger, then either
 * hand the format to the extended logger's WriteV or format the text here, cut it and pass it to
 * WriteEx or Write.
 */
#include "etwlogging/LoggingFacade.h"

#include "etwlogging/ETWLogging.h"
#include "etwlogging/FileLogger.h"
#include "foundation/ObfuscatedRegKey.h"
#include "foundation/RegKey.h"
#include "foundation/RetryableOnce.h"
#include "foundation/StaticOrder.h"
#include "foundation/StringUtils.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace ETWLogging
{

namespace
{

// A formatted text longer than WholeTextChars is cut to CutTextChars, not to WholeTextChars: 4160
// characters pass whole, while 4161 or 5000 become 2080.
constexpr size_t WholeTextChars = 4160;
constexpr size_t CutTextChars = 2080;

// These defaults hold when SetLoggingParameters is never called; g_parameters below replaces the
// null module with this module's handle.
struct StartupParameters
{
    const wchar_t* tag = nullptr;
    const wchar_t* applicationName = L"_no_group";
    HMODULE module = nullptr;
    const wchar_t* suffix = L"_no_host";
    uint32_t mechanism = 0;
};

// Published only once complete: the bridge reads it on any thread.
constinit std::atomic<CLoggingFacade*> g_facade{nullptr};
// A creation that threw is made again by the next logging call.
constinit Vantic::RetryableOnce g_facadeOnce;

CLoggingFacade* PublishedFacade()
{
    return g_facade.load(std::memory_order_acquire);
}

void TeardownFacade()
{
    // The exchange lets each published facade be torn down once: a second or racing call sees
    // null. Once it is swapped out, the bridge's Log finds no facade and drops messages.
    CLoggingFacade* facade = g_facade.exchange(nullptr, std::memory_order_acq_rel);
    if (facade == nullptr)
        return;
    // registeredHandler is cleared before unregistering, so the bridge destructor finds nothing to
    // unregister; the bridge goes before the logger is deleted.
    if (facade->registeredHandler != nullptr)
    {
        Vantic::ILoggingHandler* handler = facade->registeredHandler;
        facade->registeredHandler = nullptr;
        Vantic::CLogger::UnregisterHandler(handler);
    }
    facade->logger.reset();
    delete facade;
}

// Exit work runs in reverse order of registration: the bridge goes first (registered when it is
// first constructed), then the builder's deletion, the facade teardown near the end.
struct FacadeTeardownRegistration
{
    // Registered during static construction, so this callback runs after exit work registered
    // later.
    FacadeTeardownRegistration() { std::atexit(&TeardownFacade); }
};
ZOD_STATIC_ORDER(FacadeTeardown) FacadeTeardownRegistration g_facadeTeardown;

ZOD_STATIC_ORDER(DefaultLogBuilder) std::unique_ptr<CDefaultLogBuilder> g_defaultBuilder;

ZOD_STATIC_ORDER(FacadeDefaultModule)
StartupParameters g_parameters{nullptr, L"_no_group", internal::GetOwnModuleHandle(), L"_no_host", 0};

// Function-local static: constructed on the first call and destroyed at exit.
CVanticLogHandler& Bridge()
{
    static CVanticLogHandler bridge;
    return bridge;
}

bool OffersEx(CLoggingIf* logger, CLoggingIf_ex** ex)
{
    *ex = dynamic_cast<CLoggingIf_ex*>(logger);
    // A null logger gives a null cast and false.
    return *ex != nullptr;
}

// The facade's logger once started; otherwise the code the caller returns.
uint32_t StartedLogger(CLoggingFacade* facade, CLoggingIf*& logger)
{
    // Returns 0 only when a logger exists and its Start returns 0; with no logger the result is
    // ERROR_FUNCTION_FAILED.
    logger = facade->logger.get();
    if (logger == nullptr)
        return ERROR_FUNCTION_FAILED;
    return logger->Start();
}

// A finished text goes to WriteEx when the logger offers it, else to Write.
uint32_t WriteText(CLoggingIf* logger, LogLevel level, const wchar_t* file, const wchar_t* function,
                   int32_t line, const wchar_t* text)
{
    CLoggingIf_ex* ex = nullptr;
    if (OffersEx(logger, &ex))
        return ex->WriteEx(level, file, function, line, text);
    return logger->Write(file, function, line, level, text);
}

void CreateLogger(CLoggingFacade* facade, const StartupParameters& p)
{
    // The builder is made on first use and reused by later creations.
    if (!g_defaultBuilder)
        g_defaultBuilder.reset(new CDefaultLogBuilder());
    CLogBuilderIf* builder = g_defaultBuilder.get();

    CLoggingIf* logger = nullptr;
    bool built = false;
    // BuildEx is tried first, with the tag. Build runs without it when the builder lacks the
    // extended interface or BuildEx returns false. If both fail, the facade keeps no logger, so
    // later logging returns ERROR_FUNCTION_FAILED and IsLogLevelEnabled returns 0.
    if (auto* ex = dynamic_cast<CLogBuilderIf_ex*>(builder))
        built = ex->BuildEx(p.tag, p.applicationName, p.module, p.suffix, p.mechanism, &logger, nullptr);
    if (!built)
        built = builder->Build(p.applicationName, p.module, p.suffix, p.mechanism, &logger, nullptr);
    if (!built)
        return;

    facade->logger.reset(logger);

    // The logger is kept even when registration fails; then the bridge carries nothing. A
    // different handler already recorded is replaced and unregistered, while the same bridge
    // registered again is not unregistered.
    Vantic::ILoggingHandler* bridge = &Bridge();
    if (Vantic::CLogger::RegisterHandler(bridge) != 0)
        return;
    Vantic::ILoggingHandler* previousHandler = facade->registeredHandler;
    facade->registeredHandler = bridge;
    if (previousHandler != nullptr && previousHandler != bridge)
        Vantic::CLogger::UnregisterHandler(previousHandler);
}

uint32_t DispatchLog(CLoggingFacade* facade, LogLevel level, const wchar_t* file, const wchar_t* function,
                     int32_t line, const wchar_t* format, va_list args)
{
    CLoggingIf_ex* ex = nullptr;
    // With the extended interface, the level check happens here and the result is 0 whether or not
    // the message was written. Otherwise WriteFormatted formats the text and no level check is
    // made before Write.
    if (OffersEx(facade->logger.get(), &ex))
    {
        if (ex->IsLevelEnabled(level))
            ex->WriteV(level, file, function, line, format, args);
        return 0;
    }
    return internal::WriteFormatted(facade, level, file, function, line, format, args);
}

bool InitializeLogger(CLoggingIf* logger, const wchar_t* tag, const wchar_t* applicationName, HMODULE module,
                      const wchar_t* suffix)
{
    CLoggingIf_ex* ex = nullptr;
    // An InitializeEx that returns nonzero falls back to Initialize, which has no tag.
    if (OffersEx(logger, &ex) && ex->InitializeEx(tag, applicationName, module, suffix, nullptr) == 0)
        return true;
    return logger->Initialize(applicationName, module, suffix, nullptr) == 0;
}

template <typename Logger>
bool CreateLoggerOf(const wchar_t* tag, const wchar_t* applicationName, HMODULE module, const wchar_t* suffix,
                    CLoggingIf** out)
{
    // *out must start null. A null name or suffix is allowed, but an empty one is rejected.
    if (out == nullptr || *out != nullptr)
        return false;
    if ((applicationName != nullptr && *applicationName == L'\0') || (suffix != nullptr && *suffix == L'\0'))
        return false;
    // The nothrow new turns an allocation failure into false, and unique_ptr frees a logger whose
    // initialization failed; AddRef is taken for the pointer handed out through *out.
    std::unique_ptr<CLoggingIf> logger(new (std::nothrow) Logger());
    if (!logger)
        return false;
    if (!InitializeLogger(logger.get(), tag, applicationName, module, suffix))
        return false;
    *out = logger.release();
    (*out)->AddRef();
    return true;
}

} // namespace

void SetLoggingParameters(const wchar_t* applicationTag, const wchar_t* applicationName, HMODULE module,
                          const wchar_t* suffix, uint32_t mechanism)
{
    // Read only when the facade is created, so calls after the first logging call do not change
    // the logger. The strings are stored as pointers, and a null module means this module.
    g_parameters.tag = applicationTag;
    g_parameters.applicationName = applicationName;
    g_parameters.module = module != nullptr ? module : internal::GetOwnModuleHandle();
    g_parameters.suffix = suffix;
    g_parameters.mechanism = mechanism;
}

int IsLogLevelEnabled(LogLevel level)
{
    // Asking creates the facade on first use, as a logging call does.
    CLoggingFacade* facade = internal::GetLoggingFacade();
    if (facade == nullptr || facade->logger == nullptr)
        return 0;
    return facade->logger->IsLevelEnabled(level) ? 1 : 0;
}

bool CDefaultLogBuilder::Build(const wchar_t* applicationName, HMODULE module, const wchar_t* suffix,
                               uint32_t mechanism, CLoggingIf** logger, Vantic::CRegKey* registryKey)
{
    // Same as BuildEx with no application tag.
    return BuildEx(nullptr, applicationName, module, suffix, mechanism, logger, registryKey);
}

bool CDefaultLogBuilder::BuildEx(const wchar_t* applicationTag, const wchar_t* applicationName,
                                 HMODULE module, const wchar_t* suffix, uint32_t mechanism,
                                 CLoggingIf** logger, Vantic::CRegKey* registryKey)
{
    DWORD choice = 0;
    // Mechanism 1 selects the file logger without reading the registry. Otherwise a "Logging
    // Mechanism" value of 1 does, and any other value, or none, gives the ETW logger: mechanism 0
    // with a registry value of 2 gives ETW.
    if (mechanism == 1)
    {
        choice = 1;
    }
    // Only the value counts, not the read's code: a read that fails leaves 0, the ETW logger.
    else if (registryKey != nullptr)
    {
        static_cast<void>(registryKey->QueryDWORDValue(L"Logging Mechanism", choice));
    }
    else
    {
        Vantic::CObfuscatedRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvel\\Logging", KEY_QUERY_VALUE) == ERROR_SUCCESS)
            static_cast<void>(key.QueryDWORDValue(L"Logging Mechanism", choice));
    }
    if (choice == 1)
        return internal::CreateFileLogger(applicationTag, applicationName, module, suffix, logger);
    return internal::CreateETWLogger(applicationTag, applicationName, module, suffix, logger);
}

void CVanticLogHandler::Log(int32_t level, const wchar_t* file, const wchar_t* function, int32_t line,
                            const wchar_t* text)
{
    CLoggingFacade* facade = PublishedFacade();
    if (facade == nullptr)
        return;
    // Foundation levels 0 and 1 map to Normal and 2 to Error; every other value, such as 3 or -1,
    // maps to Warning.
    const LogLevel mapped = (level == 0 || level == 1) ? LogLevelNormal
                            : level == 2               ? LogLevelError
                                                       : LogLevelWarning;
    internal::ForwardLog(facade, file, function, line, mapped, text);
}

CVanticLogHandler::~CVanticLogHandler()
{
    CLoggingFacade* facade = PublishedFacade();
    // Clearing registeredHandler before unregistering keeps TeardownFacade from unregistering it a
    // second time.
    if (facade == nullptr || facade->registeredHandler == nullptr)
        return;
    Vantic::ILoggingHandler* handler = facade->registeredHandler;
    facade->registeredHandler = nullptr;
    Vantic::CLogger::UnregisterHandler(handler);
}

namespace internal
{

HMODULE GetOwnModuleHandle()
{
    HMODULE module = nullptr;
    // The address of this function names the module holding this code. The reference count is left
    // unchanged, so there is nothing to free, and null is returned when the lookup fails.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&GetOwnModuleHandle), &module))
        return nullptr;
    return module;
}

CLoggingFacade* GetLoggingFacade()
{
    // The creation uses this copy of the parameters as they stand at the first call.
    const StartupParameters parameters = g_parameters;
    g_facadeOnce.Call([&] {
        // Built aside: a creation that throws leaves no facade visible and frees what it made.
        std::unique_ptr<CLoggingFacade> facade(new (std::nothrow) CLoggingFacade());
        if (facade)
            CreateLogger(facade.get(), parameters);
        // The facade is published even when CreateLogger built no logger.
        g_facade.store(facade.release(), std::memory_order_release);
    });
    return PublishedFacade();
}

uint32_t LogMessageV(CLoggingFacade* facade, LogLevel level, const wchar_t* file, const wchar_t* function,
                     int32_t line, const wchar_t* format, ...)
{
    if (facade->logger == nullptr)
        return ERROR_FUNCTION_FAILED;
    // Start runs before the arguments are read, and a nonzero code returns without formatting.
    const uint32_t started = facade->logger->Start();
    if (started != 0)
        return started;
    va_list args;
    va_start(args, format);
    uint32_t result;
    try
    {
        result = DispatchLog(facade, level, file, function, line, format, args);
    }
    catch (...)
    {
        // va_end must also run on the throwing path, before the exception is rethrown.
        va_end(args);
        throw;
    }
    va_end(args);
    return result;
}

uint32_t WriteFormatted(CLoggingFacade* facade, LogLevel level, const wchar_t* file, const wchar_t* function,
                        int32_t line, const wchar_t* format, va_list args)
{
    CLoggingIf* logger = nullptr;
    if (const uint32_t code = StartedLogger(facade, logger))
        return code;
    // A null format throws std::invalid_argument instead of returning a code; StartedLogger runs
    // first, so Start is called here even when LogMessageV already called it.
    if (format == nullptr)
        throw std::invalid_argument("log format is null");
    std::wstring text;
    Vantic::FormatWStringV(text, format, args);
    // A 5000-character result becomes 2080 characters; 4160 stays whole.
    if (text.size() > WholeTextChars)
        text.resize(CutTextChars);
    return WriteText(logger, level, file, function, line, text.c_str());
}

uint32_t ForwardLog(CLoggingFacade* facade, const wchar_t* file, const wchar_t* function, int32_t line,
                    LogLevel level, const wchar_t* text)
{
    CLoggingIf* logger = nullptr;
    if (const uint32_t code = StartedLogger(facade, logger))
        return code;
    // Takes an already formatted text, with no cut applied, unlike WriteFormatted.
    return WriteText(logger, level, file, function, line, text);
}

bool CreateFileLogger(const wchar_t* applicationTag, const wchar_t* applicationName, HMODULE module,
                      const wchar_t* suffix, CLoggingIf** logger)
{
    // The two creators differ only in logger type: CLogging here reads the settings files, while
    // CETWLogging is the ETW logger.
    return CreateLoggerOf<CLogging>(applicationTag, applicationName, module, suffix, logger);
}

bool CreateETWLogger(const wchar_t* applicationTag, const wchar_t* applicationName, HMODULE module,
                     const wchar_t* suffix, CLoggingIf** logger)
{
    return CreateLoggerOf<CETWLogging>(applicationTag, applicationName, module, suffix, logger);
}

} // namespace internal

} // namespace ETWLogging
