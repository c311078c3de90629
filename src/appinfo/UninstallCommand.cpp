/*
 * Builds the uninstall command in two fixed-size texts: the installer's arguments first, then the
 * full line, which quotes the installer's path and appends those arguments.
 */
#include "src/appinfo/UninstallCommand.h"

#include <cwchar>

DWORD BuildUninstallCommand(const wchar_t* installDir, const wchar_t* commonFiles,
                            UninstallCommandText& command)
{
    // Emptied first, so every failure leaves command empty.
    command = UninstallCommandText();
    if (wcschr(installDir, L'"') != nullptr)
        return ERROR_INVALID_DATA;
    UninstallCommandText arguments;
    const bool argumentsFit = arguments.Append(L"\"") && arguments.Append(installDir) &&
                              arguments.Append(L"\\zelli.inf\"") && arguments.Append(L" /uninstall") &&
                              arguments.Append(L" /longpath");
    UninstallCommandText line;
    const bool lineFits = line.Append(L"\"") && line.Append(commonFiles) &&
                          line.Append(L"\\Korvel\\Installer\\veviva.exe\" ") &&
                          line.Append(arguments.c_str());
    // Within each chain && stops at the first part that does not fit.
    if (!argumentsFit || !lineFits)
        return ERROR_INSUFFICIENT_BUFFER;
    command = line;
    return ERROR_SUCCESS;
}
