// The uninstall command built from the two folders alone: the command, or why there is none.
#include "src/appinfo/UninstallCommand.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

} // namespace

TEST(UninstallCommand, TheInstallerWithTheProductsUninstallInformationOrTheReasonForNone)
{
    const std::wstring common = L"C:\\Program Files (x86)\\Common Files";
    const std::wstring installer = L"\"" + common + L"\\Korvel\\Installer\\veviva.exe\" ";
    // The installer's part and the fixed pieces of the arguments leave this much for the install
    // folder in the 259 characters of each part.
    const size_t argumentsFixed = std::wstring(L"\"\\zelli.inf\" /uninstall /longpath").size();
    const size_t longestFolder = 259 - installer.size() - argumentsFixed;
    const struct
    {
        const char* what;
        std::wstring installDir;
        std::wstring commonFiles;
        DWORD reason;
        std::wstring command; // when reason is 0
    } cases[] = {
        {"both folders", L"C:\\Program Files\\Zel", common, ERROR_SUCCESS,
         installer + L"\"C:\\Program Files\\Zel\\zelli.inf\" /uninstall /longpath"},
        {"no install folder", L"", common, ERROR_SUCCESS,
         installer + L"\"\\zelli.inf\" /uninstall /longpath"},
        {"longest folder that fits", std::wstring(longestFolder, L'f'), common, ERROR_SUCCESS,
         installer + L"\"" + std::wstring(longestFolder, L'f') + L"\\zelli.inf\" /uninstall /longpath"},
        {"one character more", std::wstring(longestFolder + 1, L'f'), common, ERROR_INSUFFICIENT_BUFFER, L""},
        // The arguments alone do not fit their part.
        {"folder of 260 characters", std::wstring(260, L'f'), L"C:", ERROR_INSUFFICIENT_BUFFER, L""},
        {"common files folder too long", L"C:\\Zel", std::wstring(240, L'c'), ERROR_INSUFFICIENT_BUFFER, L""},
        {"quote in the install folder", L"C:\\Zel\" /quiet \"C:\\Other", common, ERROR_INVALID_DATA, L""},
        {"quote, however long", std::wstring(300, L'"'), common, ERROR_INVALID_DATA, L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        UninstallCommandText command;
        ASSERT_TRUE(command.Append(L"left over"));
        EXPECT_EQ(c.reason, BuildUninstallCommand(c.installDir.c_str(), c.commonFiles.c_str(), command));
        EXPECT_EQ(Narrow(c.command), Narrow(command.c_str()))
            << "no command, not a cut one, without reason 0";
        EXPECT_EQ(c.command.size(), command.size());
    }
}
