# Each room (a top-level folder with a concern of its own) is a library target, and its headers are
# reachable only through that target: a room's target publishes an include folder that holds nothing
# but a link to the room, so `#include "engine/browser_view.h"` compiles only in a target that links
# engine, itself or through a room it links. A room that reaches past its links fails to build.
#
# tessalune_room_headers(<target> <room>): <room>'s headers, for <target> and those that link it.
function(tessalune_room_headers target room)
  set(root ${CMAKE_BINARY_DIR}/rooms/${room})
  if(NOT IS_SYMLINK ${root}/${room})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${room} ${root}/${room} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# The values set at configure time (build_settings.h), for the rooms and tests that read them.
add_library(build_settings INTERFACE)
target_include_directories(build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)

# The tests' own headers (tests/...), for test programs and the stand-in engine.
add_library(test_headers INTERFACE)
tessalune_room_headers(test_headers tests)
