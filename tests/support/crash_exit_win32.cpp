// Linked into every Windows test program and helper: a crash ends the
// process with the exception's code, so that ctest counts it as a failure.
// GoogleTest catches no structured exception on mingw, and Wine would start
// its debugger instead: under a display its dialog waits for a click forever,
// and with the debugger turned off the process ends with code 0, a "pass".
#include <windows.h>

#include <cstdio>

namespace {

LONG WINAPI exit_with_exception_code(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    // A fixed buffer and one WriteFile: the stack may be the thing that broke.
    static char line[96];
    const int n = std::snprintf(line, sizeof line, "\nunhandled exception 0x%08lX: the test program crashed\n",
                                static_cast<unsigned long>(code));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
    // Wine hands the Unix parent only the low byte of the exit code; keep it
    // from being 0 for codes that end in 00.
    const UINT exit_code = (code & 0xFF) != 0 ? code : (code | 1);
    // TerminateProcess, not ExitProcess: no atexit handler or DLL detach runs
    // in a process whose state is broken.
    TerminateProcess(GetCurrentProcess(), exit_code);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Installed before main, from this object's static initialisation.
[[maybe_unused]] const bool installed = [] {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(exit_with_exception_code);
    return true;
}();

}  // namespace
