# The Windows kit made from the cross build: the DLL with its version
# resource, import libraries for MSVC and mingw linkers, the .def file, the
# header, an example host and a README for Windows host authors.
#
# Made from the cross build folder:
#
#   cpack -G ZIP      (in build-win; writes rasterout-VERSION-win64.zip)
#
# Kit layout, below the folder rasterout-VERSION-win64/:
#   bin/rasterout.dll              the module, with its version resource
#   lib/rasterout.lib              import library for MSVC's link.exe (and mingw)
#   lib/librasterout.dll.a         import library in mingw's own format
#   lib/rasterout.def              the export list both were made from
#   include/rasterout/rasterout.h  the host contract
#   examples/example_host.c        a host that links or loads the DLL
#   README.md                      for Windows host authors

set(RASTEROUT_DLL_NAME rasterout.dll)
set(RASTEROUT_DEF_FILE ${PROJECT_SOURCE_DIR}/src/exports/rasterout.def)

# The version resource.  VERSIONINFO wants four numbers; missing components
# of the project version count as 0.
foreach(part MAJOR MINOR PATCH TWEAK)
  set(rasterout_rc_${part} "${PROJECT_VERSION_${part}}")
  if(rasterout_rc_${part} STREQUAL "")
    set(rasterout_rc_${part} 0)
  endif()
endforeach()
set(RASTEROUT_RC_VERSION "${rasterout_rc_MAJOR},${rasterout_rc_MINOR},${rasterout_rc_PATCH},${rasterout_rc_TWEAK}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/rasterout.rc.in ${PROJECT_BINARY_DIR}/rasterout.rc @ONLY)
target_sources(rasterout PRIVATE ${PROJECT_BINARY_DIR}/rasterout.rc)

# rasterout.lib in the short import format that MSVC's lib.exe writes: one
# small member per export naming the DLL and the symbol.  link.exe reads it
# natively, and so do GNU ld and lld; mingw users also get CMake's own
# librasterout.dll.a.  llvm-dlltool writes that format; GNU dlltool writes
# mingw's long format (an archive of import stubs), kept only as a fallback.
find_program(RASTEROUT_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
  PATHS /usr/lib/llvm-16/bin /usr/lib/llvm-15/bin /usr/lib/llvm-14/bin)
set(RASTEROUT_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/rasterout.lib)
if(RASTEROUT_LLVM_DLLTOOL)
  set(rasterout_dlltool_command ${RASTEROUT_LLVM_DLLTOOL} -m i386:x86-64)
else()
  find_program(RASTEROUT_GNU_DLLTOOL NAMES ${RASTEROUT_MINGW_PREFIX}-dlltool x86_64-w64-mingw32-dlltool REQUIRED)
  message(STATUS "llvm-dlltool not found: rasterout.lib is written by ${RASTEROUT_GNU_DLLTOOL} in mingw's format")
  set(rasterout_dlltool_command ${RASTEROUT_GNU_DLLTOOL} -m i386:x86-64)
endif()
add_custom_command(OUTPUT ${RASTEROUT_MSVC_IMPORT_LIBRARY}
  COMMAND ${rasterout_dlltool_command} -d ${RASTEROUT_DEF_FILE} -D ${RASTEROUT_DLL_NAME} -l ${RASTEROUT_MSVC_IMPORT_LIBRARY}
  DEPENDS ${RASTEROUT_DEF_FILE}
  COMMENT "Writing the import library rasterout.lib"
  VERBATIM)
add_custom_target(rasterout_msvc_import_library ALL DEPENDS ${RASTEROUT_MSVC_IMPORT_LIBRARY})

# The kit's other files; the DLL, librasterout.dll.a and the header are
# installed by Packaging.cmake.
install(FILES ${RASTEROUT_MSVC_IMPORT_LIBRARY} ${RASTEROUT_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/windows/example_host.c DESTINATION examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/windows/README.md DESTINATION .)

# The DLL ships without its debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME rasterout-${PROJECT_VERSION}-win64)
