// A transport for the connector tests that answers as told and notes every call.
#pragma once

#include "AnalyticsAPI/SDKConnector.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace AnalyticsTest
{

// A scripted transport and a guard for the registered transport list. RecordingTransport's Open
// returns the constructor's opens flag after an optional openDelay, Send stores the record in
// lastRecord and returns sendResult, and Close only counts; each call bumps its own atomic
// counter. Open also counts the threads inside it at once and keeps the peak in mostInside, so a
// test can tell whether callers were serialised. RegisteredForScope swaps the process-wide
// registered list for its own and copies the saved list back when it is destroyed.
class RecordingTransport : public Zarvo::Analytics::internal::CBaseTransport
{
public:
    RecordingTransport(const wchar_t* name, bool opens, int32_t version = 1)
        : CBaseTransport(name, version), opens(opens)
    {
    }

    bool Open() override
    {
        // Counts this thread in before the delay, so a second caller arriving during the sleep
        // reads 2.
        const int now = ++inside;
        // Raises mostInside to now unless it is already higher; a failed compare_exchange_weak
        // reloads seen, so the loop ends once now no longer exceeds it. Example: now 2, seen 1
        // stores 2.
        for (int seen = mostInside; now > seen && !mostInside.compare_exchange_weak(seen, now);)
        {
        }
        ++openCalls;
        if (openDelay.count() > 0)
            std::this_thread::sleep_for(openDelay);
        --inside;
        return opens;
    }
    bool Send(const Zarvo::Analytics::PropertyMap& record) override
    {
        ++sendCalls;
        lastRecord = record;
        return sendResult;
    }
    void Close() override { ++closeCalls; }

    bool opens;
    bool sendResult = true;
    std::chrono::milliseconds openDelay{0};
    std::atomic<int> openCalls{0};
    std::atomic<int> closeCalls{0};
    std::atomic<int> sendCalls{0};
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    Zarvo::Analytics::PropertyMap lastRecord;
};

// Puts transports into the process's registered list for one scope, leaving it as it was after.
class RegisteredForScope
{
public:
    explicit RegisteredForScope(
        std::initializer_list<std::shared_ptr<Zarvo::Analytics::internal::ITransport>> list)
        : m_saved(Zarvo::Analytics::internal::RegisteredTransports())
    {
        Zarvo::Analytics::internal::RegisteredTransports().assign(list);
    }
    ~RegisteredForScope() { Zarvo::Analytics::internal::RegisteredTransports() = m_saved; }
    // Copying is deleted, so no two guards restore the same saved list.
    RegisteredForScope(const RegisteredForScope&) = delete;
    RegisteredForScope& operator=(const RegisteredForScope&) = delete;

private:
    Zarvo::Analytics::internal::TransportList m_saved;
};

} // namespace AnalyticsTest
