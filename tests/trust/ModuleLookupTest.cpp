/*
 * Tests GetModulePathFromAddress and GetClassObjectCodeAddress against the program itself, a
 * loaded test server DLL, heap and fresh pages, copies of that DLL at paths of chosen lengths, and
 * hand-made objects whose body or table cannot be read. A path lookup must either return 0 with
 * the module's whole path or return a failure with the buffer starting at a terminator, and
 * marker-filled buffers expose any stray writes. The code-address reader is checked for its guard:
 * faults inside it become null results on any number of threads, while faults elsewhere, and
 * faults after the call, still reach the process's own vectored handlers.
 */
#include "trust/ModuleLookup.h"

#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <psapi.h>

#include <atomic>
#include <cwchar>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace CodeTrust;

namespace
{

std::wstring ServerBPath()
{
    return ZodTest::BuildFolder() + L"\\tests\\fakes\\krserver\\KrTestServerB.dll";
}

std::wstring ExePath()
{
    wchar_t buffer[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return buffer;
}

// Kept out of line so its address is real code inside the program's image.
__attribute__((noinline)) int CodeInTheProgram(int x)
{
    return x * 3 + 1;
}

// A path buffer prefilled with a marker, to see what the lookup leaves in it.
struct PathBuffer
{
    // Filled with '#' past MAX_PATH so a missing terminator or an overrun shows up in the
    // comparison.
    PathBuffer() { std::wmemset(text, L'#', MAX_PATH + 3), text[MAX_PATH + 3] = L'\0'; }
    wchar_t text[MAX_PATH + 4];
};

} // namespace

TEST(ModulePathFromAddress, NullArgumentsAreInvalid)
{
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(87u, GetModulePathFromAddress(nullptr, path));
    EXPECT_EQ(87u, GetModulePathFromAddress(reinterpret_cast<const void*>(&CodeInTheProgram), nullptr));
}

TEST(ModulePathFromAddress, FindsTheProgramAndALoadedDll)
{
    PathBuffer buffer;
    ASSERT_EQ(0u, GetModulePathFromAddress(reinterpret_cast<const void*>(&CodeInTheProgram), buffer.text));
    EXPECT_EQ(ExePath(), buffer.text);

    HMODULE dll = LoadLibraryW(ServerBPath().c_str());
    ASSERT_NE(nullptr, dll) << "stand-in server missing";
    MODULEINFO info = {};
    ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), dll, &info, sizeof(info)));
    const auto* base = static_cast<const unsigned char*>(info.lpBaseOfDll);
    // The first byte, the middle, the last byte of the image and an exported function must all map
    // back to the DLL.
    const void* inside[] = {base, base + info.SizeOfImage / 2, base + info.SizeOfImage - 1,
                            reinterpret_cast<const void*>(GetProcAddress(dll, "DllGetClassObject"))};
    for (const void* address : inside)
    {
        PathBuffer dllBuffer;
        ASSERT_EQ(0u, GetModulePathFromAddress(address, dllBuffer.text)) << address;
        EXPECT_EQ(0, _wcsicmp(ServerBPath().c_str(), dllBuffer.text)) << address;
    }
    // The byte after the image belongs to it no more.
    PathBuffer after;
    // The address just past the image may belong to another module or to none, so either result is
    // accepted as long as it does not name this DLL.
    const DWORD result = GetModulePathFromAddress(base + info.SizeOfImage, after.text);
    if (result == 0)
        EXPECT_NE(0, _wcsicmp(ServerBPath().c_str(), after.text));
    else
        EXPECT_EQ(5u, result);
    FreeLibrary(dll);
}

TEST(ModulePathFromAddress, HeapAndFreshMemoryBelongToNoModule)
{
    auto heap = std::make_unique<int[]>(64);
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    ASSERT_NE(nullptr, page);
    for (const void* address : {static_cast<const void*>(heap.get()), static_cast<const void*>(page)})
    {
        wchar_t path[MAX_PATH] = {};
        EXPECT_EQ(5u, GetModulePathFromAddress(address, path));
        EXPECT_EQ(L'\0', path[0]);
    }
    VirtualFree(page, 0, MEM_RELEASE);
}

// A DLL copied to a path of a chosen length: a path that does not fit whole must never be reported,
// since the cut text can name another file.
class LongModulePath : public ::testing::TestWithParam<size_t>
{
protected:
    void TearDown() override
    {
        if (m_module != nullptr)
            FreeLibrary(m_module);
    }

    // Copies the stand-in server to a path of exactly `length` characters.
    bool Place(size_t length)
    {
        std::wstring folder = m_base.Path();
        const std::wstring name = L"\\m.dll";
        // Adds components until the folder plus name reaches length; for example a 40-character
        // base and length 261 give room 215, so part 200 (folder 241), then room 14 and part 13
        // (folder 255), plus 6 for the name makes 261.
        while (folder.size() + name.size() < length)
        {
            const size_t room = length - folder.size() - name.size();
            // Each component at most 200 characters, and never leave a remainder of 1 (a lone "\").
            size_t part = room > 201 ? 200 : room - 1;
            // A room of 202 would leave a remainder of 1 after a 200-character part, so a shorter
            // part of 150 is taken instead.
            if (room > 201 && room - 201 < 2)
                part = 150;
            folder += L"\\" + std::wstring(part, L'p');
            // The long-path prefix lets folders beyond MAX_PATH be created.
            if (!CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr))
                return false;
        }
        m_file = folder + name;
        if (m_file.size() != length)
            return false;
        if (!CopyFileW(ServerBPath().c_str(), (L"\\\\?\\" + m_file).c_str(), FALSE))
            return false;
        m_module = LoadLibraryExW(m_file.c_str(), nullptr, 0);
        return m_module != nullptr;
    }

    // Removed with the copy in it once TearDown has freed the module.
    ZodTest::TempFolder m_base;
    HMODULE m_module = nullptr;
    std::wstring m_file;
};

TEST_P(LongModulePath, OnlyAWholePathIsReported)
{
    const size_t length = GetParam();
    ASSERT_TRUE(Place(length)) << "could not place a module at a path of " << length << " characters";
    const void* address = reinterpret_cast<const void*>(GetProcAddress(m_module, "DllGetClassObject"));
    ASSERT_NE(nullptr, address);
    PathBuffer buffer;
    const DWORD result = GetModulePathFromAddress(address, buffer.text);
    // Paths shorter than MAX_PATH must come back whole; at MAX_PATH or more the lookup must fail
    // and leave the buffer starting at a terminator.
    if (length < MAX_PATH)
    {
        EXPECT_EQ(0u, result);
        EXPECT_EQ(0, _wcsicmp(m_file.c_str(), buffer.text));
    }
    else
    {
        EXPECT_EQ(5u, result);
        EXPECT_EQ(L'\0', buffer.text[0]);
    }
}

// Lengths on both sides of MAX_PATH, including the boundary values just below, at and above it.
INSTANTIATE_TEST_SUITE_P(Lengths, LongModulePath, ::testing::Values(200, 258, 259, 260, 261, 300));

namespace
{

int WINAPI FirstEntry()
{
    return 1;
}

// Laid out like an interface pointer: the first field is the table whose first entry
// GetClassObjectCodeAddress reads.
struct HandMadeObject
{
    const void* const* table;
};

// A committed page that faults on any access, used as an unreadable object or table.
class NoAccessPage
{
public:
    NoAccessPage() : m_page(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS)) {}
    ~NoAccessPage() { VirtualFree(m_page, 0, MEM_RELEASE); }
    void* get() const { return m_page; }

private:
    void* m_page;
};

IUnknown* AsInterface(const void* p)
{
    return reinterpret_cast<IUnknown*>(const_cast<void*>(p));
}

} // namespace

TEST(ClassObjectCodeAddress, ReadsTheFirstEntryOfTheTable)
{
    const void* table[] = {reinterpret_cast<const void*>(&FirstEntry), nullptr, nullptr};
    HandMadeObject object = {table};
    EXPECT_EQ(reinterpret_cast<const void*>(&FirstEntry), GetClassObjectCodeAddress(AsInterface(&object)));
}

// The cases fail at different steps: a null object, a null table, an unreadable object, an
// unreadable table and a low address. Each must give null instead of a crash.
TEST(ClassObjectCodeAddress, NullAndFaultingReadsGiveNull)
{
    NoAccessPage page;
    ASSERT_NE(nullptr, page.get());
    HandMadeObject nullTable = {nullptr};
    HandMadeObject unreadableTable = {static_cast<const void* const*>(page.get())};
    struct Case
    {
        const char* what;
        const void* object;
    } cases[] = {
        {"null pointer", nullptr},
        {"null table", &nullTable},
        {"unreadable object", page.get()},
        {"unreadable table", &unreadableTable},
        {"address 8", reinterpret_cast<const void*>(8)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nullptr, GetClassObjectCodeAddress(AsInterface(c.object))) << c.what;
}

// After the call the guard is gone: a fault of the very load instruction it guards reaches the
// process's own handler, asked last, instead of being turned into a null result.
TEST(ClassObjectCodeAddress, GuardIsRemovedAfterTheCall)
{
    NoAccessPage page;
    ASSERT_NE(nullptr, page.get());
    // Makes a guarded read fault first, so the guard has been used and must now be gone.
    ASSERT_EQ(nullptr, GetClassObjectCodeAddress(AsInterface(page.get())));

    static std::atomic<int> seen{0};
    constexpr DWORD64 Marker = 0x5EE11;
    // Acts only on an access violation at the exact guarded load instruction: it puts Marker in
    // Rax and resumes at the resume point, so the returned value proves this handler, not the
    // guard, took the fault.
    auto handler = [](EXCEPTION_POINTERS* info) -> LONG {
        if (info->ExceptionRecord->ExceptionCode != static_cast<DWORD>(STATUS_ACCESS_VIOLATION) ||
            info->ContextRecord->Rip != reinterpret_cast<DWORD64>(CodeTrustGuardedLoadInstruction))
            return EXCEPTION_CONTINUE_SEARCH;
        ++seen;
        info->ContextRecord->Rax = Marker;
        info->ContextRecord->Rip = reinterpret_cast<DWORD64>(CodeTrustGuardedLoadResume);
        return EXCEPTION_CONTINUE_EXECUTION;
    };
    // The first argument 0 asks to be called last among vectored handlers, so this handler sees
    // the fault only if nothing left over from the guard handled it first.
    void* mine = AddVectoredExceptionHandler(0, handler);
    ASSERT_NE(nullptr, mine);
    const std::uintptr_t value = CodeTrustGuardedLoadPointer(page.get());
    RemoveVectoredExceptionHandler(mine);
    EXPECT_EQ(1, seen.load());
    EXPECT_EQ(Marker, value);
}

// Eight threads make 200 calls each, alternating faulting and readable objects by the parity of i
// + t, so faults and good reads overlap; any mixed-up result counts as wrong.
TEST(ClassObjectCodeAddress, GuardHoldsOnManyThreadsAtOnce)
{
    NoAccessPage page;
    ASSERT_NE(nullptr, page.get());
    const void* table[] = {reinterpret_cast<const void*>(&FirstEntry)};
    HandMadeObject good = {table};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
            {
                const bool faulting = (i + t) % 2 == 0;
                const void* got = GetClassObjectCodeAddress(AsInterface(faulting ? page.get() : &good));
                if (got != (faulting ? nullptr : reinterpret_cast<const void*>(&FirstEntry)))
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
}

// An access violation elsewhere is not the guard's: it reaches the process's own handlers.
TEST(ClassObjectCodeAddress, OtherFaultsPassOn)
{
    static std::atomic<int> seen{0};
    static void* page = nullptr;
    NoAccessPage noAccess;
    page = noAccess.get();
    // Matches only access violations whose faulting address is this page, then makes the page
    // readable and retries; the retried read gets 0 from the freshly committed page.
    auto handler = [](EXCEPTION_POINTERS* info) -> LONG {
        if (info->ExceptionRecord->ExceptionCode != 0xC0000005 ||
            info->ExceptionRecord->ExceptionInformation[1] != reinterpret_cast<ULONG_PTR>(page))
            return EXCEPTION_CONTINUE_SEARCH;
        ++seen;
        DWORD old = 0;
        VirtualProtect(page, 4096, PAGE_READWRITE, &old);
        return EXCEPTION_CONTINUE_EXECUTION;
    };
    void* mine = AddVectoredExceptionHandler(0, handler);
    ASSERT_NE(nullptr, mine);
    // While another thread sits in guarded reads, this thread's own fault must reach its handler.
    std::atomic<bool> stop{false};
    NoAccessPage other;
    // Keeps the guard busy with faults of its own while the main thread faults somewhere else.
    std::thread reader([&] {
        while (!stop)
            static_cast<void>(GetClassObjectCodeAddress(AsInterface(other.get())));
    });
    // Gives the reader time to be inside guarded reads before the main thread faults.
    Sleep(20);
    volatile int value = *static_cast<volatile int*>(page);
    stop = true;
    reader.join();
    RemoveVectoredExceptionHandler(mine);
    EXPECT_EQ(1, seen.load());
    EXPECT_EQ(0, value);
}
