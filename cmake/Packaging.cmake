# Install rules for the library, its header and the host programs, the CMake
# package and pkg-config file host authors link with, and the CPack settings
# of the Debian package.  The Windows kit's own pieces are in WindowsKit.cmake.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsKit.cmake)
endif()
