// Test equipment: a program that writes a text, closes its output, lingers and ends with a code.
// Usage: run_process_child <text> <milliseconds to linger after closing the output> <exit code> [mutex]
// With a mutex name it owns that mutex from before it writes until it ends, so that whoever opened
// the mutex sees it abandoned once the program is gone.
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return 100;
    if (argc == 5 && CreateMutexA(nullptr, TRUE, argv[4]) == nullptr)
        return 101;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    WriteFile(out, argv[1], static_cast<DWORD>(strlen(argv[1])), &written, nullptr);
    // Output and error are one pipe: closing it breaks the pipe while the process lives on.
    CloseHandle(out);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != out)
        CloseHandle(error);
    Sleep(static_cast<DWORD>(atoi(argv[2])));
    return atoi(argv[3]);
}
