# Renders the training scenes with the kernels' counting copy and merges its counts into the
# profile the x86-64-v3 module is compiled with. A processor that cannot run that copy leaves no
# counts (the trainer says so): the profile is then empty, and the module compiled as without one.
#   cmake -DTRAINER=EXE -DMODULE=SO -DSKY=HDR -DSCENES="GLB|GLB..." -DRAW=DIR -DPROFDATA=EXE
#         -DPROFILE=FILE -P Train.cmake
file(REMOVE_RECURSE "${RAW}")
string(REPLACE "|" ";" scenes "${SCENES}")
execute_process(COMMAND "${TRAINER}" "${MODULE}" "${SKY}" ${scenes} COMMAND_ERROR_IS_FATAL ANY)
file(GLOB counts "${RAW}/*.profraw")
if(NOT counts)
  set(counts "${PROFILE}.empty.txt")
  file(WRITE "${counts}" ":ir\n")
endif()
execute_process(COMMAND "${PROFDATA}" merge -o "${PROFILE}" ${counts} COMMAND_ERROR_IS_FATAL ANY)
