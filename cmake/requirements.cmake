# Finding the build's libraries, each with the Debian package that brings it:
# a library that is missing stops the configure step with the package to
# install, not with pkg-config's module name alone.

function(tavrelo_missing what package)
  message(FATAL_ERROR "${what} was not found: install the Debian package '${package}' "
                      "(scripts/setup installs every package the build needs)")
endfunction()

# tavrelo_pkg(PREFIX debian-package module...): pkg-config modules as the
# imported target PkgConfig::PREFIX.
#
# GModule's flags ask every executable to export all of its symbols, for
# g_module_symbol() lookups in the program itself (GtkBuilder's signal
# handlers), which nothing here does. They are dropped: the program's
# dynamic symbol table keeps only what the TagLib module needs from it, and
# the C++ runtime linked into the programs (see CMakeLists.txt) stays their
# own instead of being offered to the shared one a library brings.
macro(tavrelo_pkg prefix package)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${ARGN})
  if(NOT ${prefix}_FOUND)
    tavrelo_missing("pkg-config module(s) ${ARGN}" ${package})
  endif()
  get_target_property(_tavrelo_link_options PkgConfig::${prefix} INTERFACE_LINK_OPTIONS)
  if(_tavrelo_link_options)
    list(REMOVE_ITEM _tavrelo_link_options "-Wl,--export-dynamic" "-rdynamic")
    set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_OPTIONS "${_tavrelo_link_options}")
  endif()
endmacro()

# tavrelo_find(Name debian-package find_package-arguments...)
macro(tavrelo_find name package)
  find_package(${name} ${ARGN} QUIET)
  if(NOT ${name}_FOUND)
    tavrelo_missing("${name}" ${package})
  endif()
endmacro()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 12)
  message(FATAL_ERROR "GCC ${CMAKE_CXX_COMPILER_VERSION} is too old for this C++20 code: "
                      "install the Debian package 'build-essential' of Debian 12 (GCC 12)")
endif()
