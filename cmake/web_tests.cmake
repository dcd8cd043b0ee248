# The web interface's own tests (Vitest): stores, dictionaries, host page,
# icon table. They need the web project's packages (`npm ci` in web/, done by
# scripts/setup); without npm the test is not registered.
find_program(TAVRELO_NPM npm)
if(TAVRELO_NPM AND EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  add_test(NAME web_vitest COMMAND ${TAVRELO_NPM} test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
  set_tests_properties(web_vitest PROPERTIES LABELS web TIMEOUT 600)
endif()
