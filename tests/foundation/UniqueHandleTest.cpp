/*
 * Tests UniqueResource, an owner whose traits give the held type, the empty value none() and the
 * close function. CountingTraits logs every closed value in g_closed, so moves, reset, release and
 * put can be checked against the exact close order; RealHandles then drives the Windows handle
 * owners with handles from real system calls.
 */
#include "foundation/UniqueHandle.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vantic;

namespace
{

std::vector<int> g_closed;

struct CountingTraits
{
    using pointer = int;
    // An owner holding 0 counts as empty and is never closed.
    static constexpr int none() noexcept { return 0; }
    static void close(int value) noexcept { g_closed.push_back(value); }
};
using Counted = UniqueResource<CountingTraits>;

} // namespace

TEST(UniqueResource, ClosesExactlyWhatItHoldsOnce)
{
    g_closed.clear();
    {
        Counted a(1);
        Counted b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(1, b.get());
        Counted c(2);
        c = std::move(b); // 2 closed, 1 moves over
        EXPECT_EQ((std::vector<int>{2}), g_closed);
        c.reset(3); // 1 closed
        EXPECT_EQ(3, c.release());
        EXPECT_FALSE(c);
        *c.put() = 4; // out-parameter fill
        Counted empty;
        *empty.put() = 0; // an out-parameter left empty closes nothing
    }
    // The close order: 2 by move assignment, 1 by reset, then 4 when c is destroyed; a and b hold
    // nothing after the moves.
    EXPECT_EQ((std::vector<int>{2, 1, 4}), g_closed) << "3 was released, 0 is none";
}

TEST(UniqueResource, PutFreesTheOldHandleFirst)
{
    g_closed.clear();
    Counted held(5);
    // put closes the held 5 at once and hands back a slot already set to none.
    int* slot = held.put();
    EXPECT_EQ((std::vector<int>{5}), g_closed);
    EXPECT_EQ(0, *slot);
}

TEST(UniqueResource, RealHandles)
{
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    const HANDLE raw = event.get();
    event.reset();
    // SetEvent on the raw copy must fail after reset, showing reset closed the handle.
    EXPECT_FALSE(SetEvent(raw)) << "the event handle was closed";

    UniqueFile file(
        CreateFileW(L"Z:\\no\\such\\folder\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(file) << "INVALID_HANDLE_VALUE is the file owner's none";

    WIN32_FIND_DATAW found;
    UniqueFindHandle search(FindFirstFileW(L"Z:\\no\\such\\folder\\*", &found));
    EXPECT_FALSE(search) << "INVALID_HANDLE_VALUE is the search owner's none";
    // Assumes a drive C: exists, so the search yields a valid handle.
    search.reset(FindFirstFileW(L"C:\\*", &found));
    EXPECT_TRUE(search);

    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    UniqueSid everyone;
    // put gives the out-parameter address, so the allocated SID goes straight into the owner.
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone.put()));
    EXPECT_TRUE(IsValidSid(everyone.get()));

    UniqueCoTaskMem<wchar_t> text(static_cast<wchar_t*>(CoTaskMemAlloc(16)));
    ASSERT_TRUE(text);

    UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()));
    EXPECT_TRUE(key);
}
