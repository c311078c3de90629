// Files of the trust tests: the signed samples made at build time.
#pragma once

#include <windows.h>

#include "tests/support/TempFolder.h"

#include <string>
#include <vector>

// A file made by the build (tests/trust/files).
std::wstring TestFile(const wchar_t* name);
// A certificate or thumbprint file of the test PKI.
std::wstring PkiFile(const wchar_t* name);
// The 20-byte SHA-1 thumbprint the PKI wrote for a certificate ("root", "otherroot", ...).
std::vector<BYTE> PkiThumbprint(const wchar_t* name);

std::string ReadBytes(const std::wstring& path);
void WriteBytes(const std::wstring& path, const std::string& bytes);
