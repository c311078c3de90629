// The order in which the DLL's process-wide static objects are built; they are torn down in
// the reverse order. Every such object is defined with ZOD_STATIC_ORDER(stage), so this list
// is the one place that decides it, whatever the link order of the libraries.
#pragma once

namespace Vantic::StaticOrder
{

constexpr int DestroyCallbackList = 101;   // exit run of the destroy-callback list
constexpr int FacadeTeardown = 102;        // teardown of the logging facade
constexpr int ServerModule = 103;          // the server's module object
constexpr int ResourceStringDll = 104;     // holder of the resource-string DLL
constexpr int TrustList = 105;             // the trust list, default path, file not read
constexpr int TransportLists = 106;        // the telemetry library's two transport lists
constexpr int VariableTable = 107;         // variable table of the expansion
constexpr int DefaultLoggingHandler = 108; // the foundation's default logging handler
constexpr int DefaultLogBuilder = 109;     // deletion of the default log builder
constexpr int ComModule = 110;             // the COM module and its object map
constexpr int FacadeDefaultModule = 111;   // module handle the logging facade uses by default

} // namespace Vantic::StaticOrder

#define ZOD_STATIC_ORDER(stage) __attribute__((init_priority(::Vantic::StaticOrder::stage)))
