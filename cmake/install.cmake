# Installation in FHS places under the prefix, and the Debian package that
# `make package` builds from it with CPack.
#
# The App library stays a shared library: the program, the support tool
# brevina-logs and the tests use one build of it, and the tool decrypts with
# exactly the code and key seed that the program encrypts with. It has no
# public API, so it goes into a private directory (lib/.../brevina), found by
# the executables through a RUNPATH relative to themselves ($ORIGIN), never
# through the system's library path and never in the build tree.
include(GNUInstallDirs)

set(BREVINA_PACKAGE_MAINTAINER "Brevina <support@brevina.invalid>" CACHE STRING "Maintainer field of the Debian package")
set(BREVINA_HOMEPAGE "https://brevina.invalid/" CACHE STRING "Homepage field of the Debian package")
set(BREVINA_PACKAGE_VERSION "${BREVINA_APP_VERSION}-${BREVINA_BUILD_NUMBER}")

# lib/<multiarch triplet>/brevina where the toolchain has a triplet (Debian's
# place for a package's private libraries, whatever the prefix), else lib/brevina.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(BREVINA_PRIVATE_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/brevina")
else()
  set(BREVINA_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/brevina")
endif()
file(RELATIVE_PATH _brevina_lib_from_bin "/${CMAKE_INSTALL_BINDIR}" "/${BREVINA_PRIVATE_LIBDIR}")
set_target_properties(Brevina_LMS_App brevina-logs PROPERTIES INSTALL_RPATH "$ORIGIN/${_brevina_lib_from_bin}")

install(TARGETS Brevina_LMS_App brevina-logs RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS App LIBRARY DESTINATION ${BREVINA_PRIVATE_LIBDIR})
# AppVariant looks for its asset in <program dir>/../share/brevina/assets.
install(DIRECTORY assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/brevina/assets)

# ---- Desktop integration ----------------------------------------------------
set(_brevina_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(_brevina_generated ${CMAKE_BINARY_DIR}/packaging)
set(_brevina_app_id com.brevina.LmsApp)
install(FILES ${_brevina_packaging}/${_brevina_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_brevina_packaging}/${_brevina_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_brevina_packaging}/icons/${_brevina_app_id}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(WARNING "rsvg-convert (librsvg2-bin) is missing: the PNG icons are not made; run scripts/install-deps.sh")
endif()
set(_brevina_generated_files)
set(_brevina_icon_sizes)
if(RSVG_CONVERT)
  set(_brevina_icon_sizes 48 128 256)
endif()
foreach(size ${_brevina_icon_sizes})
  set(png ${_brevina_generated}/icons/${size}x${size}/${_brevina_app_id}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_brevina_generated}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${_brevina_packaging}/icons/${_brevina_app_id}.svg
    DEPENDS ${_brevina_packaging}/icons/${_brevina_app_id}.svg
    COMMENT "Rendering the ${size} px icon" VERBATIM)
  list(APPEND _brevina_generated_files ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Manual pages and the package's changelog, compressed as Debian wants them
# (gzip -9 without a timestamp, so the same sources give the same bytes).
function(brevina_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
foreach(page Brevina_LMS_App brevina-logs)
  configure_file(${_brevina_packaging}/man/${page}.1 ${_brevina_generated}/man/${page}.1 @ONLY)
  brevina_gzip(${_brevina_generated}/man/${page}.1 ${_brevina_generated}/man/${page}.1.gz)
  list(APPEND _brevina_generated_files ${_brevina_generated}/man/${page}.1.gz)
  install(FILES ${_brevina_generated}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
configure_file(${_brevina_packaging}/debian/changelog.in ${_brevina_generated}/doc/changelog.Debian @ONLY)
brevina_gzip(${_brevina_generated}/doc/changelog.Debian ${_brevina_generated}/doc/changelog.Debian.gz)
list(APPEND _brevina_generated_files ${_brevina_generated}/doc/changelog.Debian.gz)
install(FILES ${_brevina_generated}/doc/changelog.Debian.gz ${_brevina_packaging}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevina)
install(FILES ${_brevina_packaging}/debian/lintian-overrides RENAME brevina
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
add_custom_target(packaging_files ALL DEPENDS ${_brevina_generated_files})

# ---- The Debian package -----------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevina)
set(CPACK_PACKAGE_VENDOR Brevina)
set(CPACK_PACKAGE_VERSION ${BREVINA_APP_VERSION})
set(CPACK_PACKAGE_CONTACT "${BREVINA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BREVINA_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BREVINA_HOMEPAGE}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell for Brevina web courses")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Brevina shows the courses of a learning provider in a window of its own. It
downloads each course from the provider's mirrors, keeps it on the computer
and serves it to an embedded web view from a local HTTPS server, so lessons
start quickly and keep working when the network is slow.

The package also holds brevina-logs, which prints the application's
encrypted log files for support.")
# Library dependencies come from the binaries (dpkg-shlibdeps); these are
# loaded at run time and would be missed: TLS for libsoup through GIO's
# modules, and the GStreamer plugins that play course media (WebM with VP8 and
# Opus or Vorbis; H.264 and AAC and GL video output where recommended).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "glib-networking, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-libav, gstreamer1.0-gl")
include(CPack)
