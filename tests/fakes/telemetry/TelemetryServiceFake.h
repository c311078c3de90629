// Stand-in of the suite's telemetry service: in-process servers of ITelemetryService that record
// every record handed to them. One source built as four variants, each with its own class id.
#pragma once

#include "AnalyticsAPI/TelemetryService.h"

#include <windows.h>
#include <oleauto.h>

namespace TelemetryFake
{

// Signed by a suite signer, registered under the service's own class id; accepts with S_OK.
inline constexpr CLSID ServiceClass = Zarvo::Analytics::CLSID_TelemetryService;
// {9E2D41C7-5A3B-4F60-8C1D-2B7E6F0A93D1}: unsigned, so the trust check refuses its module.
inline constexpr CLSID UnsignedClass = {
    0x9E2D41C7, 0x5A3B, 0x4F60, {0x8C, 0x1D, 0x2B, 0x7E, 0x6F, 0x0A, 0x93, 0xD1}};
// {9E2D41C7-5A3B-4F60-8C1D-2B7E6F0A93D2}: signed, answers every record with RefusalCode.
inline constexpr CLSID RefusingClass = {
    0x9E2D41C7, 0x5A3B, 0x4F60, {0x8C, 0x1D, 0x2B, 0x7E, 0x6F, 0x0A, 0x93, 0xD2}};
// {9E2D41C7-5A3B-4F60-8C1D-2B7E6F0A93D3}: signed, answers every record with S_FALSE.
inline constexpr CLSID HesitantClass = {
    0x9E2D41C7, 0x5A3B, 0x4F60, {0x8C, 0x1D, 0x2B, 0x7E, 0x6F, 0x0A, 0x93, 0xD3}};

inline constexpr HRESULT RefusalCode = E_FAIL;

// One SubmitRecord call as the server saw it. The strings are copies (null when the argument was
// null) that the reader frees with SysFreeString.
struct RecordedCall
{
    BSTR channel;
    BSTR record;
    BSTR attributes;
    DWORD threadId;
};

// Exports of each variant, read by loading the registered DLL by its path.
using CallCountFunction = ULONG(WINAPI*)();
using CallFunction = BOOL(WINAPI*)(ULONG index, RecordedCall* call);
using CounterFunction = LONG(WINAPI*)();
using ResetFunction = void(WINAPI*)();

} // namespace TelemetryFake
