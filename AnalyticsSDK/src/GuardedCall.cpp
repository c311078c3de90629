#include "AnalyticsAPI/ScopedComApartment.h"

#include <cstdint>

// The call runs inside a frame of its own whose exception handler turns an access violation into
// an unwind back to that frame: handlers nearer the fault still get it first, as with a structured
// exception block.
extern "C" std::intptr_t ZarvoGuardedInvoke(void (*call)(void*), void* context);
extern "C" const unsigned char ZarvoGuardedResume[];
extern "C" EXCEPTION_DISPOSITION ZarvoGuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                   DISPATCHER_CONTEXT* dispatcher);

asm(R"(
    .text
    .p2align 4
    .globl ZarvoGuardedInvoke
    .def ZarvoGuardedInvoke; .scl 2; .type 32; .endef
    .seh_proc ZarvoGuardedInvoke
ZarvoGuardedInvoke:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    .seh_handler ZarvoGuardHandler, @except
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    xorl %eax, %eax
    .globl ZarvoGuardedResume
ZarvoGuardedResume:
    addq $40, %rsp
    ret
    .seh_endproc
)");

extern "C" EXCEPTION_DISPOSITION ZarvoGuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT*,
                                                   DISPATCHER_CONTEXT* dispatcher)
{
    if ((record->ExceptionFlags & EXCEPTION_UNWIND) != 0 ||
        record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return ExceptionContinueSearch;
    // Resumes in the invoking frame with 1 as its result; does not return.
    RtlUnwindEx(frame, const_cast<unsigned char*>(ZarvoGuardedResume), record, reinterpret_cast<void*>(1),
                dispatcher->ContextRecord, dispatcher->HistoryTable);
    return ExceptionContinueSearch;
}

namespace Zarvo::Analytics::internal
{

bool CallGuardedAgainstAccessViolation(void (*call)(void*), void* context) noexcept
{
    return ZarvoGuardedInvoke(call, context) == 0;
}

} // namespace Zarvo::Analytics::internal
