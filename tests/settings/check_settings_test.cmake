# The configure step refuses deployment settings the program cannot use.
# Run by CTest: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P this file.
# Bad values go through the project's real configure step (which must stop,
# naming the setting); good ones through the same checks in script mode, so
# nothing has to be configured in full.

cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/CheckSettings.cmake)

set(failures "")

# Key files made for the test: the untrusted comment, then the base64 of the
# 42-byte record "Ed" + 40 bytes (no real key is needed to judge the shape).
set(KEY_GOOD "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDEwMjAzMDQwNTA2MDcwOApSV1FCQWdNRUJRWUhDQWtLQ3d3TkRnOFFFUklURkJVV0Z4Z1pHaHNjSFI0ZklDRWlJeVFsSmljbwo=")
set(KEY_CRLF "dW50cnVzdGVkIGNvbW1lbnQ6IHgNClJXUUJBZ01FQlFZSENBa0tDd3dORGc4UUVSSVRGQlVXRnhnWkdoc2NIUjRmSUNFaUl5UWxKaWNvDQo=")
set(KEY_PREHASHED "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUlVRQkFnTUVCUVlIQ0FrS0N3d05EZzhRRVJJVEZCVVdGeGdaR2hzY0hSNGZJQ0VpSXlRbEppY28K")

# ------------------------------------------------------------ accepted values

find_program(MINISIGN minisign REQUIRED)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${MINISIGN} -G -W -p ${WORK_DIR}/k.pub -s ${WORK_DIR}/k.key
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  list(APPEND failures "minisign made no key pair")
endif()
execute_process(COMMAND base64 -w0 ${WORK_DIR}/k.pub OUTPUT_VARIABLE KEY_MINISIGN)

foreach(key "${KEY_MINISIGN}" "${KEY_GOOD}" "${KEY_CRLF}" "${KEY_PREHASHED}")
  varno_pubkey_problem("${key}" why)
  if(why)
    list(APPEND failures "a good key was refused (${why}): ${key}")
  endif()
endforeach()
foreach(id "app.varno.escritorio" "app.varno-test.X1" "a")
  varno_identifier_problem("${id}" why)
  if(why)
    list(APPEND failures "a good identifier was refused (${why}): ${id}")
  endif()
endforeach()

# ------------------------------------------------------------ refused values

# setting | value | what the message says after the setting's name
set(cases
  "VARNO_IDENTIFIER|app.varno/escritorio|it may hold only letters, digits"
  "VARNO_IDENTIFIER|app varno|it may hold only letters, digits"
  "VARNO_IDENTIFIER|app.varño|it may hold only letters, digits"
  "VARNO_IDENTIFIER|app_varno|it may hold only letters, digits"
  "VARNO_IDENTIFIER||it is empty"
  "VARNO_UPDATE_PUBKEY|not base64!|it is not base64: its length (11)"
  "VARNO_UPDATE_PUBKEY|not+base64!!|it is not base64: it holds characters outside"
  "VARNO_UPDATE_PUBKEY|aGVsbG9=|it is not base64: its last character carries bits"
  "VARNO_UPDATE_PUBKEY|aGVsbG8=|it decodes to a single line"
  # The key line alone, not the whole file: binary, not text.
  "VARNO_UPDATE_PUBKEY|RWTIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v|it does not decode to text"
  # A comment in Latin-1.
  "VARNO_UPDATE_PUBKEY|dW50cnVzdGVkIGNvbW1lbnQ6IOkKUldRQkFnTUVCUVlIQ0FrS0N3d05EZzhRRVJJVEZCVVdGeGdaR2hzY0hSNGZJQ0VpSXlRbEppY28K|it does not decode to text"
  "VARNO_UPDATE_PUBKEY|dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRKkFnTUVCUVlIQ0FrS0N3d05EZzhRRVJJVEZCVVdGeGdaR2hzY0hSNGZJQ0VpSXlRbEppY28K|its key line is not base64"
  # 41 and 74 bytes (the second is the record of a signature, not of a key).
  "VARNO_UPDATE_PUBKEY|dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRQkFnTUVCUVlIQ0FrS0N3d05EZzhRRVJJVEZCVVdGeGdaR2hzY0hSNGZJQ0VpSXlRbEppYz0K|its key line holds 41 bytes"
  "VARNO_UPDATE_PUBKEY|dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRQkFnTUVCUVlIQ0FrS0N3d05EZzhRRVJJVEZCVVdGeGdaR2hzY0hSNGZJQ0VpSXlRbEppY29LU29yTEMwdUx6QXhNak0wTlRZM09EazZPenc5UGo5QVFVSkRSRVZHUjBnPQo=|its key line holds 74 bytes"
  "VARNO_UPDATE_PUBKEY|dW50cnVzdGVkIGNvbW1lbnQ6IHgKV0dRQkFnTUVCUVlIQ0FrS0N3d05EZzhRRVJJVEZCVVdGeGdaR2hzY0hSNGZJQ0VpSXlRbEppY28K|its key is not an Ed25519 minisign key"
)

# One build directory for all: the compilers are found once, and every run
# names both settings, so each case judges only its own value.
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 setting)
  list(GET parts 1 value)
  list(GET parts 2 said)
  set(id "app.varno.escritorio")
  set(key "${KEY_GOOD}")
  if(setting STREQUAL "VARNO_IDENTIFIER")
    set(id "${value}")
  else()
    set(key "${value}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/tree -G ${GENERATOR}
            -DVARNO_IDENTIFIER=${id} -DVARNO_UPDATE_PUBKEY=${key}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " err "${err}")  # CMake wraps long messages
  string(FIND "${err}" "${setting}" named)
  string(FIND "${err}" "${said}" explained)
  if(rc EQUAL 0)
    list(APPEND failures "configure accepted ${setting}=\"${value}\"")
  elseif(named EQUAL -1 OR explained EQUAL -1)
    list(APPEND failures "${setting}=\"${value}\": expected the setting and \"${said}\" in: ${err}")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "settings checks:\n  ${text}")
endif()
