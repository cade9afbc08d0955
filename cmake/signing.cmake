# Authenticode signing of tessalune.exe, after the link, when a certificate is configured. The
# program in bin/ stays unsigned (the reproducible image); the signed copy is signed/tessalune.exe.
# The password is never a setting: the signing step reads it from TESSALUNE_SIGN_PASSWORD in the
# build's environment, or from the file TESSALUNE_SIGN_PASSWORD_FILE names.
set(TESSALUNE_SIGN_PKCS12 "" CACHE FILEPATH "Authenticode certificate and key as one PKCS#12 file (.p12, .pfx)")
set(TESSALUNE_SIGN_CERTIFICATE "" CACHE FILEPATH "Authenticode certificate (PEM, its chain after it), with TESSALUNE_SIGN_KEY")
set(TESSALUNE_SIGN_KEY "" CACHE FILEPATH "Private key (PEM) of TESSALUNE_SIGN_CERTIFICATE")
set(TESSALUNE_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "File whose first line is the password of the PKCS#12 file or key; else TESSALUNE_SIGN_PASSWORD in the environment")
set(TESSALUNE_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamp service to countersign with (http:// or https://)")

set(signArgs "")
if(TESSALUNE_SIGN_PKCS12)
  if(TESSALUNE_SIGN_CERTIFICATE OR TESSALUNE_SIGN_KEY)
    message(FATAL_ERROR "TESSALUNE_SIGN_PKCS12 and TESSALUNE_SIGN_CERTIFICATE/TESSALUNE_SIGN_KEY exclude each other: give one")
  endif()
  set(signArgs --pkcs12 ${TESSALUNE_SIGN_PKCS12})
  set(signInputs ${TESSALUNE_SIGN_PKCS12})
elseif(TESSALUNE_SIGN_CERTIFICATE OR TESSALUNE_SIGN_KEY)
  if(NOT TESSALUNE_SIGN_CERTIFICATE OR NOT TESSALUNE_SIGN_KEY)
    message(FATAL_ERROR "TESSALUNE_SIGN_CERTIFICATE and TESSALUNE_SIGN_KEY go together: give both")
  endif()
  set(signArgs --certificate ${TESSALUNE_SIGN_CERTIFICATE} --key ${TESSALUNE_SIGN_KEY})
  set(signInputs ${TESSALUNE_SIGN_CERTIFICATE} ${TESSALUNE_SIGN_KEY})
elseif(TESSALUNE_SIGN_PASSWORD_FILE OR TESSALUNE_TIMESTAMP_URL)
  message(FATAL_ERROR "TESSALUNE_SIGN_PASSWORD_FILE and TESSALUNE_TIMESTAMP_URL need a certificate: "
                      "set TESSALUNE_SIGN_PKCS12, or TESSALUNE_SIGN_CERTIFICATE with TESSALUNE_SIGN_KEY")
endif()

if(signArgs)
  foreach(setting IN ITEMS TESSALUNE_SIGN_PKCS12 TESSALUNE_SIGN_CERTIFICATE TESSALUNE_SIGN_KEY TESSALUNE_SIGN_PASSWORD_FILE)
    if(${setting} AND (NOT EXISTS "${${setting}}" OR IS_DIRECTORY "${${setting}}"))
      message(FATAL_ERROR "${setting} names no file: '${${setting}}'")
    endif()
  endforeach()
  if(TESSALUNE_SIGN_PASSWORD_FILE)
    list(APPEND signArgs --password-file ${TESSALUNE_SIGN_PASSWORD_FILE})
  endif()
  if(TESSALUNE_TIMESTAMP_URL)
    if(NOT TESSALUNE_TIMESTAMP_URL MATCHES "^https?://[^/ ]+(/[^ ]*)?$")
      message(FATAL_ERROR "TESSALUNE_TIMESTAMP_URL must be an http:// or https:// address, got '${TESSALUNE_TIMESTAMP_URL}'")
    endif()
    list(APPEND signArgs --timestamp-url ${TESSALUNE_TIMESTAMP_URL})
  endif()
  find_program(TESSALUNE_OSSLSIGNCODE osslsigncode)
  find_program(TESSALUNE_OPENSSL openssl)
  if(NOT TESSALUNE_OSSLSIGNCODE OR NOT TESSALUNE_OPENSSL)
    message(FATAL_ERROR "signing needs osslsigncode and openssl: scripts/setup installs them")
  endif()

  set(signedProgram ${CMAKE_BINARY_DIR}/signed/tessalune.exe)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/signed)
  add_custom_command(OUTPUT ${signedProgram}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/sign-executable ${signArgs} $<TARGET_FILE:tessalune> ${signedProgram}
    DEPENDS tessalune ${signInputs} ${CMAKE_SOURCE_DIR}/scripts/sign-executable
    COMMENT "Signing tessalune.exe (Authenticode, SHA-256) as signed/tessalune.exe"
    VERBATIM)
  add_custom_target(tessalune_signed ALL DEPENDS ${signedProgram})
else()
  set(signedProgram "")
endif()

# Signing settings that cannot work stop the configure step with a message that names them.
foreach(case IN ITEMS
    "TimestampWithoutCertificate|-DTESSALUNE_TIMESTAMP_URL=http://127.0.0.1:9/|need a certificate"
    "CertificateWithoutKey|-DTESSALUNE_SIGN_CERTIFICATE=${CMAKE_SOURCE_DIR}/README.md|go together"
    "MissingPkcs12|-DTESSALUNE_SIGN_PKCS12=${CMAKE_BINARY_DIR}/no-such.p12|TESSALUNE_SIGN_PKCS12 names no file"
    "TimestampNotAWebAddress|-DTESSALUNE_SIGN_PKCS12=${CMAKE_SOURCE_DIR}/README.md;-DTESSALUNE_TIMESTAMP_URL=ftp://x|must be an http")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields -1 complaint)
  list(SUBLIST fields 1 -1 arguments)
  list(REMOVE_AT arguments -1)
  string(REPLACE " " "[ \n]+" complaint "${complaint}")
  add_test(NAME BuildSettings.SigningRejects${name}
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/settings-check/Signing${name} -G Ninja
            --toolchain ${CMAKE_TOOLCHAIN_FILE} ${arguments})
  set_tests_properties(BuildSettings.SigningRejects${name} PROPERTIES PASS_REGULAR_EXPRESSION "CMake Error.*${complaint}")
endforeach()
