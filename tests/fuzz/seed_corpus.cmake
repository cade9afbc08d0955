# Copies seed files (or every file of seed folders) into a fuzzer's working corpus. A missing seed is
# an error: a fuzzer that silently starts from nothing finds far less.
file(MAKE_DIRECTORY ${CORPUS})
foreach(seed IN LISTS SEEDS)
  if(IS_DIRECTORY ${seed})
    file(GLOB files ${seed}/*)
  elseif(EXISTS ${seed})
    set(files ${seed})
  else()
    message(FATAL_ERROR "fuzz seed not found: ${seed}")
  endif()
  file(COPY ${files} DESTINATION ${CORPUS})
endforeach()
