# Debian packages of this build through CPack's DEB generator (make package,
# scripts/build-packages.sh; docs/packaging.md). CPack rather than a debian/
# tree: the two Qt builds, each in a build directory of its own, are the
# packages' input as they stand, and CPack needs none of dpkg-buildpackage's
# tooling (debhelper, a source package) to turn their install components into
# packages; dpkg-shlibdeps computes the dependencies all the same.
#
# One package per install component, named from the SONAMEs as Debian's
# library packaging names them:
#   plinth      libplinth0               libplinth.so.0 (made by the Qt 5 build)
#   common_dev  liblumapane-common-dev   the shared headers, libplinth.so
#   runtime     liblumapane0             liblumapane.so.0
#               liblumapane-qt6-0        liblumapane-qt6.so.0 (the name ends
#                                        in a digit, so a hyphen before the 0)
#   dev         liblumapane-dev          liblumapane.so, CMake package, .pc
#               liblumapane-qt6-dev      the same for Qt 6
# The two dev packages share no file, so both install side by side; both
# depend on liblumapane-common-dev for what is common to them.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "LUMAPANE_DEB_PACKAGES needs -DCMAKE_INSTALL_PREFIX=/usr "
    "(GNUInstallDirs then gives Debian's multiarch libdir)")
endif()

if(LUMAPANE_QT_MAJOR STREQUAL "5")
  set(_deb_runtime liblumapane0)
  set(_deb_dev liblumapane-dev)
  set(_deb_qt_dev "qtbase5-dev, libqt5opengl5-dev")
  # libplinth0 and the common headers come from the Qt 5 build alone.
  set(CPACK_COMPONENTS_ALL plinth common_dev runtime dev)
else()
  set(_deb_runtime liblumapane-qt6-0)
  set(_deb_dev liblumapane-qt6-dev)
  set(_deb_qt_dev "qt6-base-dev, libqt6opengl6-dev")
  set(CPACK_COMPONENTS_ALL runtime dev)
endif()
set(_deb_version ${PROJECT_VERSION})

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME lumapane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "lumapane developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "lumapane developers <lumapane@example.org>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lumapane.example.org/")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on shared libraries from dpkg-shlibdeps; the shlibs file of
# each library package lets the packages linking it depend on it in turn
# (scripts/build-packages.sh hands libplinth0's to both builds' runs).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian ships libraries stripped, their debugging symbols in -dbgsym
# packages (.ddeb) beside them.
set(CPACK_DEBIAN_PLINTH_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
# The library packages tell dpkg to run ldconfig through its trigger, as
# policy asks. (CPack 3.25 also writes a postinst and a postrm that call
# ldconfig, and has no switch to leave them out: docs/packaging.md.)
set(CPACK_DEBIAN_PLINTH_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)

set(CPACK_DEBIAN_PLINTH_PACKAGE_NAME libplinth0)
set(CPACK_DEBIAN_PLINTH_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PLINTH_DESCRIPTION "base library of the lumapane video widget
plinth is the small base library under lumapane, a video output widget for
Qt applications: logger, recursive mutex, condition, timer and task loop.
It has no Qt in it, and serves the Qt 5 and the Qt 6 build alike.")

set(CPACK_DEBIAN_COMMON_DEV_PACKAGE_NAME liblumapane-common-dev)
set(CPACK_DEBIAN_COMMON_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_COMMON_DEV_PACKAGE_DEPENDS "libplinth0 (= ${_deb_version})")
set(CPACK_DEBIAN_COMMON_DEV_DESCRIPTION "lumapane video widget - headers common to Qt 5 and Qt 6
lumapane is the video output component of a desktop media player: an OpenGL
widget, CRenderWidget, that shows RGB24 video frames timed against a
playback clock.
.
This package holds the headers of the widget and of its host interfaces,
which the Qt 5 and the Qt 6 build share, and libplinth's development link.
Install liblumapane-dev (Qt 5) or liblumapane-qt6-dev (Qt 6) to build
against the library.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "video output widget for Qt ${LUMAPANE_QT_MAJOR} media players
lumapane is the video output component of a desktop media player: an OpenGL
widget, CRenderWidget, that shows RGB24 video frames uploaded straight from
the decoder's memory, fitted by aspect-ratio mode and pixel aspect ratio,
and timed on a thread of its own against a playback clock.
.
This package holds the shared library built for Qt ${LUMAPANE_QT_MAJOR}.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${_deb_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# What a consumer's find_package or pkg-config needs: the library, the
# common headers, and the Qt modules the headers and the CMake package use
# (Qt's -dev packages bring the GL headers).
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "${_deb_runtime} (= ${_deb_version}), liblumapane-common-dev (= ${_deb_version}), ${_deb_qt_dev}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "video output widget for Qt ${LUMAPANE_QT_MAJOR} media players - development files
lumapane is the video output component of a desktop media player: an OpenGL
widget, CRenderWidget, that shows RGB24 video frames timed against a
playback clock.
.
This package holds the development files of the Qt ${LUMAPANE_QT_MAJOR} build: the
library's link, its CMake package (${LUMAPANE_PACKAGE}) and its pkg-config
file (${LUMAPANE_PACKAGE}). It installs beside the other Qt's package.")

# Every package carries its copyright file and, being native (the version
# has no Debian revision), the changelog as changelog.gz, compressed as
# Debian's policy asks (gzip -9n: no name, no time stamp). The changelog's
# entry is dated as the release is in CHANGELOG.md.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md _deb_release
  REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9]+-[0-9]+-[0-9]+")
if(NOT _deb_release MATCHES "([0-9]+-[0-9]+-[0-9]+)")
  message(FATAL_ERROR "CHANGELOG.md has no dated entry for ${PROJECT_VERSION}")
endif()
execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_1} 12:00:00"
  OUTPUT_VARIABLE LUMAPANE_DEB_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(_deb_doc ${CMAKE_BINARY_DIR}/deb)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${_deb_doc}/changelog @ONLY)
find_program(LUMAPANE_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${_deb_doc}/changelog.gz
  COMMAND ${LUMAPANE_GZIP} -9nf -k ${_deb_doc}/changelog
  DEPENDS ${_deb_doc}/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(lumapane_deb_changelog ALL DEPENDS ${_deb_doc}/changelog.gz)

foreach(_component plinth common_dev runtime dev)
  string(TOUPPER ${_component} _upper)
  set(_name ${CPACK_DEBIAN_${_upper}_PACKAGE_NAME})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${_deb_doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_name} COMPONENT ${_component})
endforeach()

include(CPack)
