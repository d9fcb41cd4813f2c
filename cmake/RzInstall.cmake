# Installation: the add-in folder, the public header and the CMake package.
#
#   <prefix>/bin/                        the add-in folder: RaZuzozEderad with the two vendor
#                                        libraries beside it, as the plug-in loads them, and the
#                                        receiver and hostsim
#   <prefix>/include/                    RaZuzozEderad.h
#   <prefix>/lib/cmake/RaZuzozEderad/    the package for find_package(RaZuzozEderad):
#                                        RaZuzozEderad::RaZuzozEderad, the library with its header,
#                                        RaZuzozEderad::Headers, the header alone for hosts that
#                                        load the library at run time as the plug-in does, and the
#                                        two vendor libraries the library links
#                                        (RaZuzozEderad::Kv2020-SyncData, ::Kv2020-TrimwrightSDK)
#
# Nothing is installed when RZ_INSTALL is off (the default inside another project).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RZ_INSTALL_ADDINDIR ${CMAKE_INSTALL_BINDIR})
set(RZ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/RaZuzozEderad)

# rz_install_addin(targets... [PACKAGE]): installs targets into the add-in folder; PACKAGE puts
# them into the exported package as well.
function(rz_install_addin)
  if(NOT RZ_INSTALL)
    return()
  endif()
  cmake_parse_arguments(ARG "PACKAGE" "" "" ${ARGN})
  set(export "")
  if(ARG_PACKAGE)
    set(export EXPORT RaZuzozEderadTargets)
  endif()
  # A shared library goes beside the programs on every platform: the add-in folder is flat, and
  # each library finds the others in its own folder. Import libraries (Windows) go to lib/.
  install(TARGETS ${ARG_UNPARSED_ARGUMENTS} ${export}
          RUNTIME DESTINATION ${RZ_INSTALL_ADDINDIR}
          LIBRARY DESTINATION ${RZ_INSTALL_ADDINDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# rz_install_package(): the package files for the targets installed with PACKAGE.
function(rz_install_package)
  if(NOT RZ_INSTALL)
    return()
  endif()
  install(EXPORT RaZuzozEderadTargets NAMESPACE RaZuzozEderad:: DESTINATION ${RZ_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/RaZuzozEderadConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/package/RaZuzozEderadConfig.cmake
                                INSTALL_DESTINATION ${RZ_INSTALL_CMAKEDIR}
                                PATH_VARS RZ_INSTALL_ADDINDIR)
  # One major version keeps every export, its contract and the numbers of the header's named values.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/RaZuzozEderadConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/RaZuzozEderadConfig.cmake
                ${PROJECT_BINARY_DIR}/package/RaZuzozEderadConfigVersion.cmake
          DESTINATION ${RZ_INSTALL_CMAKEDIR})
endfunction()
