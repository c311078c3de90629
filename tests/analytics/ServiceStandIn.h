// Reads what a telemetry service stand-in received, through the exports of its registered DLL.
#pragma once

#include "foundation/UniqueHandle.h"
#include "tests/fakes/telemetry/TelemetryServiceFake.h"
#include "tests/support/TestPaths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace AnalyticsTest
{

class ServiceStandIn
{
public:
    struct Call
    {
        std::optional<std::wstring> channel; // empty optional: a null BSTR
        std::optional<std::wstring> record;
        std::optional<std::wstring> attributes;
        DWORD threadId;
    };

    // The variant's DLL as the prefix registered it: "Service", "Refusing" and "Hesitant" from
    // their signed copies, "Unsigned" from the build.
    explicit ServiceStandIn(const std::wstring& variant)
    {
        const std::wstring folder = ZodTest::BuildFolder() + L"\\tests\\fakes\\telemetry\\";
        // Example: "Service" gives the folder plus "signed\ZodTelemetryService.dll"; "Unsigned"
        // gives the folder plus "ZodTelemetryUnsigned.dll".
        const std::wstring path =
            folder + (variant == L"Unsigned" ? L"" : L"signed\\") + L"ZodTelemetry" + variant + L".dll";
        m_module.reset(LoadLibraryW(path.c_str()));
        if (!m_module)
            throw std::runtime_error("stand-in not loadable");
        m_count = Export<TelemetryFake::CallCountFunction>("TelemetryFakeCallCount");
        m_call = Export<TelemetryFake::CallFunction>("TelemetryFakeCall");
        m_classObjects = Export<TelemetryFake::CounterFunction>("TelemetryFakeClassObjects");
        m_created = Export<TelemetryFake::CounterFunction>("TelemetryFakeCreated");
        m_live = Export<TelemetryFake::CounterFunction>("TelemetryFakeLive");
        m_reset = Export<TelemetryFake::ResetFunction>("TelemetryFakeReset");
        m_reset();
    }

    void Reset() { m_reset(); }
    LONG ClassObjects() const { return m_classObjects(); }
    LONG Created() const { return m_created(); }
    LONG Live() const { return m_live(); }

    std::vector<Call> Calls() const
    {
        std::vector<Call> calls;
        // The count is read once, at the start; if fetching an index fails, the loop stops and
        // returns the calls gathered so far.
        for (ULONG i = 0, count = m_count(); i < count; ++i)
        {
            TelemetryFake::RecordedCall raw = {};
            if (!m_call(i, &raw))
                break;
            // The three strings are held by UniqueBstr for this iteration while they are copied.
            const Vantic::UniqueBstr channel(raw.channel), record(raw.record), attributes(raw.attributes);
            calls.push_back({Text(channel), Text(record), Text(attributes), raw.threadId});
        }
        return calls;
    }

private:
    template <typename Function> Function Export(const char* name)
    {
        // GetProcAddress yields a generic procedure pointer; the cast through void* turns it into
        // the typed function pointer.
        auto function =
            reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(m_module.get(), name)));
        if (function == nullptr)
            throw std::runtime_error(std::string("stand-in lacks ") + name);
        return function;
    }
    static std::optional<std::wstring> Text(const Vantic::UniqueBstr& value)
    {
        if (!value)
            return std::nullopt;
        // SysStringLen supplies the length, so the copy relies on no terminator and keeps any
        // embedded null; an empty BSTR yields a present empty string, not nullopt.
        return std::wstring(value.get(), SysStringLen(value.get()));
    }

    Vantic::UniqueModule m_module;
    TelemetryFake::CallCountFunction m_count = nullptr;
    TelemetryFake::CallFunction m_call = nullptr;
    TelemetryFake::CounterFunction m_classObjects = nullptr;
    TelemetryFake::CounterFunction m_created = nullptr;
    TelemetryFake::CounterFunction m_live = nullptr;
    TelemetryFake::ResetFunction m_reset = nullptr;
};

} // namespace AnalyticsTest
