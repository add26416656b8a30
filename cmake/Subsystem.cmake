# One static library per subsystem folder. Sources are found by glob so that a
# new file needs no CMake edit; RECURSE takes the subfolders too (the CPU
# backend keeps one folder per kernel family).
#
# A file's suffix names the instruction sets it is compiled for, and nothing
# else gets target flags. The tier probe (src/compute/cpu/cpu_features.h)
# runs a file only on a CPU that has every one of them:
#   _avx2.cc        AVX2, FMA, F16C                   the AVX2 tier
#   _avx512.cc      AVX-512F and the AVX2 tier's      the AVX-512 tier
#   _avx512vnni.cc  AVX-512F, BW, VL, VNNI and the    a sub-tier of AVX-512
#                   AVX2 tier's
#   _avx2vnni.cc    AVX-VNNI and the AVX2 tier's      a sub-tier of AVX2
function(tessary_subsystem name dir)
  cmake_parse_arguments(ARG "RECURSE" "KIND" "DEPS" ${ARGN})
  if(NOT ARG_KIND)
    set(ARG_KIND STATIC)
  endif()
  if(ARG_RECURSE)
    file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/*.cc" "${dir}/*.c")
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS "${dir}/*.cc" "${dir}/*.c")
  endif()
  if(_srcs)
    add_library(${name} ${ARG_KIND} ${_srcs})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/include")
    target_compile_options(${name} PRIVATE ${TESSARY_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    # g++ 12 reports its own AVX-512 intrinsic headers as reading an
    # uninitialised value (the _mm512_undefined_* idiom); those warnings are
    # silenced for the AVX-512 files only.
    set(_avx2 "-mavx2;-mfma;-mf16c")
    set(_quiet_avx512 "-Wno-maybe-uninitialized;-Wno-uninitialized")
    foreach(_src IN LISTS _srcs)
      if(_src MATCHES "_avx512\\.cc$")
        set_source_files_properties(${_src} PROPERTIES COMPILE_OPTIONS "-mavx512f;${_avx2};${_quiet_avx512}")
      elseif(_src MATCHES "_avx512vnni\\.cc$")
        set_source_files_properties(${_src} PROPERTIES COMPILE_OPTIONS
          "-mavx512f;-mavx512bw;-mavx512vl;-mavx512vnni;${_avx2};${_quiet_avx512}")
      elseif(_src MATCHES "_avx2\\.cc$")
        set_source_files_properties(${_src} PROPERTIES COMPILE_OPTIONS "${_avx2}")
      elseif(_src MATCHES "_avx2vnni\\.cc$")
        set_source_files_properties(${_src} PROPERTIES COMPILE_OPTIONS "-mavxvnni;${_avx2}")
      endif()
    endforeach()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/include")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
