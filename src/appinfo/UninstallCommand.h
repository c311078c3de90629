// The command line that uninstalls the product: the suite's installer from the 32-bit common files
// folder, given the product's uninstall information from its install folder.
#pragma once

#include "src/appinfo/FixedText.h"

#include <windows.h>

// Each part of the command is built in MAX_PATH characters.
using UninstallCommandText = FixedText<MAX_PATH>;

// "<commonFiles>\Korvel\Installer\veviva.exe" "<installDir>\zelli.inf" /uninstall /longpath
// An empty installDir stands for a folder that could not be read. 0 with the command, else the
// reason no command is given: ERROR_INVALID_DATA for a double quote in the install folder (it would
// end the quoted part and add arguments of the folder's choosing), ERROR_INSUFFICIENT_BUFFER when a
// part does not fit (a cut command would run something else).
DWORD BuildUninstallCommand(const wchar_t* installDir, const wchar_t* commonFiles,
                            UninstallCommandText& command);
