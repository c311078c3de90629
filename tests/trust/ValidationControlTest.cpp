// The validation client against the stand-in component: settings, loader, signature checks of the
// component itself, flags and bits. Each case builds its own CValidationControl.
#include "trust/ValidationControl.h"

#include "trust/SignedFile.h"

#include "tests/support/DebugOutputCapture.h"
#include "tests/support/PlatformLimit.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"
#include "tests/trust/TrustCheckSupport.h"

#include <gtest/gtest.h>

#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace CodeTrust;

using namespace TrustTest;
using ZodTest::DebugOutputCapture;

namespace
{

const std::wstring NotFoundLine =
    L"NotComDllGetInterface: DLL not found in install location, looking in current directory\n";

std::wstring FailureLine(const std::wstring& path, DWORD code)
{
    wchar_t hex[16] = {};
    swprintf(hex, 16, L"%08lx", static_cast<unsigned long>(code));
    return L"NotComDllGetInterface: " + ProgramPath() + L" loading " + path +
           L", WinVerifyTrust failed with " + hex + L"\n";
}

std::wstring ComponentIn(const std::wstring& folder)
{
    return folder + L"\\tqehwaa.dll";
}

// A file the component is asked about; it need not exist for the component's own answer.
const std::wstring Probe = L"C:\\probe\\vouched.dll";

class ValidationControlTest : public ::testing::Test
{
protected:
    BrivaneSettings settings;
    FakeAnswers fake;
};

} // namespace

TEST_F(ValidationControlTest, WithoutSettingsNoComponentIsAsked)
{
    settings.Remove();
    fake.Answer(Probe, 0x02, 0x09);
    DebugOutputCapture capture;
    CValidationControl control;
    control.Initialize();
    EXPECT_EQ(5u, control.Validate(Probe.c_str()));
    EXPECT_EQ(L"", fake.Asked());
    EXPECT_EQ(0xFFFFFFFFu, fake.LastFlags());
    EXPECT_TRUE(capture.Take().empty());
}

// The component is taken only with a signature that the platform accepts and that names one of the
// suite's own signers; a refusal leaves no interface and says why on the debugger.
TEST_F(ValidationControlTest, ComponentSignatureDecidesWhetherItIsUsed)
{
    struct Case
    {
        const wchar_t* variant;
        bool used;
        DWORD code; // of the debugger line when refused
    } cases[] = {
        {L"signed", true, 0},
        {L"expired", true, 0},             // expired since, time-stamped while valid
        {L"revocable", true, 0},           // its CRL cannot be reached: revocation is not checked
        {L"unsigned", false, 0x800B0100},  // no signature
        {L"otherroot", false, 0x800B0109}, // root not trusted by the platform
        {L"unlisted", false, 0x800B0004},  // valid signature, not a suite signer
        {L"unstamped", false, 0x800B0004}, // expired, no time stamp: passes the platform, not our check
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.variant);
        const std::wstring folder = ComponentFolder(c.variant);
        settings.Set(L"15.5", folder);
        fake.Clear();
        fake.Answer(Probe, 0x02, 0x08);
        DebugOutputCapture capture;
        CValidationControl control;
        control.Initialize();
        EXPECT_EQ(c.used ? 0u : 5u, control.Validate(Probe.c_str()));
        const std::vector<std::wstring> lines = capture.Take();
        if (c.used)
        {
            EXPECT_EQ(L"HwaValidationControl2;", fake.Asked());
            EXPECT_EQ(Probe, fake.LastPath());
            EXPECT_NE(nullptr, GetModuleHandleW(ComponentIn(folder).c_str())) << "this very variant answered";
            EXPECT_TRUE(lines.empty());
        }
        else
        {
            EXPECT_EQ(L"", fake.Asked()) << "a refused component must not even be called";
            const std::wstring line = FailureLine(ComponentIn(folder), c.code);
            EXPECT_EQ((std::vector<std::wstring>{line, line}), lines); // once per interface name
        }
    }
}

// The platform reports the expiry of the unstamped stand-in's SHA-1 leaf: that verdict counts as
// verified, so it is the own signer check that refuses it above (with 0x800B0004, not this code).
TEST_F(ValidationControlTest, ExpiredComponentPassesThePlatformCheck)
{
    const std::wstring path = ComponentIn(ComponentFolder(L"unstamped"));
    EXPECT_EQ(CERT_E_EXPIRED,
              internal::VerifyFileTrust(path.c_str(), internal::FileTrustScope::HashAndChain));
}

// The platform's verdicts on the component's own signature that let it be loaded; a revoked one, or
// a revocation check that could not be made for lack of a CRL (the platform's own codes for that,
// not its file check's), does not.
TEST(ValidationComponentVerdict, ExpiredOrUncheckableRevocationCountsAsVerified)
{
    for (const LONG verdict : {static_cast<LONG>(ERROR_SUCCESS), CRYPT_E_SECURITY_SETTINGS, CERT_E_EXPIRED,
                               CERT_E_REVOCATION_FAILURE})
        EXPECT_TRUE(internal::CountsAsVerified(verdict)) << std::hex << verdict;
    for (const LONG verdict :
         {TRUST_E_NOSIGNATURE, TRUST_E_BAD_DIGEST, TRUST_E_CERT_SIGNATURE, CERT_E_UNTRUSTEDROOT,
          CERT_E_CHAINING, CERT_E_REVOKED, CRYPT_E_REVOKED, CRYPT_E_REVOCATION_OFFLINE,
          CRYPT_E_NO_REVOCATION_CHECK, CERT_E_WRONG_USAGE, TRUST_E_EXPLICIT_DISTRUST,
          TRUST_E_SUBJECT_NOT_TRUSTED, CRYPT_E_FILE_ERROR, static_cast<LONG>(ERROR_FILE_NOT_FOUND)})
        EXPECT_FALSE(internal::CountsAsVerified(verdict)) << std::hex << verdict;
}

// Asked to check revocation, the platform cannot for the revocable stand-in (its CRL is out of
// reach), and its verdict is one that still lets the component be loaded.
TEST(ValidationComponentVerdict, RevocableComponentFailsOnlyARevocationCheck)
{
    ZOD_PLATFORM_LIMIT("this WinVerifyTrust checks no revocation whatever it is asked, so it answers 0");
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof(file);
    const std::wstring path = ComponentIn(ComponentFolder(L"revocable"));
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_IGNORE;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG verdict = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    EXPECT_EQ(CERT_E_REVOCATION_FAILURE, verdict);
    EXPECT_TRUE(internal::CountsAsVerified(verdict));
}

TEST_F(ValidationControlTest, ComponentWithoutTheExportGivesNoInterface)
{
    settings.Set(L"15.5", ComponentFolder(L"noexport"));
    fake.Answer(Probe, 0x02, 0x08);
    CValidationControl control;
    control.Initialize();
    EXPECT_EQ(5u, control.Validate(Probe.c_str()));

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND),
              LoadValidationInterface(L"tqehwaa.dll", "HwaValidationControl2", &out, nullptr));
    EXPECT_EQ(nullptr, out);
}

TEST_F(ValidationControlTest, SecondInterfaceNameIsTheFallback)
{
    settings.Set(L"15.5", ComponentFolder(L"signed"));
    struct Case
    {
        DWORD offer;
        const wchar_t* asked;
        bool used;
    } cases[] = {
        {3, L"HwaValidationControl2;", true},
        {2, L"HwaValidationControl2;HwaValidationControl;", true},
        {1, L"HwaValidationControl2;", true},
        {0, L"HwaValidationControl2;HwaValidationControl;", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offer);
        fake.Clear();
        fake.Offer(c.offer);
        fake.Answer(Probe, 0x02, 0x08);
        CValidationControl control;
        control.Initialize();
        EXPECT_EQ(c.asked, fake.Asked());
        EXPECT_EQ(c.used ? 0u : 5u, control.Validate(Probe.c_str()));
    }
}

// The platform version picks the flags passed and the bit that vouches; status bit 0x02 is always
// required.
TEST_F(ValidationControlTest, VersionChoosesFlagsAndTrustBit)
{
    struct Case
    {
        const wchar_t* version; // null: value absent
        BYTE status;
        DWORD trustFlags;
        DWORD flagsPassed;
        DWORD result;
    } cases[] = {
        {L"16.0", 0x02, 0x01, 0x004, 0}, // 16.0 counts as 1504
        {L"16.0", 0x02, 0x08, 0x004, 5},
        {L"15.5", 0x02, 0x08, 0x200, 0},
        {L"15.5", 0x02, 0x01, 0x200, 5},
        {L"15.4", 0x02, 0x01, 0x004, 0},
        {L"15.10", 0x02, 0x08, 0x200, 0},
        {L"17.5", 0x02, 0x08, 0x200, 0},
        {L"14.9", 0x02, 0x01, 0x004, 0},
        {L"not a version", 0x02, 0x01, 0x004, 0},
        {nullptr, 0x02, 0x01, 0x004, 0},
        {L"16.0", 0x00, 0x01, 0x004, 5}, // trusted flag without status bit 0x02
        {L"15.5", 0xFD, 0x08, 0x200, 5}, // every status bit but 0x02
        {L"15.5", 0x03, 0xFFFFFFF7, 0x200, 5},
        {L"15.5", 0x02, 0x00, 0x200, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << (c.version ? "" : "(absent)") << std::wstring(c.version ? c.version : L"")
                     << " status " << int(c.status) << " flags " << c.trustFlags);
        settings.Set(c.version, ComponentFolder(L"signed"));
        fake.Clear();
        fake.Answer(Probe, c.status, c.trustFlags);
        CValidationControl control;
        control.Initialize();
        EXPECT_EQ(c.result, control.Validate(Probe.c_str()));
        EXPECT_EQ(c.flagsPassed, fake.LastFlags());
    }
}

TEST_F(ValidationControlTest, VersionTextIsReadOnlyWithinItsBuffer)
{
    // "15.5" stored without its terminator, followed in memory by more digits.
    const wchar_t text[] = L"15.59";
    EXPECT_EQ(1505u, ParsePlatformVersion(text, 4 * sizeof(wchar_t)));
    EXPECT_EQ(1559u, ParsePlatformVersion(text, 5 * sizeof(wchar_t)));
    // At most 128 bytes count, whatever size is claimed.
    std::vector<wchar_t> longText(200, L'0');
    const wchar_t head[] = L"15.";
    std::copy(head, head + 3, longText.begin());
    longText[63] = L'7'; // the last character of the 128 bytes
    longText[64] = L'9';
    EXPECT_EQ(1507u, ParsePlatformVersion(longText.data(), 400));
    EXPECT_EQ(1504u, ParsePlatformVersion(nullptr, 0));

    // The same through the registry: a value without a terminator.
    settings.Set(nullptr, ComponentFolder(L"signed"));
    settings.SetRaw(L"brivane_version", L"15.5", 4 * sizeof(wchar_t));
    fake.Answer(Probe, 0x02, 0x08);
    CValidationControl control;
    control.Initialize();
    EXPECT_EQ(0u, control.Validate(Probe.c_str()));
    EXPECT_EQ(0x200u, fake.LastFlags());
}

TEST_F(ValidationControlTest, InstallFolderWithoutTheComponentLooksBesideTheModule)
{
    // An existing folder that lacks the DLL; the module given is the signed stand-in itself.
    const ZodTest::TempFolder empty;
    settings.Set(L"15.5", empty.Path());
    HMODULE beside = LoadLibraryW(ComponentIn(ComponentFolder(L"signed")).c_str());
    ASSERT_NE(nullptr, beside);

    DebugOutputCapture capture;
    void* out = nullptr;
    EXPECT_EQ(0u, LoadValidationInterface(L"tqehwaa.dll", "HwaValidationControl2", &out, beside));
    EXPECT_NE(nullptr, out);
    EXPECT_EQ((std::vector<std::wstring>{NotFoundLine}), capture.Take());

    // Without a module the host program's folder is tried, where there is no component.
    out = nullptr;
    const DWORD result = LoadValidationInterface(L"tqehwaa.dll", "HwaValidationControl2", &out, nullptr);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), result);
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(
        (std::vector<std::wstring>{NotFoundLine, FailureLine(ComponentIn(ZodTest::ProgramFolder()), 2)}),
        capture.Take());
    FreeLibrary(beside);
}

// With no usable install folder the component is looked for beside the host program, never against
// the current directory or drive (whoever controls that would choose the component). Each folder
// text below names the signed stand-in from the current directory the case sets.
TEST_F(ValidationControlTest, NoUsableInstallFolderNeverMeansTheCurrentDirectory)
{
    const std::wstring variants = ComponentFolder(L"");
    const std::wstring signedFolder = ComponentFolder(L"signed");
    const std::wstring drive = signedFolder.substr(0, 2);
    const std::wstring driveRelative = drive + L"signed";
    const std::wstring rooted = signedFolder.substr(2);
    const std::wstring empty;
    const std::wstring relative = L"signed";
    struct Case
    {
        const char* what;
        const std::wstring* folder; // null: value absent
        std::wstring currentDirectory;
    } cases[] = {
        {"value absent", nullptr, signedFolder},
        {"empty", &empty, signedFolder},
        {"relative to the current directory", &relative, variants},
        {"relative to the current drive's root", &rooted, variants},
        {"relative to the drive's current directory", &driveRelative, variants},
    };
    const std::wstring failure = FailureLine(ComponentIn(ZodTest::ProgramFolder()), ERROR_FILE_NOT_FOUND);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        settings.Set(L"15.5", c.folder);
        fake.Clear();
        fake.Answer(Probe, 0x02, 0x08);
        ZodTest::CurrentDirectoryGuard restore;
        ASSERT_TRUE(SetCurrentDirectoryW(c.currentDirectory.c_str()));
        DebugOutputCapture capture;
        CValidationControl control;
        control.Initialize();
        EXPECT_EQ(5u, control.Validate(Probe.c_str()));
        EXPECT_EQ(L"", fake.Asked());
        EXPECT_EQ((std::vector<std::wstring>{NotFoundLine, failure, NotFoundLine, failure}), capture.Take());
    }
}

TEST_F(ValidationControlTest, LoaderTakesFullPathsAsGivenAndRefusesLongNames)
{
    settings.Remove();
    const std::wstring full = ComponentIn(ComponentFolder(L"signed"));
    void* out = nullptr;
    EXPECT_EQ(0u, LoadValidationInterface(full.c_str(), "HwaValidationControl2", &out, nullptr));
    EXPECT_NE(nullptr, out);

    const std::wstring longName(MAX_PATH, L'a');
    HMODULE library = reinterpret_cast<HMODULE>(1);
    EXPECT_EQ(87u, LoadValidationLibrary(longName.c_str(), nullptr, &library));
    EXPECT_EQ(nullptr, library);
    EXPECT_EQ(87u, LoadValidationLibrary(nullptr, nullptr, &library));

    // A full path to a missing file is not retried elsewhere.
    DebugOutputCapture capture;
    const std::wstring missing = ComponentFolder(L"signed") + L"\\missing.dll";
    EXPECT_EQ(2u, LoadValidationLibrary(missing.c_str(), nullptr, &library));
    EXPECT_EQ((std::vector<std::wstring>{FailureLine(missing, 2)}), capture.Take());
}

TEST_F(ValidationControlTest, CheckTrustFallsBackToTheOwnSignerCheck)
{
    settings.Set(L"15.5", ComponentFolder(L"signed"));
    fake.Answer(UnsignedServerPath(), 0x02, 0x08);
    CValidationControl control;
    control.Initialize();
    EXPECT_EQ(87u, control.CheckTrust(nullptr));
    EXPECT_EQ(87u, control.CheckTrust(L""));
    EXPECT_EQ(0u, control.CheckTrust(UnsignedServerPath().c_str())) << "vouched for by the component";
    fake.Forget(UnsignedServerPath());
    EXPECT_EQ(5u, control.CheckTrust(UnsignedServerPath().c_str()));
    EXPECT_EQ(0u, control.CheckTrust(SignedServerPath().c_str()))
        << "not vouched for, but signed by a suite signer";
    EXPECT_EQ(SignedServerPath(), fake.LastPath()) << "the component is asked first";
}
