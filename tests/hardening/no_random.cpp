// The system's generator as it would be if it gave nothing: linked into a program ahead of advapi32's
// import library, so that the program's calls to RtlGenRandom (SystemFunction036) come here.
#include <windows.h>

// NOLINTNEXTLINE(readability-identifier-naming): the system's name
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID, ULONG) { return FALSE; }
