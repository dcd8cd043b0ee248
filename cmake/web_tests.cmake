# The web interface's own tests (Vitest): stores, dictionaries, host page,
# icon table. They need the web project's packages (`npm ci` in web/, done by
# scripts/setup); without npm the test is not registered. The host page's
# checks read the interface this build compiled in.
if(TAVRELO_NPM AND EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  add_test(NAME web_vitest COMMAND ${TAVRELO_NPM} test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
  set_tests_properties(web_vitest PROPERTIES LABELS web TIMEOUT 600)
  if(TAVRELO_WEB_BUILDABLE)
    set_tests_properties(web_vitest PROPERTIES ENVIRONMENT "TAVRELO_WEB_OUT=${WEB_OUT}")
  endif()
endif()

# The interface in the real program through WebKitWebDriver, once with the
# network and once in a namespace with loopback only. The script answers 77
# when a tool it needs is missing.
if(TAVRELO_WEB_BUILDABLE)
  foreach(variant IN ITEMS online offline)
    set(extra)
    if(variant STREQUAL "offline")
      set(extra --offline)
    endif()
    add_test(NAME web_e2e_${variant}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/run_web_e2e.sh ${CMAKE_BINARY_DIR} ${extra})
    set_tests_properties(web_e2e_${variant} PROPERTIES LABELS "web;e2e" TIMEOUT 300 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
  endforeach()
  # The online run takes every e2e file, the tag workshop, the dialogs and the
  # updater's install and restart included (7 to 14 minutes on a busy
  # machine): room for a heavily loaded one.
  set_tests_properties(web_e2e_online PROPERTIES TIMEOUT 1200)
endif()
