# Stack cookies and checked copies, which Microsoft's compiler gives every program by default (/GS and
# its checked library calls; docs/hardening.md), for everything built after this.
#
# -fstack-protector-strong: every function with an array, or a local whose address is taken, keeps a
# guard value between its locals and its return address and checks it on the way out. GCC calls the
# guard __stack_chk_guard and the routine a failed check calls __stack_chk_fail. On Windows they are
# our own (common/stack_guard.h), linked into every program and DLL, which seed the guard from the
# system's generator before the image's entry point and end a failed check with a fast fail. GCC's
# libssp, which it links when a link step is given the option, would seed it through the legacy crypto
# provider, loaded and set up before the program's first line. Natively, glibc has both.
#
# _FORTIFY_SOURCE=2: the copies mingw-w64's headers fortify (memcpy, memmove, memset, strcpy, strcat,
# their n-forms, sprintf, snprintf and their v-forms, wcscpy, wcscat, fgets, fread, ...) check the
# destination's size wherever the compiler knows it, and __chk_fail ends the process when it is too
# small (ours on Windows, with the checked forms GCC calls). The headers fortify only optimised code,
# so a Debug build goes without.
#
# Both are compile options, the definition too, so that a target can be built without them.
set(tessaluneHardeningOptions -fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_compile_options(${tessaluneHardeningOptions})
if(WIN32)
  # A target that sets TESSALUNE_PLAIN_LINK links neither: one without the C runtime takes the guard
  # alone; a benchmark's floor, built without the checks, needs none.
  set(tessaluneLinkedImage $<OR:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>>)
  set(tessaluneGuardedImage $<AND:${tessaluneLinkedImage},$<NOT:$<BOOL:$<TARGET_PROPERTY:TESSALUNE_PLAIN_LINK>>>>)
  link_libraries($<${tessaluneGuardedImage}:stack_guard> $<${tessaluneGuardedImage}:program_checks>)
else()
  add_link_options(-fstack-protector-strong)
endif()

# tessalune_build_plain(<target>): <target> as a plain build makes it, without the checks above.
function(tessalune_build_plain target)
  get_target_property(options ${target} COMPILE_OPTIONS)
  list(REMOVE_ITEM options ${tessaluneHardeningOptions})
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}" TESSALUNE_PLAIN_LINK ON)
endfunction()
