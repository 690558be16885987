# What scripts/run builds (the kestrava-program target) is enough for the program: every file the
# build lays out in the folders the program and ptrender read from (bin/ for the two programs,
# lib/kestrava-studio and share/kestrava-studio for what they load and run) is made by a command
# that building kestrava-program runs too.
# cmake -DNINJA=… -DBUILD=… -P ProgramTarget.cmake
cmake_minimum_required(VERSION 3.25)

function(commands_of target out)
  execute_process(COMMAND ${NINJA} -C ${BUILD} -t commands ${target}
                  OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "ninja -t commands ${target}: ${error}")
  endif()
  # One list item a line: the characters CMake's lists read (";" and brackets) are kept as words.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  list(FILTER lines EXCLUDE REGEX "^$")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${NINJA} -C ${BUILD} -t targets all OUTPUT_VARIABLE targets RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ninja -t targets all failed")
endif()
string(REPLACE "\n" ";" targets "${targets}")
set(files)
foreach(line IN LISTS targets)
  # "path: rule", the build folder's own files by their relative names.
  if(line MATCHES "^((lib|share)/kestrava-studio/[^:]+|bin/(kestrava-studio|ptrender)): ")
    list(APPEND files ${CMAKE_MATCH_1})
  endif()
endforeach()
list(LENGTH files count)
if(count LESS 4)
  message(FATAL_ERROR "found only ${count} files of the program in the build's targets: ${files}")
endif()

commands_of(kestrava-program program)
set(missing)
foreach(file IN LISTS files)
  commands_of(${file} steps)
  list(GET steps -1 last)
  list(FIND program "${last}" found)
  if(found EQUAL -1)
    list(APPEND missing ${file})
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " names)
  message(FATAL_ERROR "kestrava-program does not build what the program finds beside it:\n  ${names}\n"
                      "Add the target that makes them to kestrava-program (the top-level CMakeLists.txt).")
endif()
message(STATUS "kestrava-program builds all ${count} files of the program's folders")
