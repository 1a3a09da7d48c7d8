# Install rules. Under the prefix:
#   include/navigation/          the client layer's public headers
#   lib/libquarnet_navigation.a  the client layer
#   lib/cmake/quarnet/           the CMake package: find_package(quarnet CONFIG)
#   lib/quarnet/                 _quarnet, _zelvit_standin and libzelvit_standin.so
# The modules find the stand-in beside them through $ORIGIN, so the folder
# works wherever it is copied; the CMake package links that same copy.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(QUARNET_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/quarnet" CACHE STRING
    "Folder under the prefix for the Python modules and the stand-in library (relative)")
set(QUARNET_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/quarnet")

install(DIRECTORY "${PROJECT_SOURCE_DIR}/navigation/include/navigation"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" FILES_MATCHING PATTERN "*.hpp")
set_target_properties(quarnet_navigation PROPERTIES EXPORT_NAME navigation)
install(TARGETS quarnet_navigation EXPORT quarnetTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
if(TARGET zelvit_standin)
  install(TARGETS zelvit_standin EXPORT quarnetTargets
          LIBRARY DESTINATION "${QUARNET_INSTALL_MODULEDIR}")
endif()

foreach(module IN ITEMS _quarnet _zelvit_standin)
  if(TARGET ${module})
    set_target_properties(${module} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${module} LIBRARY DESTINATION "${QUARNET_INSTALL_MODULEDIR}")
  endif()
endforeach()

install(EXPORT quarnetTargets NAMESPACE quarnet:: DESTINATION "${QUARNET_INSTALL_CMAKEDIR}")
configure_package_config_file(cmake/quarnetConfig.cmake.in
  "${PROJECT_BINARY_DIR}/quarnetConfig.cmake" INSTALL_DESTINATION "${QUARNET_INSTALL_CMAKEDIR}")
# 0.x: a minor version may break its users.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/quarnetConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/quarnetConfig.cmake" "${PROJECT_BINARY_DIR}/quarnetConfigVersion.cmake"
        DESTINATION "${QUARNET_INSTALL_CMAKEDIR}")
