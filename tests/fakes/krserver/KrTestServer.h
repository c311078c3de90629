// Small in-process COM servers for the creation tests. One source, built as server A and server B
// with their own class ids, so one build can be signed and the other left unsigned.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace KrTest
{

// Which class object a class has.
enum class FactoryKind : DWORD
{
    Both = 1,            // IKrClassFactory and IKrClassFactory_PreComponentization
    PreComponentization, // IKrClassFactory_PreComponentization only
    ClassFactory,        // IClassFactory only
};

// How an object was created: the interface whose CreateInstance made it.
enum class CreatedThrough : DWORD
{
    KrClassFactory = 1,
    PreComponentization = 2,
    ClassFactory = 3,
};

// {6A1C0D<server><kind>-4E2B-4F7A-9C35-D80E1B2A7F64}: server 0xA0 or 0xB0, kind 1 to 3.
constexpr CLSID ClassId(DWORD server, FactoryKind kind)
{
    return {0x6A1C0D00 | server | static_cast<DWORD>(kind),
            0x4E2B,
            0x4F7A,
            {0x9C, 0x35, 0xD8, 0x0E, 0x1B, 0x2A, 0x7F, 0x64}};
}
constexpr DWORD ServerA = 0xA0;
constexpr DWORD ServerB = 0xB0;

// {0F3E5B21-7C4D-4A98-B6E1-2D9C70A4E513}
constexpr IID IID_IKrTestObject = {
    0x0F3E5B21, 0x7C4D, 0x4A98, {0xB6, 0xE1, 0x2D, 0x9C, 0x70, 0xA4, 0xE5, 0x13}};

struct IKrTestObject : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetCreatedThrough(DWORD* through) = 0;
};

// What a server has seen, read through its export "KrTestServerState".
struct ServerState
{
    LONG created;        // objects made
    LONG live;           // objects not yet destroyed
    IUnknown* lastOuter; // outer object of the last IClassFactory::CreateInstance
};
using KrTestServerStateFunction = ServerState*(WINAPI*)();

} // namespace KrTest
