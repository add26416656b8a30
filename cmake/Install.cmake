# `cmake --install` lays out a release under CMAKE_INSTALL_PREFIX:
#   include/tessary/tessary.h
#   LIBDIR/libtessary.so.VERSION, the SONAME link libtessary.so.MAJOR and the
#          development link libtessary.so
#   LIBDIR/cmake/Tessary/   find_package(Tessary): the imported target
#                           Tessary::tessary and a SameMajorVersion version file
#   LIBDIR/pkgconfig/tessary.pc
#   bin/tessary             the command-line tool (when it is built)
#   DOCDIR/                 README.md, docs/ and examples/ (sources, plus a
#                           CMakeLists.txt that builds them against the install)
# Tests, benchmarks and the internal static libraries stay in the build tree.
include(CMakePackageConfigHelpers)

set(TESSARY_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Tessary")

install(TARGETS tessary EXPORT TessaryTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT development)
install(FILES "${PROJECT_SOURCE_DIR}/include/tessary/tessary.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tessary" COMPONENT development)
if(TARGET tessary_cli)
  install(TARGETS tessary_cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)
endif()

install(EXPORT TessaryTargets NAMESPACE Tessary:: FILE TessaryTargets.cmake
  DESTINATION "${TESSARY_INSTALL_CMAKEDIR}" COMPONENT development)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/TessaryConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/TessaryConfig.cmake" INSTALL_DESTINATION "${TESSARY_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/TessaryConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/TessaryConfig.cmake" "${PROJECT_BINARY_DIR}/TessaryConfigVersion.cmake"
  DESTINATION "${TESSARY_INSTALL_CMAKEDIR}" COMPONENT development)

# The pkg-config file locates the prefix from its own directory, so a tree
# installed with --prefix or DESTDIR, or moved afterwards, still resolves.
# Absolute install directories are written as they are.
set(_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${_pc_dir}")
  set(TESSARY_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _up "/prefix/${_pc_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(TESSARY_PC_PREFIX "\${pcfiledir}/${_up}")
endif()
foreach(_kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_kind}}")
    set(TESSARY_PC_${_kind} "${CMAKE_INSTALL_${_kind}}")
  else()
    set(TESSARY_PC_${_kind} "\${prefix}/${CMAKE_INSTALL_${_kind}}")
  endif()
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/tessary.pc.in" "${PROJECT_BINARY_DIR}/tessary.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/tessary.pc" DESTINATION "${_pc_dir}" COMPONENT development)

install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT documentation)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs"
  COMPONENT documentation FILES_MATCHING PATTERN "*.md")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/" DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples"
  COMPONENT documentation FILES_MATCHING PATTERN "*.c" PATTERN "*.tess" PATTERN "CMakeLists.txt")
