# RapidJSON is header-only. Both configurations see its own folder and nothing else of the host's
# /usr/include: a Windows build that picked up Linux headers would compile against the wrong C library.
find_path(TESSALUNE_RAPIDJSON_INCLUDE rapidjson/reader.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TESSALUNE_RAPIDJSON_INCLUDE)
  message(FATAL_ERROR "RapidJSON headers not found: install rapidjson-dev (scripts/setup does)")
endif()
set(rapidjsonFolder ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${rapidjsonFolder})
file(CREATE_LINK ${TESSALUNE_RAPIDJSON_INCLUDE}/rapidjson ${rapidjsonFolder}/rapidjson SYMBOLIC COPY_ON_ERROR)

add_library(rapidjson INTERFACE)
target_include_directories(rapidjson SYSTEM INTERFACE ${rapidjsonFolder})
# std::string overloads. RapidJSON's asserts guard against misuse of its API, never against input:
# live in the sanitized Debug tests, compiled out of release builds.
target_compile_definitions(rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)
# Clang's sanitizers keep checking everything else, RapidJSON included.
if(TESSALUNE_FUZZ)
  target_compile_options(rapidjson INTERFACE -fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/rapidjson_ubsan_ignorelist.txt)
endif()
