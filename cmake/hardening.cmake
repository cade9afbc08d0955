# Stack cookies and checked copies, which Microsoft's compiler gives every program by default (/GS and
# its checked library calls; README: "Hardening"), for everything built after this.
#
# -fstack-protector-strong: every function with an array, or a local whose address is taken, keeps a
# guard value between its locals and its return address and checks it on the way out. GCC calls the
# guard __stack_chk_guard and the routine a failed check calls __stack_chk_fail, and links them from
# libssp (statically, as every runtime here), which seeds the guard from the system's random numbers
# before main runs (CryptGenRandom, so a program that uses it imports advapi32.dll); natively, glibc
# has both. A link step needs the option too: it is what makes GCC link libssp.
#
# _FORTIFY_SOURCE=2: the copies mingw-w64's headers fortify (memcpy, memmove, memset, strcpy, strcat,
# their n-forms, sprintf, snprintf and their v-forms, wcscpy, wcscat, fgets, fread, ...) check the
# destination's size wherever the compiler knows it, and libssp's __chk_fail ends the process when it
# is too small. The headers fortify only optimised code, so a Debug build goes without.
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
