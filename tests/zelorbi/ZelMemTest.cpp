// Task-memory holders under a malloc spy: what each holder allocates, frees and hands out, also
// when an allocation is refused.
#include "src/zelorbi/ZelMem.h"

#include "tests/support/FailingAllocation.h"
#include "tests/support/MultithreadedApartment.h"
#include "tests/support/TaskMemorySpy.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

using ZodTest::TaskMemorySpy;
using Event = TaskMemorySpy::Event;

namespace
{

::testing::Environment* const g_apartment =
    ::testing::AddGlobalTestEnvironment(new ZodTest::MultithreadedApartment);

// The fixture's spy records task-memory events. TearDown requires zero outstanding blocks, so any
// test that detaches a block must free it itself.
class Holders : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(spy.Registered()); }
    void TearDown() override { EXPECT_EQ(0u, spy.Outstanding()) << "task memory leaked"; }

    TaskMemorySpy spy;
};

// Counts the task-memory blocks allocated while it watches and not yet freed, without allocating
// anything itself: an allocation failure armed for the next operator new lands where a test means it.
class CountingSpy final : public ZodTest::MallocSpyBase
{
public:
    // CoRegisterMallocSpy fails while another spy is registered. In that case the destructor skips
    // the revoke.
    CountingSpy() { m_registered = SUCCEEDED(CoRegisterMallocSpy(this)); }
    ~CountingSpy()
    {
        if (m_registered)
            CoRevokeMallocSpy();
    }
    CountingSpy(const CountingSpy&) = delete;
    CountingSpy& operator=(const CountingSpy&) = delete;

    bool Registered() const { return m_registered; }
    LONG Live() const { return m_live; }

    // Only allocations that succeeded are counted.
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override
    {
        if (actual != nullptr)
            InterlockedIncrement(&m_live);
        return actual;
    }
    // spied is false for blocks allocated before registration, so freeing those does not push
    // m_live below what this spy counted.
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL spied) override
    {
        if (request != nullptr && spied)
            InterlockedDecrement(&m_live);
        return request;
    }

private:
    bool m_registered = false;
    LONG m_live = 0;
};

// Compares byte by byte; zero bytes gives true.
bool AllZero(const void* p, size_t bytes)
{
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < bytes; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

} // namespace

// The size is (characters + 1) * 2 bytes for the wchar_t text plus its terminator. For example,
// "abc" gives 8 bytes, and its terminator sits at index 8 / 2 - 1 = 3.
TEST_F(Holders, CopyStringMakesATerminatedBlockOfTheTextsSize)
{
    struct Case
    {
        const wchar_t* text;
        uint64_t bytes;
    } cases[] = {{L"", 2}, {L"abc", 8}, {L"Korvel Parental Controls", 50}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "text \"" << std::wstring(c.text).size() << " chars\"");
        CCoMemAlloc<wchar_t> holder;
        holder._CopyString(c.text);
        ASSERT_NE(nullptr, holder.m_p);
        EXPECT_EQ(c.bytes, holder.GetSize());
        EXPECT_EQ(std::wstring(c.text), holder.m_p);
        EXPECT_EQ(L'\0', holder.m_p[c.bytes / 2 - 1]);
    }
}

// Copying null changes nothing: the empty holder stays null with size 0. The filled holder keeps
// its block and its 10 bytes, (4 + 1) * 2, without touching task memory.
TEST_F(Holders, CopyStringOfNullKeepsWhatTheHolderHad)
{
    CCoMemAlloc<wchar_t> empty;
    empty._CopyString(nullptr);
    EXPECT_EQ(nullptr, empty.m_p);
    EXPECT_EQ(0u, empty.GetSize());

    CCoMemAlloc<wchar_t> holder;
    holder._CopyString(L"kept");
    wchar_t* const before = holder.m_p;
    spy.ClearEvents();
    holder._CopyString(nullptr);
    EXPECT_EQ(before, holder.m_p);
    EXPECT_EQ(10u, holder.GetSize());
    EXPECT_EQ(std::wstring(L"kept"), holder.m_p);
    EXPECT_TRUE(spy.Events().empty()) << "nothing allocated or freed";
}

// The old block is freed before the new one is allocated. The new block is 16 bytes, ("second!"
// has 7 characters + 1) * 2.
TEST_F(Holders, SecondCopyFreesTheFirstBlockBeforeAllocating)
{
    CCoMemAlloc<wchar_t> holder;
    holder._CopyString(L"first");
    wchar_t* const first = holder.m_p;
    spy.ClearEvents();
    holder._CopyString(L"second!");
    const std::vector<Event> events = spy.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(Event::Free, events[0].kind);
    EXPECT_EQ(first, events[0].block);
    EXPECT_EQ(Event::Alloc, events[1].kind);
    EXPECT_EQ(16u, events[1].size);
    EXPECT_EQ(std::wstring(L"second!"), holder.m_p);
}

// The refused allocation comes after the old block was already freed, so the holder ends with no
// block at all.
TEST_F(Holders, RefusedCopyLeavesTheHolderEmptyAndTheOldBlockFreed)
{
    CCoMemAlloc<wchar_t> holder;
    holder._CopyString(L"old");
    wchar_t* const old = holder.m_p;
    spy.RefuseNth(1);
    holder._CopyString(L"new");
    EXPECT_EQ(nullptr, holder.m_p);
    EXPECT_EQ(0u, holder.GetSize());
    EXPECT_FALSE(spy.IsLive(old));
    EXPECT_EQ(nullptr, holder.Detach());
}

// After Detach the holder is null with size 0, so its destructor frees nothing. The block now
// belongs to the caller, which frees it here so that TearDown finds nothing outstanding.
TEST_F(Holders, DetachHandsTheBlockOverAndTheDestructorFreesNothing)
{
    {
        CCoMemAlloc<wchar_t> empty;
        EXPECT_EQ(nullptr, empty.Detach());
    }
    wchar_t* detached = nullptr;
    {
        CCoMemAlloc<wchar_t> holder;
        holder._CopyString(L"mine");
        detached = holder.Detach();
        EXPECT_EQ(nullptr, holder.m_p);
        EXPECT_EQ(0u, holder.GetSize());
        spy.ClearEvents();
    }
    EXPECT_TRUE(spy.Events().empty()) << "the destructor after Detach frees nothing";
    ASSERT_TRUE(spy.IsLive(detached));
    EXPECT_EQ(std::wstring(L"mine"), detached);
    CoTaskMemFree(detached);
}

// The size moves with the block: (5 + 1) * 2 = 12. Move assignment first frees the target's own
// block. The moved block is freed when assigned goes out of scope.
TEST_F(Holders, MovingTakesPointerAndSizeAndLeavesTheSourceEmpty)
{
    CCoMemAlloc<wchar_t> source;
    source._CopyString(L"moved");
    wchar_t* const block = source.m_p;

    CCoMemAlloc<wchar_t> built(std::move(source));
    EXPECT_EQ(block, built.m_p);
    EXPECT_EQ(12u, built.GetSize());
    EXPECT_EQ(nullptr, source.m_p);
    EXPECT_EQ(0u, source.GetSize());

    CCoMemAlloc<wchar_t> assigned;
    assigned._CopyString(L"replaced");
    wchar_t* const replaced = assigned.m_p;
    assigned = std::move(built);
    EXPECT_EQ(block, assigned.m_p);
    EXPECT_EQ(12u, assigned.GetSize());
    EXPECT_EQ(nullptr, built.m_p);
    EXPECT_FALSE(spy.IsLive(replaced)) << "the target's own block is freed";
    EXPECT_TRUE(spy.IsLive(block));
}

// AddString returns the copy it keeps, or null for null text. Detach returns the holder's own
// record, seen as its tagKRPRODUCT_INFO base, and gives up its copies, which therefore outlive the
// holder and are freed here.
TEST_F(Holders, ParamDetachHandsOverItsStringsAndReturnsItsOwnRecord)
{
    std::vector<wchar_t*> strings;
    {
        CSKrParam<tagKRPRODUCT_INFO> param;
        strings.push_back(param.AddString(L"label"));
        strings.push_back(param.AddString(nullptr));
        strings.push_back(param.AddString(L"value"));
        EXPECT_EQ(nullptr, strings[1]);
        EXPECT_EQ(static_cast<tagKRPRODUCT_INFO*>(&param), param.Detach());
    }
    ASSERT_TRUE(spy.IsLive(strings[0]));
    ASSERT_TRUE(spy.IsLive(strings[2]));
    EXPECT_EQ(std::wstring(L"label"), strings[0]);
    EXPECT_EQ(std::wstring(L"value"), strings[2]);
    CoTaskMemFree(strings[0]);
    CoTaskMemFree(strings[2]);
}

// When the list of strings cannot grow, the copy it could not take is freed and not handed out, and
// the strings the holder had stay its own.
TEST(StringList, AStringTheListCannotTakeIsFreedAndNotHandedOut)
{
    for (int before : {0, 1})
    {
        SCOPED_TRACE(testing::Message() << before << " strings before");
        CountingSpy spy;
        ASSERT_TRUE(spy.Registered());
        // The process-heap count taken before the holder exists, checked at the end to show the
        // list's own storage was freed.
        const std::ptrdiff_t heapBlocks = ZodTest::LiveAllocations();
        {
            CSKrParam<tagKRPRODUCT_INFO> param;
            wchar_t* kept = before == 1 ? param.AddString(L"kept") : nullptr;
            // The list is full: taking one more string is the next allocation.
            ZodTest::FailNextAllocation();
            // The task-memory copy is made before the list fails to grow. It is freed again, so
            // the live count is back to the strings held before.
            EXPECT_EQ(nullptr, param.AddString(L"lost"));
            EXPECT_EQ(before, spy.Live()) << "the lost string's copy is freed";
            if (kept != nullptr)
            {
                EXPECT_EQ(std::wstring(L"kept"), kept);
            }
            wchar_t* const added = param.AddString(L"added");
            ASSERT_NE(nullptr, added) << "the list grows again";
            // Detach stops the holder from freeing kept and added, which the test then frees.
            // CoTaskMemFree of a null kept does nothing.
            param.Detach();
            CoTaskMemFree(kept);
            CoTaskMemFree(added);
        }
        EXPECT_EQ(0, spy.Live());
        EXPECT_EQ(heapBlocks, ZodTest::LiveAllocations());
    }
}

// Indexes 2 and 7 are both outside a count of 2, so neither call allocates. The two records made
// by the constructor come back zero-filled.
TEST_F(Holders, SetInfoOutsideTheCountStoresAndCopiesNothing)
{
    CSKrProductInfo info(2);
    spy.ClearEvents();
    EXPECT_FALSE(info.SetInfo(2, L"label", L"value"));
    EXPECT_FALSE(info.SetInfo(7, L"label", L"value"));
    EXPECT_EQ(0u, spy.Allocations());
    tagKRPRODUCT_INFO* records = info.Detach();
    ASSERT_NE(nullptr, records);
    EXPECT_TRUE(AllZero(records, 2 * sizeof(tagKRPRODUCT_INFO)));
    CoTaskMemFree(records);
}

// Three records set with a label and value each give six strings. Together with the record block
// that makes the seven outstanding blocks. The block holds 6 records in 96 bytes.
TEST_F(Holders, SixRecordsWithThreeSetDetachAsNinetySixBytesAndSixStrings)
{
    tagKRPRODUCT_INFO* records = nullptr;
    {
        CSKrProductInfo info(6);
        EXPECT_EQ(6u, info.GetCount());
        for (unsigned i = 0; i < 3; ++i)
        {
            const std::wstring n = std::to_wstring(i);
            EXPECT_TRUE(info.SetInfo(i, (L"label " + n).c_str(), (L"value " + n).c_str()));
        }
        records = info.Detach();
        EXPECT_EQ(0u, info.GetCount()) << "Detach clears the count";
        EXPECT_EQ(nullptr, info.Detach());
    }
    ASSERT_NE(nullptr, records);
    EXPECT_EQ(96u, spy.SizeOf(records)) << "the record block";
    EXPECT_EQ(7u, spy.Outstanding()) << "the block and six strings are the receiver's";
    for (unsigned i = 0; i < 3; ++i)
    {
        const std::wstring n = std::to_wstring(i);
        EXPECT_EQ(L"label " + n, records[i].pwszLabel);
        EXPECT_EQ(L"value " + n, records[i].pwszValue);
    }
    // Unset records hold null pointers, which the freeing loop below passes to CoTaskMemFree
    // harmlessly.
    EXPECT_TRUE(AllZero(records + 3, 3 * sizeof(tagKRPRODUCT_INFO))) << "records 3 to 5 stay zero";
    for (unsigned i = 0; i < 6; ++i)
    {
        CoTaskMemFree(records[i].pwszLabel);
        CoTaskMemFree(records[i].pwszValue);
    }
    CoTaskMemFree(records);
}

// Five strings are copied: a, b, c, and the two "again". The first pair stays allocated after
// index 0 is set again, and the null value copies nothing. The destructor frees all six blocks, as
// the fixture's TearDown checks.
TEST_F(Holders, DestroyingARecordSetWithoutDetachFreesEverything)
{
    {
        CSKrProductInfo info(4);
        EXPECT_TRUE(info.SetInfo(0, L"a", L"b"));
        EXPECT_TRUE(info.SetInfo(3, L"c", nullptr));
        EXPECT_TRUE(info.SetInfo(0, L"again", L"again")) << "a record set twice";
        EXPECT_EQ(6u, spy.Outstanding()) << "the block and five strings; a null text copies nothing";
    }
    // The fixture checks that nothing is left.
}

// The records 0 to 2 of a six-record set filled while one allocation is refused: the block is the
// first allocation, then label and value of each record in turn.
TEST_F(Holders, RefusedAllocationsLeaveTheirFieldNullAndLeakNothing)
{
    // Refusal 1 hits the record block. Refusals 2 to 7 hit label and value of records 0 to 2 in
    // turn, so field refused - 2 ends up null. For example, refusal 4 leaves records[1].pwszLabel
    // null. Each refusal is run once with Detach and once relying on the destructor.
    for (int refused = 1; refused <= 7; ++refused)
    {
        SCOPED_TRACE(testing::Message() << "allocation " << refused << " refused");
        for (bool detach : {true, false})
        {
            spy.RefuseNth(refused);
            CSKrProductInfo info(6);
            bool set[3] = {};
            for (unsigned i = 0; i < 3; ++i)
                set[i] = info.SetInfo(i, L"label", L"value");
            // Disarmed before the checks, so their own allocations are not refused.
            spy.RefuseNth(0);
            EXPECT_EQ(6u, info.GetCount()) << "the count stays as given";
            if (refused == 1)
            {
                EXPECT_FALSE(info.HasRecords());
                EXPECT_FALSE(set[0] || set[1] || set[2]) << "no record is written without a block";
                EXPECT_EQ(0u, spy.Outstanding()) << "and no string is copied";
                EXPECT_EQ(nullptr, info.Detach());
                continue;
            }
            EXPECT_TRUE(info.HasRecords());
            // A refused string copy leaves only that field null; SetInfo still reports the record
            // as set.
            EXPECT_TRUE(set[0] && set[1] && set[2]);
            if (!detach)
                continue; // the destructor frees what was made
            tagKRPRODUCT_INFO* records = info.Detach();
            ASSERT_NE(nullptr, records);
            for (int field = 0; field < 6; ++field)
            {
                const wchar_t* p =
                    field % 2 == 0 ? records[field / 2].pwszLabel : records[field / 2].pwszValue;
                if (field == refused - 2)
                    EXPECT_EQ(nullptr, p) << "field " << field;
                else
                    EXPECT_EQ(std::wstring(field % 2 == 0 ? L"label" : L"value"), p ? p : L"(null)");
            }
            for (unsigned i = 0; i < 6; ++i)
            {
                CoTaskMemFree(records[i].pwszLabel);
                CoTaskMemFree(records[i].pwszValue);
            }
            CoTaskMemFree(records);
        }
        // Checked after both the Detach and the destructor runs of this refusal.
        EXPECT_EQ(0u, spy.Outstanding());
    }
}
