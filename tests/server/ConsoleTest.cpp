// The console stand-in against the registered server: every answer of a trusted console, the
// refusal of an unsigned one, and the shipped DLL's refusal of the test-signed console. Registers
// the server and sets the product's key (both put back).
#include "tests/server/ServerTestSupport.h"
#include "tests/support/Utf8.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <map>
#include <sstream>
#include <string>

namespace
{

// The answer of each operation: what follows its name on its line, blanks collapsed.
std::map<std::string, std::string> Answers(const std::string& output)
{
    std::map<std::string, std::string> answers;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        // Dropping a trailing carriage return lets output with CRLF line ends parse the same as
        // output with LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The operation name runs up to the first blank. A line with no blank, or one indented by
        // four spaces, is taken as no answer and skipped.
        const size_t end = line.find(' ');
        if (end == std::string::npos || line.rfind("    ", 0) == 0)
            continue;
        // The answer starts at the first non-blank after the name, so a name followed by several
        // blanks still keys the text after them. A name followed only by blanks gets an empty
        // answer. If a name appears on several lines, the last one wins.
        const size_t start = line.find_first_not_of(' ', end);
        answers[line.substr(0, end)] = start == std::string::npos ? "" : line.substr(start);
    }
    return answers;
}

std::wstring Console(const wchar_t* name)
{
    return ZodTest::BuildFolder() + L"\\tests\\fakes\\console\\" + name;
}

class ConsoleRun : public ::testing::Test
{
protected:
    // Unregisters both DLLs, whichever one the case registered. The exit codes are ignored, so
    // unregistering a DLL that was never registered does not fail the case.
    void TearDown() override
    {
        for (const std::wstring& dll : {ServerTest::TestPkiDll(), ServerTest::ShippedDll()})
            ServerTest::Regsvr32(dll, true);
    }
    ServerTest::ProductKey m_product;
    ServerTest::ComponentVersionStandIn m_version; // its answers are checked
};

} // namespace

TEST_F(ConsoleRun, ATrustedConsoleGetsEveryAnswer)
{
    ASSERT_TRUE(m_version.Ready()) << "component-version stand-in missing";
    // The install folder set here comes back inside the expected uninstall command below.
    const std::wstring install = ZodTest::BuildFolder() + L"\\tests\\fakes\\zelres2\\install";
    m_product.SetString(L"Install Dir", install);
    m_product.SetString(L"Build", L"20.1.145.0");
    ASSERT_EQ(0u, ServerTest::Regsvr32(ServerTest::TestPkiDll()));
    // The path is quoted so that blanks in the build folder keep it as one program name.
    const ServerTest::ProgramRun run = ServerTest::RunProgram(L"\"" + Console(L"ZodConsole.exe") + L"\"");
    ASSERT_EQ(0u, run.exitCode) << run.output;

    // The 32-bit common files folder is part of the expected uninstall command. If the lookup
    // fails, the buffer stays empty.
    wchar_t commonFiles[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMONX86, nullptr, SHGFP_TYPE_CURRENT, commonFiles);
    const std::string ok = "hr=0x00000000 lResult=0x00000000";
    const std::map<std::string, std::string> expected = {
        {"CoGetClassObject(IKrClassFactory)", "hr=0x00000000"},
        {"IKrClassFactory::CreateInstance", "hr=0x00000000"},
        {"IKrApplicationInfo::GetAppID", ok + " \"ZEL\""},
        {"IKrApplicationInfo::GetAppName", ok + " \"Korvel Parental Controls (test)\""},
        {"IKrApplicationInfo::GetAppIcon", ok + " \"orbi://krcobres.dll::icon_m_16x16.gif\""},
        {"IKrApplicationInfo::GetUninstallProgram",
         ok + " \"\"" + ZodTest::Utf8(commonFiles) + "\\Korvel\\Installer\\veviva.exe\" \"" +
             ZodTest::Utf8(install) + "\\zelli.inf\" /uninstall /longpath\""},
        {"IKrApplicationInfo::GetUserHelperCLSID", ok + " {C3A65E1F-72D8-4B95-8C06-3FE0A19D4B27}"},
        {"IKrApplicationInfo::CheckComponents", ok},
        {"IKrApplicationInfo::GetExtraInfo", "hr=0x00000000 lResult=0x08000032"},
        {"IKrRecentEventAction::DoAction", ok},
        {"IKrLogAction::DoAction", ok},
        {"IKrVersion::GetVersionText", ok + " \"BuildNumber=20.1.145\\nSuiteVersion=20.1.0.120\\n\""},
        {"IKrVersion::GetComponentText", ok + " \"zelflt.sys=20.1.0.12\\n\""},
        {"IKrApplicationInfo5::Reserved1", "hr=0x00000000"},
        {"IKrApplicationInfo5::Reserved2", "hr=0x00000000"},
    };
    // The map is not const, so operator[] yields an empty answer for an operation the console
    // never printed. The comparison then fails and shows the whole output.
    std::map<std::string, std::string> answers = Answers(run.output);
    for (const auto& [operation, answer] : expected)
        EXPECT_EQ(answer, answers[operation]) << operation << "\n" << run.output;
    // Asked as well; their answers belong to their own tests.
    for (const char* operation : {"IKrApplicationInfo::GetUpdateInformation",
                                  "IKrApplicationInfo::GetProductInfo", "IKrApplicationInfo::GetUsageData"})
        EXPECT_EQ(1u, answers.count(operation)) << operation << "\n" << run.output;
}

TEST_F(ConsoleRun, AnUnsignedConsoleIsRefused)
{
    // The test-trusting DLL is registered, so the only difference from the trusted case is the
    // unsigned console.
    ASSERT_EQ(0u, ServerTest::Regsvr32(ServerTest::TestPkiDll()));
    const ServerTest::ProgramRun run =
        ServerTest::RunProgram(L"\"" + Console(L"ZodConsoleUnsigned.exe") + L"\"");
    EXPECT_EQ(1u, run.exitCode) << run.output;
    const std::map<std::string, std::string> answers = Answers(run.output);
    // The class object is still handed out. The refusal comes at CreateInstance with
    // E_ACCESSDENIED.
    EXPECT_EQ("hr=0x00000000", answers.at("CoGetClassObject(IKrClassFactory)"));
    EXPECT_EQ("hr=0x80070005", answers.at("IKrClassFactory::CreateInstance"));
    // Exactly two answers show that the console asked nothing more after it was refused.
    EXPECT_EQ(2u, answers.size()) << run.output;
}

TEST_F(ConsoleRun, TheShippedDllRefusesTheTestSignedConsole)
{
    ASSERT_EQ(0u, ServerTest::Regsvr32(ServerTest::ShippedDll()));
    const ServerTest::ProgramRun run = ServerTest::RunProgram(L"\"" + Console(L"ZodConsole.exe") + L"\"");
    EXPECT_EQ(1u, run.exitCode) << run.output;
    // A missing CreateInstance line gives an empty answer here, which fails the comparison.
    EXPECT_EQ("hr=0x80070005", Answers(run.output)["IKrClassFactory::CreateInstance"]) << run.output;
}
