# The web interface's own tests (Vitest): stores, dictionaries, host page,
# icon table. They need the web project's packages (`npm ci` in web/, done by
# scripts/setup); without npm the test is not registered. The host page's
# checks read the interface this build compiled in.
if(TAVRELO_NPM AND EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  # At the C++ tests' niceness (see TAVRELO_TEST_NICE): beside the
  # end-to-end chain it takes what the chain leaves.
  add_test(NAME web_vitest COMMAND ${TAVRELO_TEST_NICE} ${TAVRELO_NPM} test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
  # Its files run one after another on a small machine: started late, it
  # would be the run's last minutes (a fresh clone has no record of test
  # times, and CTest then starts tests in the order they are declared).
  set_tests_properties(web_vitest PROPERTIES LABELS web TIMEOUT 600 COST 150)
  if(TAVRELO_WEB_BUILDABLE)
    set_tests_properties(web_vitest PROPERTIES ENVIRONMENT "TAVRELO_WEB_OUT=${WEB_OUT}")
  endif()
  # The page's type check (TypeScript and svelte-check), and a probe with a
  # misspelt command that it must refuse.
  add_test(NAME web_typecheck COMMAND ${TAVRELO_TEST_NICE} ${CMAKE_SOURCE_DIR}/web/tools/typecheck_test.sh)
  set_tests_properties(web_typecheck PROPERTIES LABELS web TIMEOUT 600 COST 100)
  # The page's command types are those of the command table and the records
  # as built.
  add_test(NAME web_command_types
           COMMAND sh -c "export XDG_DATA_HOME=\"$(mktemp -d)\" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tavrelo-tests-have-no-session-bus; unset DISPLAY WAYLAND_DISPLAY; { \"$1\" --list-commands && \"$1\" --list-events && \"$1\" --describe-records; } | node \"$2\" --check \"$3\""
                   web_command_types $<TARGET_FILE:tavrelo_invoke> ${CMAKE_SOURCE_DIR}/web/tools/command_types.mjs
                   ${CMAKE_SOURCE_DIR}/web/src/lib/generated/commands.ts)
  set_tests_properties(web_command_types PROPERTIES LABELS web TIMEOUT 60)
endif()

# The interface in the real program through WebKitWebDriver, in a namespace
# with loopback only and, in three sets, with the network. Every file gets a
# display, a bus, a driver and a home of its own, and counts only the
# programs on its own display as its own, so two sets could run at once. They
# run one at a time, beside the rest of the suite: on 2 processors the suite
# is bound by the processor, and two chains of sets made the test phase
# longer, not shorter (370 s against 341-360 s), with the audio peers' tests
# starved the more. One at a time they are the run's longest chain, so their
# cost puts them first: a fresh clone has no record of test times and would
# otherwise start them in the order declared, last. A set that fails is a
# quarter of the chain to try again. A new file goes to the last set. The
# script answers 77 when a tool it needs is missing.
#
# Where processors are plenty the chain alone was the whole test phase (404 s
# of a 405-s phase on 15 processors, every other test done long before): the
# sets then go into one chain per five processors (TAVRELO_TEST_PROCESSORS,
# which scripts/build sets from nproc, so that a run under taskset counts
# the processors it has), dealt out longest first.
set(TAVRELO_TEST_PROCESSORS 2 CACHE STRING "Processors the suite runs on (scripts/build sets it)")
math(EXPR e2e_chains "${TAVRELO_TEST_PROCESSORS} / 5")
if(e2e_chains LESS 1)
  set(e2e_chains 1)
endif()
if(TAVRELO_WEB_BUILDABLE)
  add_test(NAME web_e2e_offline COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/run_web_e2e.sh ${CMAKE_BINARY_DIR} --offline)
  # The offline run is the shortest set: it goes to the last chain, which
  # the online sets reach last.
  math(EXPR chain "${e2e_chains} - 1")
  set_tests_properties(web_e2e_offline PROPERTIES LABELS "web;e2e" TIMEOUT 600 SKIP_RETURN_CODE 77
                                                   COST 200 RESOURCE_LOCK web_e2e_${chain})
  set(e2e_sets
      "tag_dialogs,settings_pages,player_frame,storage_backup,cover_search"
      "search_profiles,other_pages,library_pages,track_menus,online_scrobbling,radio_podcasts")
  file(GLOB e2e_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.e2e.mjs)
  string(REPLACE "," ";" listed "${e2e_sets}")
  set(rest)
  foreach(file ${e2e_files})
    get_filename_component(name ${file} NAME)
    string(REGEX REPLACE "\\.e2e\\.mjs$" "" name ${name})
    # The offline run's files (see run_web_e2e.sh) run there only.
    file(STRINGS ${file} first LIMIT_COUNT 1)
    if(NOT name IN_LIST listed AND NOT first STREQUAL "// e2e: offline")
      list(APPEND rest ${name})
    endif()
  endforeach()
  list(JOIN rest "," rest)
  list(APPEND e2e_sets "${rest}")
  set(index 0)
  foreach(set ${e2e_sets})
    math(EXPR index "${index} + 1")
    add_test(NAME web_e2e_online_${index}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/run_web_e2e.sh ${CMAKE_BINARY_DIR} --only ${set})
    # Room for a heavily loaded machine.
    math(EXPR chain "(${index} - 1) % ${e2e_chains}")
    set_tests_properties(web_e2e_online_${index} PROPERTIES LABELS "web;e2e" TIMEOUT 900 SKIP_RETURN_CODE 77
                                                              COST 200 RESOURCE_LOCK web_e2e_${chain})
  endforeach()
endif()
