// A DLL with a delay-loaded import and a load configuration, the tables Microsoft's linker writes.
// GNU ld writes neither table nor fills their directories, so both are laid out here by hand, as
// that linker lays them out, and exported: the tests point the directories at them.
#include <windows.h>

extern "C" {

// Where a delay-loaded function leads until something resolves it.
BOOL WINAPI tablesNotResolved(LPCWSTR) { return 0xDEAD; }
void tablesCheckNothing() {}

// shlwapi.dll!PathIsRelativeW, delay-loaded: one descriptor (rvas) and the empty one that
// ends the list; the address table starts out at tablesNotResolved. Then a load configuration of
// 0x80 bytes whose security cookie and guard check pointer lead into the image.
asm(R"(
    .section .rdata$tables,"dr"
    .p2align 3
    .globl delayImportTable
delayImportTable:
    .long 1
    .rva delayLibraryName, delayModuleHandle, delayAddressTable, delayNameTable
    .long 0, 0, 0
    .zero 32
delayNameTable:
    .rva delayHintName
    .long 0
    .quad 0
delayHintName:
    .short 0
    .asciz "PathIsRelativeW"
delayLibraryName:
    .asciz "shlwapi.dll"
    .p2align 3
    .globl loadConfigTable
loadConfigTable:
    .long 0x80
    .zero 0x54
    .quad securityCookie
    .zero 0x10
    .quad guardCheckPointer
    .quad 0
guardCheckPointer:
    .quad tablesCheckNothing

    .section .data$tables,"dw"
    .p2align 3
    .globl delayModuleHandle, delayAddressTable
delayModuleHandle:
    .quad 0
delayAddressTable:
    .quad tablesNotResolved
    .quad 0
securityCookie:
    .quad 0x2B992DDFA232
)");

extern HMODULE delayModuleHandle;
extern BOOL(WINAPI* delayAddressTable[])(LPCWSTR);
extern const void* const guardCheckPointer;

BOOL tablesPathIsRelative(LPCWSTR path) { return delayAddressTable[0](path); }
HMODULE tablesDelayedModule() { return delayModuleHandle; }
const void* tablesGuardCheck() { return guardCheckPointer; }

}  // extern "C"
