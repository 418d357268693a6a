# Install rules for the library, its header and the host programs, the CMake
# package and pkg-config file host authors link with, and the CPack settings
# of the packages: the Debian package on Linux, the Windows kit from the
# cross build (its own pieces are in WindowsKit.cmake).
#
# Every destination is relative to the install prefix.
include(GNUInstallDirs)

# The library (the DLL and its import libraries on Windows) and its header.
install(TARGETS rasterout EXPORT rasteroutTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/rasterout/rasterout.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rasterout)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsKit.cmake)
endif()

set(CPACK_PACKAGE_NAME rasterout)
set(CPACK_PACKAGE_VENDOR "The rasterout developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
include(CPack)
