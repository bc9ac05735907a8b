# What a consumer of an installed tessvar finds:
#   ${libdir}/cmake/tessvar/  tessvarConfig.cmake, tessvarConfigVersion.cmake and the
#                             exported targets tessvar::tessvar (C) and tessvar::cxx (C++);
#   ${libdir}/pkgconfig/      tessvar.pc (C) and tessvar-cxx.pc (C++, requires tessvar).
include(CMakePackageConfigHelpers)

set(TESSVAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tessvar)
install(EXPORT tessvarTargets
  NAMESPACE tessvar::
  FILE tessvarTargets.cmake
  DESTINATION ${TESSVAR_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tessvarConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/package/tessvarConfig.cmake
  INSTALL_DESTINATION ${TESSVAR_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_DATADIR)
# The shared object's name changes with the major version, and so may the
# interface: a request for 0.1 is met by any 0.x at or above it.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/tessvarConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/package/tessvarConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/package/tessvarConfigVersion.cmake
  DESTINATION ${TESSVAR_CMAKE_DIR})

# The pkg-config files name the prefix the files are installed into, which
# `cmake --install --prefix` may choose after configuration: they are written
# at install time.  A directory given as an absolute path stays as it is.
set(_pc_dir ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(TESSVAR_VERSION \"${PROJECT_VERSION}\")
  foreach(_pair \"libdir;${CMAKE_INSTALL_LIBDIR}\" \"includedir;${CMAKE_INSTALL_INCLUDEDIR}\"
                \"datarootdir;${CMAKE_INSTALL_DATADIR}\")
    list(GET _pair 0 _name)
    list(GET _pair 1 _dir)
    if(IS_ABSOLUTE \"\${_dir}\")
      set(\${_name} \"\${_dir}\")
    else()
      set(\${_name} \"\\\${prefix}/\${_dir}\")
    endif()
  endforeach()
  foreach(_pc tessvar tessvar-cxx)
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/\${_pc}.pc.in\" \"${_pc_dir}/\${_pc}.pc\" @ONLY)
  endforeach()
")
install(FILES ${_pc_dir}/tessvar.pc ${_pc_dir}/tessvar-cxx.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
