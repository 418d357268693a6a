# Install rules for the library, its header and the host programs, the CMake
# package and pkg-config file host authors link with, and the CPack settings
# of the packages: the Debian package on Linux, the Windows kit from the
# cross build (its own pieces are in WindowsKit.cmake).
#
# Every destination is relative to the install prefix.  The install
# components are the Debian packages' contents:
#   runtime      librasterout.so.0 and its version     -> librasterout0
#   development  header, librasterout.so, CMake package
#                and pkg-config file                   -> librasterout-dev
#   tools        the rasterout program and its manual,
#                the CUPS filter and its PPD            -> rasterout
#   printer_app  the printer application, its systemd
#                unit and its udev rule                 -> rasterout-printer-app
include(GNUInstallDirs)

# Folders an install creates are rwxr-xr-x rather than group-writable under
# a umask of 002.  CMake makes them with mkdir, so a stricter umask still
# narrows them; the packages' folders are set apart (CPackStagingPermissions).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(NOT WIN32)
  # librasterout.so.0.1.0 with the SONAME librasterout.so.0.  The SONAME's
  # number is the ABI version: a release that breaks the ABI raises it (and
  # with it the runtime package's name), whatever the project version says.
  set_target_properties(rasterout PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# The library (the DLL and its import libraries on Windows) and its header.
install(TARGETS rasterout EXPORT rasteroutTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/rasterout/rasterout.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rasterout COMPONENT development)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsKit.cmake)
endif()

if(NOT WIN32)
  # The CMake package: find_package(rasterout) gives rasterout::rasterout.
  # 0.x releases may change the interface at each minor version, so a
  # request for 0.1 accepts 0.1.x only (SameMinorVersion); from 1.0 on the
  # usual major-version rule would fit.
  include(CMakePackageConfigHelpers)
  set(RASTEROUT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rasterout)
  install(EXPORT rasteroutTargets NAMESPACE rasterout::
    DESTINATION ${RASTEROUT_CMAKE_DIR} COMPONENT development)
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/rasteroutConfig.cmake.in
    ${PROJECT_BINARY_DIR}/rasteroutConfig.cmake
    INSTALL_DESTINATION ${RASTEROUT_CMAKE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/rasteroutConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/rasteroutConfig.cmake ${PROJECT_BINARY_DIR}/rasteroutConfigVersion.cmake
    DESTINATION ${RASTEROUT_CMAKE_DIR} COMPONENT development)

  # The pkg-config file.  Its prefix is the one the files are installed
  # under: `cmake --install --prefix` may differ from the configured prefix,
  # and CPack installs into a staging folder but passes the package's prefix
  # as RASTEROUT_INSTALL_PREFIX.  So the file is finished at install time;
  # every other path in it is relative to ${prefix}.
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(RASTEROUT_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(RASTEROUT_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  set(RASTEROUT_PC_PREFIX "@RASTEROUT_INSTALL_PREFIX@")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/rasterout.pc.in ${PROJECT_BINARY_DIR}/rasterout.pc.in @ONLY)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(pc_destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  else()
    set(pc_destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  endif()
  set(pc_staged ${PROJECT_BINARY_DIR}/pkgconfig/rasterout.pc)
  install(CODE "
    if(NOT DEFINED RASTEROUT_INSTALL_PREFIX)
      set(RASTEROUT_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    endif()
    configure_file(\"${PROJECT_BINARY_DIR}/rasterout.pc.in\" \"${pc_staged}\" @ONLY)
    file(INSTALL DESTINATION \"${pc_destination}\" TYPE FILE FILES \"${pc_staged}\")
    file(REMOVE \"${pc_staged}\")"
    COMPONENT development)

  # The manual and Debian's documentation files are compressed the way
  # Debian packages carry them.  gzip is on every Debian system; without it
  # the manual is installed as it is and the Debian files are left out.
  find_program(RASTEROUT_GZIP gzip)
  set(RASTEROUT_COMPRESSED_DOCS)
  # Adds a build step that writes <output> as `gzip -9n` of <input>.
  function(rasterout_gzip input output)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy ${input} ${output}.tmp
      COMMAND ${RASTEROUT_GZIP} -9nf ${output}.tmp
      COMMAND ${CMAKE_COMMAND} -E rename ${output}.tmp.gz ${output}
      DEPENDS ${input} VERBATIM)
    set(RASTEROUT_COMPRESSED_DOCS ${RASTEROUT_COMPRESSED_DOCS} ${output} PARENT_SCOPE)
  endfunction()

  # Installs the manual page doc/<page> for `component`, compressed where
  # gzip is found.
  function(rasterout_install_manual page component)
    set(source ${PROJECT_SOURCE_DIR}/doc/${page})
    if(NOT EXISTS ${source})
      message(WARNING "${source} is missing: ${component} is installed without its manual")
    elseif(RASTEROUT_GZIP)
      rasterout_gzip(${source} ${PROJECT_BINARY_DIR}/doc/${page}.gz)
      set(RASTEROUT_COMPRESSED_DOCS ${RASTEROUT_COMPRESSED_DOCS} PARENT_SCOPE)
      install(FILES ${PROJECT_BINARY_DIR}/doc/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    else()
      install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    endif()
  endfunction()

  # The host programs: the rasterout program with its manual, and the CUPS
  # filter in CUPS's own filter folder (lib/cups/filter on every
  # architecture, not the multiarch library folder) with its PPD where
  # `lpinfo -m` looks once the prefix is /usr.
  if(TARGET rasterout_cli)
    install(TARGETS rasterout_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    rasterout_install_manual(rasterout.1 tools)
  endif()
  if(TARGET rastertorasterout)
    install(TARGETS rastertorasterout RUNTIME DESTINATION lib/cups/filter COMPONENT tools)
    install(FILES ${PROJECT_SOURCE_DIR}/cups/rasterout.ppd DESTINATION ${CMAKE_INSTALL_DATADIR}/ppd/rasterout COMPONENT tools)
  endif()

  # The printer application with its systemd unit and udev rule, in the
  # folders systemd and udev read below /usr (lib/systemd/system and
  # lib/udev/rules.d on every architecture).  The unit's ExecStart names the
  # installed program, so like the .pc file it is finished at install time
  # from the prefix the files go under.
  if(TARGET rasterout_printer_app)
    install(TARGETS rasterout_printer_app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT printer_app)
    rasterout_install_manual(rasterout-printer-app.1 printer_app)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
      set(unit_program "${CMAKE_INSTALL_BINDIR}/rasterout-printer-app")
    else()
      set(unit_program "@RASTEROUT_INSTALL_PREFIX@/${CMAKE_INSTALL_BINDIR}/rasterout-printer-app")
    endif()
    set(unit_staged ${PROJECT_BINARY_DIR}/systemd/rasterout-printer-app.service)
    install(CODE "
      if(NOT DEFINED RASTEROUT_INSTALL_PREFIX)
        set(RASTEROUT_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
      endif()
      string(CONFIGURE \"${unit_program}\" RASTEROUT_PRINTER_APP_PROGRAM @ONLY)
      configure_file(\"${PROJECT_SOURCE_DIR}/printer-app/rasterout-printer-app.service.in\" \"${unit_staged}\" @ONLY)
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE FILES \"${unit_staged}\")
      file(REMOVE \"${unit_staged}\")"
      COMPONENT printer_app)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/printer-app/rasterout-printer-app.service.in)
    install(FILES ${PROJECT_SOURCE_DIR}/printer-app/60-rasterout-printer-app.rules
      DESTINATION lib/udev/rules.d COMPONENT printer_app)
  endif()

  # The Debian packages (`cpack -G DEB` in the build folder), one per
  # component.  Configure with -DCMAKE_INSTALL_PREFIX=/usr so that the
  # library goes to the multiarch folder (lib/<triplet>) Debian uses.
  set(RASTEROUT_PACKAGE_MAINTAINER "The rasterout developers <maintainers@rasterout.invalid>"
    CACHE STRING "Maintainer field of the Debian packages: Name <address>")
  set(RASTEROUT_PACKAGE_HOMEPAGE "" CACHE STRING "Homepage field of the Debian packages (empty: none)")
  set(RASTEROUT_DEBIAN_RELEASE 1 CACHE STRING "Debian revision of the packages (0.1.0-<revision>)")

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime development)
  if(TARGET rasterout_cli OR TARGET rastertorasterout)
    list(APPEND CPACK_COMPONENTS_ALL tools)
  endif()
  if(TARGET rasterout_printer_app)
    list(APPEND CPACK_COMPONENTS_ALL printer_app)
  endif()
  # The install scripts see these: the .pc file's prefix, and the switch
  # that adds each package's copyright and changelog.Debian.gz.
  set(CPACK_CUSTOM_INSTALL_VARIABLES RASTEROUT_INSTALL_PREFIX=/usr RASTEROUT_DEBIAN_DOCS=ON)

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${RASTEROUT_DEBIAN_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RASTEROUT_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SOURCE rasterout)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  if(RASTEROUT_PACKAGE_HOMEPAGE)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${RASTEROUT_PACKAGE_HOMEPAGE}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackStagingPermissions.cmake.in
    ${PROJECT_BINARY_DIR}/CPackStagingPermissions.cmake @ONLY)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/CPackStagingPermissions.cmake)
  set(CPACK_STRIP_FILES ON)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME librasterout${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "output module of an inkjet printer driver
The module turns the halftoned ink planes of each raster line into the
printer's raster command stream and hands the bytes back to its host as
gather lists. It does no input or output of its own.
.
This package contains the shared library.")
  # The shlibs file, and the trigger that runs ldconfig once the library is
  # unpacked.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/runtime/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/runtime/triggers)

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME librasterout-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "output module of an inkjet printer driver - development files
The module turns the halftoned ink planes of each raster line into the
printer's raster command stream and hands the bytes back to its host as
gather lists.
.
This package contains the header, the CMake package (find_package(rasterout)
gives the target rasterout::rasterout) and the pkg-config file a host
needs to build against the library.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME rasterout)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION text)
  set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "inkjet printer stream writer and CUPS filter
Host programs of the rasterout output module: the rasterout program prints
pictures, or a built-in test page, to the printer's raster command stream
and decodes such streams back to pictures; the CUPS filter
rastertorasterout and its PPD drive the printer from a CUPS queue.")
  # The printer application's package.  It ships the unit disabled: the
  # maintainer scripts below do what debhelper's do for a unit that is
  # neither enabled nor started on install (they record the unit's state,
  # restart it on upgrade only if it runs, stop it on removal and forget it
  # on purge), each step skipped where init-system-helpers is missing (no
  # systemd, or purged before this package).  The udev rule still starts
  # the service when a USB printer appears.
  # Ghostscript turns PDF jobs into raster; the Depends on the libraries
  # come from dpkg-shlibdeps.  Clients find its printers through DNS-SD
  # (avahi-daemon), and a CUPS queue can print to them over IPP.
  if(TARGET rasterout_printer_app)
    set(CPACK_DEBIAN_PRINTER_APP_PACKAGE_NAME rasterout-printer-app)
    set(CPACK_DEBIAN_PRINTER_APP_PACKAGE_SECTION text)
    set(CPACK_COMPONENT_PRINTER_APP_DEPENDS runtime)
    set(CPACK_DEBIAN_PRINTER_APP_PACKAGE_DEPENDS "ghostscript")
    set(CPACK_DEBIAN_PRINTER_APP_PACKAGE_RECOMMENDS "avahi-daemon")
    set(CPACK_DEBIAN_PRINTER_APP_PACKAGE_SUGGESTS "cups")
    set(CPACK_DEBIAN_PRINTER_APP_DESCRIPTION "IPP printer application for rasterout inkjet printers
rasterout-printer-app is an IPP printer application for the
printers the rasterout output module drives: it takes PWG raster, PDF
(through Ghostscript), JPEG and PNG jobs and prints them on USB printers.
.
The systemd service rasterout-printer-app is installed disabled; plugging in
a USB printer starts it through the udev rule. To run it at every boot:
systemctl enable --now rasterout-printer-app. It listens on localhost,
port 8000; printers are added on its web page or with
rasterout-printer-app add.")
    set(unit rasterout-printer-app.service)
    set(scripts ${PROJECT_BINARY_DIR}/debian/printer_app)
    file(WRITE ${scripts}/postinst "#!/bin/sh
set -e
if [ \"$1\" = configure ] || [ \"$1\" = abort-upgrade ] || [ \"$1\" = abort-deconfigure ] || [ \"$1\" = abort-remove ]; then
\tif command -v deb-systemd-helper >/dev/null; then
\t\tdeb-systemd-helper update-state '${unit}' >/dev/null || true
\tfi
\tif [ -d /run/systemd/system ]; then
\t\tsystemctl --system daemon-reload >/dev/null || true
\t\tif [ -n \"$2\" ] && command -v deb-systemd-invoke >/dev/null; then
\t\t\tdeb-systemd-invoke try-restart '${unit}' >/dev/null || true
\t\tfi
\tfi
fi
")
    file(WRITE ${scripts}/prerm "#!/bin/sh
set -e
if [ -z \"\${DPKG_ROOT:-}\" ] && [ \"$1\" = remove ] && [ -d /run/systemd/system ] && command -v deb-systemd-invoke >/dev/null; then
\tdeb-systemd-invoke stop '${unit}' >/dev/null || true
fi
")
    file(WRITE ${scripts}/postrm "#!/bin/sh
set -e
if [ \"$1\" = remove ] && [ -d /run/systemd/system ]; then
\tsystemctl --system daemon-reload >/dev/null || true
fi
if [ \"$1\" = purge ] && command -v deb-systemd-helper >/dev/null; then
\tdeb-systemd-helper purge '${unit}' >/dev/null || true
fi
")
    set(CPACK_DEBIAN_PRINTER_APP_PACKAGE_CONTROL_EXTRA ${scripts}/postinst ${scripts}/prerm ${scripts}/postrm)
  endif()

  # The programs link librasterout.so.0 from the runtime package, which
  # dpkg-shlibdeps finds in that package's staging folder beside theirs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../runtime/usr/${CMAKE_INSTALL_LIBDIR})

  # Each package's copyright file and changelog.Debian.gz, installed only
  # into the packages (plain installs leave them out).
  if(RASTEROUT_GZIP)
    string(TIMESTAMP RASTEROUT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(RASTEROUT_DEBIAN_VERSION ${PROJECT_VERSION}-${RASTEROUT_DEBIAN_RELEASE})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-changelog.in ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
    rasterout_gzip(${PROJECT_BINARY_DIR}/debian/changelog.Debian ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
    set(components runtime development tools)
    if(TARGET rasterout_printer_app)
      list(APPEND components printer_app)
    endif()
    foreach(component IN LISTS components)
      string(TOUPPER ${component} upper)
      install(CODE "
        if(RASTEROUT_DEBIAN_DOCS)
          file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}\"
            TYPE FILE FILES \"${PROJECT_BINARY_DIR}/debian/copyright\" \"${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz\")
        endif()"
        COMPONENT ${component})
    endforeach()
  endif()
  if(RASTEROUT_COMPRESSED_DOCS)
    add_custom_target(rasterout_compressed_docs ALL DEPENDS ${RASTEROUT_COMPRESSED_DOCS})
  endif()
endif()

set(CPACK_PACKAGE_NAME rasterout)
set(CPACK_PACKAGE_VENDOR "The rasterout developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
include(CPack)
