# The web interface's own tests (Vitest): stores, dictionaries, host page,
# icon table. They need the web project's packages (`npm ci` in web/, done by
# scripts/setup); without npm the test is not registered. The host page's
# checks read the interface this build compiled in.
if(TAVRELO_NPM AND EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  add_test(NAME web_vitest COMMAND ${TAVRELO_NPM} test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
  # Its files run one after another on a small machine: started late, it
  # would be the run's last minutes (a fresh clone has no record of test
  # times, and CTest then starts tests in the order they are declared).
  set_tests_properties(web_vitest PROPERTIES LABELS web TIMEOUT 600 COST 150)
  if(TAVRELO_WEB_BUILDABLE)
    set_tests_properties(web_vitest PROPERTIES ENVIRONMENT "TAVRELO_WEB_OUT=${WEB_OUT}")
  endif()
endif()

# The interface's end-to-end sets are declared in tests/e2e/, a CTest folder
# of their own, so that scripts/test can run them while the tests are still
# being built (see there).
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_BINARY_DIR}/web_e2e)
