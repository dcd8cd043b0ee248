# --- libraries opened on first use ------------------------------------------
# Every shared library mapped at start costs the loader's relocations and the
# kernel's page-table work, and a start that touches a library should be the
# only one that pays for it: the test driver, every test process and the
# program before its window opens load only SQLite and the C++ runtime's
# unwinder (Boost.JSON, Boost.URL, spdlog, fmt and, in the programs, the C++
# runtime itself are linked in). Nothing in the program's source knows about
# this: the build takes the libraries off the link and puts generated stubs
# in their place (src/helper/lazy/lazy_library.hpp, cmake/lazy_stubs.cpp).
#
# - Libraries whose users call only functions (FFmpeg, libvips; WebKitGTK
#   with its JavaScriptCore and libsoup, which bring GStreamer and some sixty
#   more; GTK, GDK and GdkPixbuf with X11, Wayland, Cairo and Pango behind
#   them; GLib and GObject; GIO, libsecret, libnotify and sdbus-c++ with
#   systemd's library; the tray indicator; libcurl with its TLS, Kerberos
#   and LDAP libraries; ICU, RE2, pugixml, oneTBB, libcrypto, soxr, ALSA and
#   Brotli): one stub per exported function, and a copy of their constant
#   tables. C++ libraries qualify as long as the program refers to none of
#   their vtables, type information or writable data (a use of one fails to
#   link). A library opened later that links GLib itself gets the copy the
#   stubs opened, or opens the one they will find.
# - TagLib is C++: code that uses it refers to its type information
#   (dynamic_cast, catch, derived classes) and vtables, which are data and
#   cannot be stubbed. Every source of the program that includes a TagLib
#   header is therefore compiled into libtavrelo_taglib.so, a module of ours
#   beside the executables, and that module is what gets stubs; the program
#   links in and exports what the module needs from it.
# Included at the end of CMakeLists.txt, once every target exists.

set(TAVRELO_LAZY_DIR ${CMAKE_BINARY_DIR}/generated/lazy)
file(MAKE_DIRECTORY ${TAVRELO_LAZY_DIR})
add_executable(lazy_stubs ${CMAKE_SOURCE_DIR}/cmake/lazy_stubs.cpp)

# tavrelo_lazy_stubs(ID LIBRARY OUT_VAR [ARGS...]): generates the stubs of the
# shared library LIBRARY (a file or a target of ours) into a source file named
# in OUT_VAR.
function(tavrelo_lazy_stubs id library out_var)
  set(out ${TAVRELO_LAZY_DIR}/lazy_${id}.cpp)
  set(file ${library})
  if(TARGET ${library})
    set(file $<TARGET_FILE:${library}>)
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND lazy_stubs library ${id} ${file} ${out} ${ARGN}
    DEPENDS lazy_stubs ${library}
    COMMENT "Stubs of ${id}"
    VERBATIM)
  set_source_files_properties(${out} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# The libraries found through pkg-config: off the link of every user of the
# imported targets, their stubs into the bottom library, tavrelo_platform,
# which every link line ends with. ICU's data library is a
# single 30 MB table that only ICU itself reads: it stays on the link, which
# drops it as unneeded.
# The Sanitize build's vptr check refers to the type information of the
# polymorphic classes it meets, which stubs cannot stand in for: of the C++
# libraries, the program's code meets ICU's (UnicodeString, Transliterator),
# which stays linked there.
set(TAVRELO_LAZY_KEPT_CXX "^$")
if(CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  set(TAVRELO_LAZY_KEPT_CXX "/lib(icuuc|icui18n)\\.so$")
endif()
set(TAVRELO_LAZY_LIBRARIES)
foreach(package FFMPEG VIPS WEBKIT GTK3 APPINDICATOR CURL GIO LIBSECRET LIBNOTIFY SDBUSCPP ICU RE2 PUGIXML
                SOXR ALSA BROTLIDEC)
  get_target_property(libs PkgConfig::${package} INTERFACE_LINK_LIBRARIES)
  set(keep)
  set(TAVRELO_LAZY_${package})
  foreach(lib ${libs})
    if(lib MATCHES "/lib(avformat|avcodec|avutil|swresample|vips|webkit2gtk-4\\.1|javascriptcoregtk-4\\.1|soup-3\\.0|gtk-3|gdk-3|gdk_pixbuf-2\\.0|cairo|gio-2\\.0|gobject-2\\.0|glib-2\\.0|secret-1|notify|sdbus-c\\+\\+|ayatana-appindicator3|curl|icuuc|icui18n|re2|pugixml|soxr|asound|brotlidec)\\.so$" AND NOT lib MATCHES "${TAVRELO_LAZY_KEPT_CXX}")
      list(APPEND TAVRELO_LAZY_LIBRARIES ${lib})
      list(APPEND TAVRELO_LAZY_${package} ${lib})
    else()
      list(APPEND keep ${lib})
    endif()
  endforeach()
  set_property(TARGET PkgConfig::${package} PROPERTY INTERFACE_LINK_LIBRARIES "${keep}")
endforeach()
list(REMOVE_DUPLICATES TAVRELO_LAZY_LIBRARIES)
foreach(lib ${TAVRELO_LAZY_LIBRARIES})
  get_filename_component(name ${lib} NAME)
  string(REGEX REPLACE "^lib(.*)\\.so$" "\\1" name ${name})
  string(MAKE_C_IDENTIFIER ${name} name)
  tavrelo_lazy_stubs(${name} ${lib} stubs)
  target_sources(tavrelo_platform PRIVATE ${stubs})
endforeach()
# ALSA opens its plugins itself, and they find its functions through their
# own link to it: the tests' device, like any installed plugin, names the
# real library.
if(TARGET alsa_test_device)
  target_link_libraries(alsa_test_device PRIVATE ${TAVRELO_LAZY_ALSA})
endif()
# libcrypto and oneTBB come as CMake targets, which other targets (libssl,
# the tests) also name: they stay on the link, and since the stubs in
# tavrelo_platform come first there, the linker binds the program's calls to
# them and drops the real libraries as unneeded.
tavrelo_lazy_stubs(crypto ${OPENSSL_CRYPTO_LIBRARY} stubs)
target_sources(tavrelo_platform PRIVATE ${stubs})
tavrelo_lazy_stubs(tbb TBB::tbb stubs)
target_sources(tavrelo_platform PRIVATE ${stubs})

# TagLib: the sources that include one of its headers move into the module.
get_target_property(TAVRELO_TAGLIB_LIBRARIES PkgConfig::TAGLIB INTERFACE_LINK_LIBRARIES)
set_property(TARGET PkgConfig::TAGLIB PROPERTY INTERFACE_LINK_LIBRARIES "")
get_target_property(taglib_include_dirs PkgConfig::TAGLIB INTERFACE_INCLUDE_DIRECTORIES)
set(taglib_headers)
foreach(dir ${taglib_include_dirs})
  file(GLOB headers RELATIVE ${dir} ${dir}/*.h ${dir}/taglib/*.h)
  list(APPEND taglib_headers ${headers})
endforeach()
list(TRANSFORM taglib_headers REPLACE "^taglib/" "")
list(REMOVE_DUPLICATES taglib_headers)
list(TRANSFORM taglib_headers REPLACE "\\." "\\\\.")
list(JOIN taglib_headers "|" taglib_header_regex)
# Every library of the program is searched, should its code be split into several.
get_property(all_targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
set(taglib_sources)
foreach(target ${all_targets})
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
    continue()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(moved)
  foreach(src ${sources})
    if(src MATCHES "^/.*\\.cpp$" AND EXISTS ${src})
      file(STRINGS ${src} taglib_includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](taglib/)?(${taglib_header_regex})[>\"]")
      if(taglib_includes)
        list(APPEND moved ${src})
      endif()
    endif()
  endforeach()
  if(moved)
    list(REMOVE_ITEM sources ${moved})
    set_property(TARGET ${target} PROPERTY SOURCES ${sources})
    list(APPEND taglib_sources ${moved})
  endif()
endforeach()

if(taglib_sources)
  add_library(tavrelo_taglib SHARED ${taglib_sources})
  tavrelo_unity(tavrelo_taglib)
  set_target_properties(tavrelo_taglib PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # The program's headers and the shared libraries it links (already loaded
  # when the module opens), then TagLib itself; the real FFmpeg and libvips,
  # should the module call them (the program's stubs are not visible to it).
  set(core_links)
  foreach(layer ${TAVRELO_LAYERS})
    get_target_property(layer_links tavrelo_${layer} LINK_LIBRARIES)
    list(APPEND core_links ${layer_links})
  endforeach()
  list(REMOVE_DUPLICATES core_links)
  set(module_links)
  foreach(lib ${core_links})
    if(TARGET ${lib})
      get_target_property(imported ${lib} IMPORTED)
      if(imported)
        list(APPEND module_links ${lib})
      endif()
    endif()
  endforeach()
  target_include_directories(tavrelo_taglib PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated/include)
  target_link_libraries(tavrelo_taglib PRIVATE ${module_links} ${TAVRELO_LAZY_LIBRARIES} ${TAVRELO_TAGLIB_LIBRARIES} PkgConfig::TAGLIB)

  set(module_stubs ${TAVRELO_LAZY_DIR}/lazy_tavrelo_taglib.cpp)
  set(module_exports ${TAVRELO_LAZY_DIR}/lazy_tavrelo_taglib.list)
  add_custom_command(
    OUTPUT ${module_stubs} ${module_exports}
    COMMAND lazy_stubs module tavrelo_taglib $<TARGET_FILE:tavrelo_taglib> ${module_stubs} ${module_exports}
            --load "$ORIGIN/$<TARGET_FILE_NAME:tavrelo_taglib>"
    DEPENDS lazy_stubs tavrelo_taglib
    COMMENT "Stubs of the TagLib module"
    VERBATIM)
  set_source_files_properties(${module_stubs} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  # The TagLib facade is the helper layer's (helper/taglib): the stubs that
  # open the module are part of it.
  target_sources(tavrelo_helper PRIVATE ${module_stubs})
  target_link_options(tavrelo_helper INTERFACE "LINKER:--dynamic-list=${module_exports}")
  # Tests may still use TagLib directly, to write or check tags, and
  # benchmarks to time it as their reference.
  foreach(target ${all_targets})
    if(target MATCHES "^tests_" OR target MATCHES "_bench$")
      target_link_libraries(${target} PRIVATE ${TAVRELO_TAGLIB_LIBRARIES})
    endif()
  endforeach()
endif()

# The stubs' own tests call a small library of theirs: as built, as an older
# version that lacks a function, and under a name that is not installed.
if(TARGET tests_helper)
  set(lazy_test_dir ${CMAKE_BINARY_DIR}/tests/lazy)
  add_library(lazy_test_library SHARED ${CMAKE_SOURCE_DIR}/tests/support/lazy_test_library.c)
  add_library(lazy_test_library_older SHARED ${CMAKE_SOURCE_DIR}/tests/support/lazy_test_library.c)
  target_compile_definitions(lazy_test_library_older PRIVATE LAZY_TEST_OLDER)
  set_target_properties(lazy_test_library lazy_test_library_older PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${lazy_test_dir})
  tavrelo_lazy_stubs(lazy_test lazy_test_library current --load "$ORIGIN/tests/lazy/liblazy_test_library.so")
  tavrelo_lazy_stubs(lazy_test_older lazy_test_library older --prefix older_
                     --load "$ORIGIN/tests/lazy/liblazy_test_library_older.so")
  tavrelo_lazy_stubs(lazy_test_absent lazy_test_library absent --prefix absent_ --load liblazy_test_absent.so.0)
  add_library(lazy_test_stubs STATIC ${current} ${older} ${absent})
  target_include_directories(lazy_test_stubs PRIVATE ${CMAKE_SOURCE_DIR}/src)
  add_dependencies(lazy_test_stubs lazy_test_library_older)
  target_link_libraries(tests_helper PRIVATE lazy_test_stubs)
endif()

# The libraries the stubs open, one path a line: a package of the program
# must depend on them although no DT_NEEDED entry names them
# (scripts/package reads the list).
set(opened ${TAVRELO_LAZY_LIBRARIES} ${OPENSSL_CRYPTO_LIBRARY} "$<TARGET_FILE:TBB::tbb>")
list(JOIN opened "\n" opened)
file(GENERATE OUTPUT ${TAVRELO_LAZY_DIR}/opened_libraries.txt CONTENT "${opened}\n")
