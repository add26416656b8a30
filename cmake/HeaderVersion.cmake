# The public header states the library's version in macros that C hosts can
# test. They must agree with project(VERSION), which names the shared library
# (libtessary.so.MAJOR), the CMake package and the pkg-config file; configuring
# stops when they do not, and the header_version test checks what a compiler
# sees.
function(tessary_check_header_version header)
  file(STRINGS "${header}" _lines REGEX "^#define TESSARY_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
  foreach(_part MAJOR MINOR PATCH STRING)
    set(_value "")
    foreach(_line IN LISTS _lines)
      if(_line MATCHES "^#define TESSARY_VERSION_${_part} +\"?([0-9.]+)\"?$")
        set(_value "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    set(_header_${_part} "${_value}")
  endforeach()
  set(_header "${_header_MAJOR}.${_header_MINOR}.${_header_PATCH}")
  if(NOT _header STREQUAL PROJECT_VERSION OR NOT _header_STRING STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${header} declares version ${_header} (string \"${_header_STRING}\") but the project "
                        "is version ${PROJECT_VERSION}: update TESSARY_VERSION_* in the header together with "
                        "project(VERSION)")
  endif()
endfunction()
