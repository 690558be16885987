# Whether this machine can compile the x86-64-v3 kernel module from branch counts: clang must link
# a counting copy (its profile runtime, Debian's libclang-rt-NN-dev), llvm-profdata must merge the
# counts, and the processor must run x86-64-v3 code. Sets KESTRAVA_PROFDATA to the merge tool, or
# to "" after one line that says why the modules are compiled without counts. Checked when the
# project is configured, so that nothing fails in the middle of the build.
option(KESTRAVA_KERNEL_TRAINING "Compile the AVX2 kernel module from branch counts where this machine can gather them" ON)

function(kestrava_check_kernel_training compiler)
  set(KESTRAVA_PROFDATA "" PARENT_SCOPE)
  set(check ${CMAKE_BINARY_DIR}/CMakeFiles/kernel-training-check)
  file(MAKE_DIRECTORY ${check})
  file(WRITE ${check}/main.cpp "int main() { return __builtin_cpu_supports(\"avx2\") && __builtin_cpu_supports(\"fma\") ? 0 : 1; }\n")
  execute_process(COMMAND ${compiler} -dumpversion OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[0-9]+" major "${version}")
  find_program(profdata NAMES llvm-profdata-${major} llvm-profdata NO_CACHE)
  if(NOT KESTRAVA_KERNEL_TRAINING)
    set(why "KESTRAVA_KERNEL_TRAINING is off")
  elseif(NOT profdata)
    set(why "there is no llvm-profdata-${major} to merge the counts")
  else()
    execute_process(COMMAND ${compiler} -fprofile-generate=${check}/raw ${check}/main.cpp -o ${check}/counting
                    RESULT_VARIABLE linked OUTPUT_QUIET ERROR_QUIET)
    if(NOT linked EQUAL 0)
            set(why "clang cannot link the counting copy (its profile runtime is missing: Debian's libclang-rt-${major}-dev)")
    else()
      execute_process(COMMAND ${check}/counting RESULT_VARIABLE ran WORKING_DIRECTORY ${check})
      if(NOT ran EQUAL 0)
        set(why "this processor cannot run the counting copy (no AVX2 or FMA)")
      endif()
    endif()
  endif()
  file(REMOVE_RECURSE ${check})
  if(why)
    message(STATUS "Kernel modules compiled without branch counts: ${why}")
  else()
    set(KESTRAVA_PROFDATA ${profdata} PARENT_SCOPE)
  endif()
endfunction()
