// Watches the process's task memory while alive: records every allocation and free, keeps the
// blocks that are still owned, and can refuse the n-th allocation from a chosen point on.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "tests/support/MallocSpyBase.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace ZodTest
{

class TaskMemorySpy final : public MallocSpyBase
{
public:
    struct Event
    {
        enum Kind
        {
            Alloc, // size: the size asked, block: the block handed out (null when refused)
            Free,  // block: the block freed
        } kind;
        SIZE_T size;
        void* block;
    };

    TaskMemorySpy() { m_registered = SUCCEEDED(CoRegisterMallocSpy(this)); }
    ~TaskMemorySpy()
    {
        if (m_registered)
            CoRevokeMallocSpy();
    }
    TaskMemorySpy(const TaskMemorySpy&) = delete;
    TaskMemorySpy& operator=(const TaskMemorySpy&) = delete;

    bool Registered() const { return m_registered; }

    // Counting from the next allocation, the n-th one fails (n from 1); 0 refuses none.
    void RefuseNth(int n)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_countdown = n;
    }

    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void ClearEvents()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }
    // Blocks allocated while spying and not freed since.
    size_t Outstanding()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_live.size();
    }
    bool IsLive(const void* block)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_live.count(const_cast<void*>(block)) != 0;
    }
    // The size asked for a block handed out while spying; 0 for any other pointer.
    SIZE_T SizeOf(const void* block)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
            if (it->kind == Event::Alloc && it->block == block)
                return it->size;
        return 0;
    }
    size_t Allocations()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                                 [](const Event& e) { return e.kind == Event::Alloc; }));
    }
    // Where the first (or the last) recorded allocation of size bytes stands among the recorded
    // allocations, counted from 1 as RefuseNth counts; 0 when there is none.
    int FirstAllocationOf(SIZE_T size) { return AllocationOf(size, false); }
    int LastAllocationOf(SIZE_T size) { return AllocationOf(size, true); }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T request) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pendingSize = request;
        if (m_countdown > 0 && --m_countdown == 0)
        {
            m_events.push_back({Event::Alloc, request, nullptr});
            m_refusing = true;
            return 0; // a non-zero request given 0 bytes fails
        }
        m_refusing = false;
        return request;
    }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::exchange(m_refusing, false))
            return actual; // already recorded as refused
        m_events.push_back({Event::Alloc, m_pendingSize, actual});
        if (actual != nullptr)
            m_live.insert(actual);
        return actual;
    }
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (request != nullptr)
        {
            m_events.push_back({Event::Free, 0, request});
            m_live.erase(request);
        }
        return request;
    }

private:
    int AllocationOf(SIZE_T size, bool last)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int found = 0;
        int index = 0;
        for (const Event& event : m_events)
        {
            if (event.kind != Event::Alloc)
                continue;
            ++index;
            if (event.size == size && (last || found == 0))
                found = index;
        }
        return found;
    }

    std::mutex m_mutex;
    bool m_registered = false;
    bool m_refusing = false;
    int m_countdown = 0;
    SIZE_T m_pendingSize = 0;
    std::vector<Event> m_events;
    std::set<void*> m_live;
};

} // namespace ZodTest
