# The kernel module's sources and how a variant of it is built, shared by the build of the program
# and by the kernels' own clang project (module/).
set(kernel_sources
  ExtractShadow.cpp
  Pathtrace.cpp
  PathTracer.cpp
  PathtraceRT.cpp
  RayCounter.cpp
  SceneView.cpp
  TonemapKernel.cpp
  UVPass.cpp)
list(TRANSFORM kernel_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

# One variant of the module, target, in folder, compiled with the options given after them. The
# caller provides kestrava_kernels_headers and kestrava::math.
function(kestrava_kernel_module target folder)
  add_library(${target} MODULE ${kernel_sources})
  target_link_libraries(${target} PRIVATE kestrava_kernels_headers embree kestrava::math)
  # Fast maths without giving up NaN/infinity semantics: the MIS and film guards rely on them.
  # Zeros of either sign count as one, so adding a zero or multiplying by one folds away (the
  # sums over lobes and lights start at zero): about 4 % less processor time a sample.
  target_compile_options(${target} PRIVATE -O3 -fno-math-errno -fno-trapping-math -fno-signed-zeros ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY ${folder}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
