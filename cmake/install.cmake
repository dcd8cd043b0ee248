# --- installing the program as a desktop program -----------------------------
# `cmake --install <build> --prefix <prefix>` (scripts/package does it into a
# Debian package's tree) lays the program out as the desktop finds it:
#
#   lib/tavrelo/tavrelo                 the program, beside the TagLib module
#   lib/tavrelo/libtavrelo_taglib.so    that it opens from its own folder
#   bin/tavrelo                         a link to the program, what Exec= runs
#   share/applications/<id>.desktop     the launcher, its actions
#   share/metainfo/<id>.metainfo.xml    what software centres list
#   share/icons/hicolor/*/apps/<id>.*   the icon, 48, 128 and 256 pixels and scalable
#
# The program finds its module through its own path (/proc/self/exe, which the
# link resolves), so the private folder needs no run path. The installed
# launcher is the link: the autostart entry names it (shell/plugins/autostart).
# Included at the end of CMakeLists.txt, once the TagLib module exists.

set(TAVRELO_APP_ID io.tavrelo.desktop-player)
set(TAVRELO_INSTALL_PRIVATE_DIR lib/tavrelo)
set(TAVRELO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)

# The icon's sizes, drawn from the vector artwork (icons/icon.svg, the same
# drawing as icons/icon.png, which a test holds them to) by libvips' tool.
find_program(TAVRELO_VIPS_PROGRAM vips)
if(NOT TAVRELO_VIPS_PROGRAM)
  tavrelo_missing("the vips program (the icon's sizes)" libvips-tools)
endif()
set(TAVRELO_ICON_SVG ${CMAKE_SOURCE_DIR}/icons/icon.svg)
set(TAVRELO_DESKTOP_DIR ${CMAKE_BINARY_DIR}/desktop)
set(TAVRELO_ICON_SIZES 48 128 256)
set(icon_outputs)
foreach(size ${TAVRELO_ICON_SIZES})
  set(png ${TAVRELO_DESKTOP_DIR}/icons/${size}x${size}/${TAVRELO_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVRELO_DESKTOP_DIR}/icons/${size}x${size}
    COMMAND ${TAVRELO_VIPS_PROGRAM} thumbnail ${TAVRELO_ICON_SVG} ${png}[strip] ${size} --height ${size}
    DEPENDS ${TAVRELO_ICON_SVG}
    COMMENT "Drawing the ${size}-pixel icon"
    VERBATIM)
  list(APPEND icon_outputs ${png})
endforeach()

# The release date of the version above, for the AppStream release and the
# package's change log.
set(TAVRELO_RELEASE_DATE 2026-12-29)
configure_file(${TAVRELO_PACKAGING_DIR}/${TAVRELO_APP_ID}.metainfo.xml.in
               ${TAVRELO_DESKTOP_DIR}/${TAVRELO_APP_ID}.metainfo.xml @ONLY)

add_custom_target(desktop_files DEPENDS ${icon_outputs})
# Built with the program, so that an install never misses them; after the
# first build they cost nothing.
add_dependencies(tavrelo desktop_files)

install(TARGETS tavrelo RUNTIME DESTINATION ${TAVRELO_INSTALL_PRIVATE_DIR})
if(TARGET tavrelo_taglib)
  install(TARGETS tavrelo_taglib LIBRARY DESTINATION ${TAVRELO_INSTALL_PRIVATE_DIR})
endif()
install(CODE [=[
  set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(MAKE_DIRECTORY "${bin}")
  file(REMOVE "${bin}/tavrelo")
  file(CREATE_LINK ../lib/tavrelo/tavrelo "${bin}/tavrelo" SYMBOLIC)
  message(STATUS "Installing: ${bin}/tavrelo -> ../lib/tavrelo/tavrelo")
]=])
install(FILES ${TAVRELO_PACKAGING_DIR}/${TAVRELO_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${TAVRELO_DESKTOP_DIR}/${TAVRELO_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size ${TAVRELO_ICON_SIZES})
  install(FILES ${TAVRELO_DESKTOP_DIR}/icons/${size}x${size}/${TAVRELO_APP_ID}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${TAVRELO_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps RENAME ${TAVRELO_APP_ID}.svg)
install(FILES ${TAVRELO_PACKAGING_DIR}/tavrelo.1 DESTINATION share/man/man1)

# The installed tree, checked by the desktop's validators and started from
# its entry on a display of its own (a few seconds); the package itself
# takes about a minute, lintian included, and is left to a build that asks.
add_test(NAME installed_tree COMMAND ${CMAKE_SOURCE_DIR}/tests/install/installed_tree.sh ${CMAKE_BINARY_DIR})
set_tests_properties(installed_tree PROPERTIES LABELS install TIMEOUT 180 SKIP_RETURN_CODE 77)
option(TAVRELO_PACKAGE_TEST "Register the test that builds and checks the Debian package" OFF)
if(TAVRELO_PACKAGE_TEST)
  add_test(NAME debian_package COMMAND ${CMAKE_SOURCE_DIR}/tests/install/debian_package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(debian_package PROPERTIES LABELS install TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
