# The counts of the training module's objects, renamed for the objects of the module compiled
# from them: GCC finds an object's counts under the object's path, with "/" written as "#".
#   cmake -DCOUNTS=DIR -DFROM=TRAINING_OBJECT_DIR -DTO=OBJECT_DIR -P NameCounts.cmake
file(GLOB counts "${COUNTS}/*.gcda")
if(NOT counts)
  message(STATUS "No counts from the kernels' training: the module is compiled without them")
  return()
endif()
string(REPLACE "/" "#" from "${FROM}/")
string(REPLACE "/" "#" to "${TO}/")
string(LENGTH "${from}" length)
foreach(file IN LISTS counts)
  get_filename_component(name "${file}" NAME)
  string(FIND "${name}" "${from}" at)
  if(at EQUAL 0)
    string(SUBSTRING "${name}" ${length} -1 object)
    file(RENAME "${file}" "${COUNTS}/${to}${object}")
  endif()
endforeach()
