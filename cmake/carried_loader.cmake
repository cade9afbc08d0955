# The carried loader, the WebView2 loader compiled into the program, as TESSALUNE_CARRIED_LOADER
# says: `microsoft`, Microsoft's own x64 WebView2Loader.dll from the restored SDK; `own`, our
# own_loader/ DLL; or the path of another loader DLL. Left empty, it is Microsoft's wherever the
# SDK has been restored and ours elsewhere. Each executable that links the engine room links exactly
# one of the object libraries below, which define carriedLoader().
set(TESSALUNE_CARRIED_LOADER "" CACHE STRING
    "WebView2 loader the program carries: microsoft, own, or the path of a PE32+ x64 DLL that exports CreateCoreWebView2EnvironmentWithOptions; empty: microsoft where its SDK is restored, else own")
# A cross build has the prefixed tool; on Windows itself the toolchain's own is plain objdump.
set(objdumpNames x86_64-w64-mingw32-objdump)
if(CMAKE_HOST_WIN32)
  list(APPEND objdumpNames objdump)
endif()
find_program(TESSALUNE_MINGW_OBJDUMP NAMES ${objdumpNames} REQUIRED)

# Stops the configure step unless `image` is a PE32+ x64 DLL that exports the loader's entry.
function(tessalune_check_carried_loader image)
  if(NOT EXISTS "${image}" OR IS_DIRECTORY "${image}")
    message(FATAL_ERROR "TESSALUNE_CARRIED_LOADER names no file: '${image}'")
  endif()
  execute_process(COMMAND ${TESSALUNE_MINGW_OBJDUMP} -p "${image}"
                  OUTPUT_VARIABLE headers ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT headers MATCHES "file format pei-x86-64\n")
    message(FATAL_ERROR "TESSALUNE_CARRIED_LOADER '${image}' must be a PE32+ x64 image (a 64-bit Windows DLL)")
  endif()
  if(NOT headers MATCHES "\nCharacteristics[ \t]+(0x[0-9a-fA-F]+)")
    message(FATAL_ERROR "TESSALUNE_CARRIED_LOADER '${image}' must be a DLL: its characteristics are unreadable")
  endif()
  math(EXPR dll "${CMAKE_MATCH_1} & 0x2000")  # IMAGE_FILE_DLL
  if(dll EQUAL 0)
    message(FATAL_ERROR "TESSALUNE_CARRIED_LOADER '${image}' must be a DLL, not a program")
  endif()
  if(NOT headers MATCHES "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(\t[^\n]*\n)*\t\\[ *[0-9]+\\] CreateCoreWebView2EnvironmentWithOptions\n")
    message(FATAL_ERROR "TESSALUNE_CARRIED_LOADER '${image}' must export CreateCoreWebView2EnvironmentWithOptions")
  endif()
endfunction()

# The carried image's thread-local start values, written into a program's own TLS template right after
# its link (cmake/carry_image_tls.py; docs/mapper.md). The link writes a map, from which
# the step proves where the C runtime's start marker and the program's room lie.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# tessalune_carry_image_tls(<program> <image>): a program that maps <image> from memory carries its
# start values. The program relinks when the image or the step changes. Steps after the link run in
# the order they were added, so call it before adding another (the digest); signing waits for the
# whole target.
function(tessalune_carry_image_tls program image)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${program}.map)
  set(step ${CMAKE_SOURCE_DIR}/cmake/carry_image_tls.py)
  target_link_options(${program} PRIVATE -Wl,-Map=${map})
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${step} --image ${image} --map ${map} --room ${TESSALUNE_IMAGE_TLS_ROOM_SYMBOL}
            $<TARGET_FILE:${program}>
    VERBATIM)
  set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${image} ${step})
endfunction()

# tessalune_link_carried_loader(<program> <image library>): links one of the libraries below into a
# program that may map it, with the image's start values.
function(tessalune_link_carried_loader program library)
  target_link_libraries(${program} PRIVATE ${library})
  get_target_property(image ${library} TESSALUNE_CARRIED_LOADER_FILE)
  # The broken image is half a file, never checked, and carries no thread-local data.
  if(image)
    tessalune_carry_image_tls(${program} ${image})
  endif()
endfunction()

# tessalune_add_carried_loader_library(<name> <image> <target that builds the image, or ""> [FIRST_HALF_ONLY])
function(tessalune_add_carried_loader_library name image imageTarget)
  set(source ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  set(half OFF)
  if("FIRST_HALF_ONLY" IN_LIST ARGN)
    set(half ON)
  endif()
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${image} -DOUTPUT=${source} -DFIRST_HALF_ONLY=${half}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_carried_loader.cmake
    DEPENDS ${image} ${imageTarget} ${CMAKE_SOURCE_DIR}/cmake/embed_carried_loader.cmake
    COMMENT "Embedding a carried loader as ${name}"
    VERBATIM)
  add_library(${name} OBJECT ${source})
  # The declaration it defines: engine/carried_loader.h.
  target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/rooms/engine)
  if(NOT half)
    set_target_properties(${name} PROPERTIES TESSALUNE_CARRIED_LOADER_FILE "${image}")
  endif()
endfunction()

# What is embedded, for the tests and the release's bill of materials:
#   TESSALUNE_CARRIED_LOADER_KIND   own, microsoft or file
#   TESSALUNE_CARRIED_LOADER_FILE   the image's path (a generator expression for our own)
set(choice "${TESSALUNE_CARRIED_LOADER}")
if(choice STREQUAL "" AND TESSALUNE_WEBVIEW2_SDK_FOUND)
  set(choice microsoft)
elseif(choice STREQUAL "")
  set(choice own)
endif()
if(choice STREQUAL "own")
  set(TESSALUNE_CARRIED_LOADER_KIND own)
  set(TESSALUNE_CARRIED_LOADER_FILE $<TARGET_FILE:own_loader>)
  tessalune_add_carried_loader_library(tessalune_carried_loader $<TARGET_FILE:own_loader> own_loader)
  message(STATUS "Loader carried in tessalune.exe: our own (own_loader/)")
elseif(choice STREQUAL "microsoft")
  if(NOT TESSALUNE_WEBVIEW2_SDK_FOUND)
    message(FATAL_ERROR "TESSALUNE_CARRIED_LOADER is microsoft, but Microsoft's WebView2 SDK cannot be used: "
                        "${TESSALUNE_WEBVIEW2_SDK_MISSING_REASON}")
  endif()
  tessalune_check_carried_loader("${TESSALUNE_WEBVIEW2_SDK_LOADER}")
  set(TESSALUNE_CARRIED_LOADER_KIND microsoft)
  set(TESSALUNE_CARRIED_LOADER_FILE "${TESSALUNE_WEBVIEW2_SDK_LOADER}")
  tessalune_add_carried_loader_library(tessalune_carried_loader "${TESSALUNE_WEBVIEW2_SDK_LOADER}" "")
  message(STATUS "Loader carried in tessalune.exe: Microsoft's ${TESSALUNE_WEBVIEW2_SDK_VERSION} (${TESSALUNE_WEBVIEW2_SDK_LOADER})")
else()
  tessalune_check_carried_loader("${choice}")
  set(TESSALUNE_CARRIED_LOADER_KIND file)
  set(TESSALUNE_CARRIED_LOADER_FILE "${choice}")
  tessalune_add_carried_loader_library(tessalune_carried_loader "${choice}" "")
  message(STATUS "Loader carried in tessalune.exe: ${choice}")
endif()

# Each image in a program of its own, whatever the choice, for the end-to-end tests to run both:
# tessalune_own_loader.exe always, tessalune_microsoft_loader.exe where the SDK is restored.
tessalune_add_carried_loader_library(tessalune_own_carried_loader $<TARGET_FILE:own_loader> own_loader)
if(TESSALUNE_WEBVIEW2_SDK_FOUND)
  tessalune_check_carried_loader("${TESSALUNE_WEBVIEW2_SDK_LOADER}")
  tessalune_add_carried_loader_library(tessalune_microsoft_carried_loader "${TESSALUNE_WEBVIEW2_SDK_LOADER}" "")
endif()

# For tests of a broken fallback: the first half of our own DLL, whose headers promise sections that
# the image no longer holds. Never checked: being unusable is its point.
tessalune_add_carried_loader_library(tessalune_broken_carried_loader $<TARGET_FILE:own_loader> own_loader
                                   FIRST_HALF_ONLY)
