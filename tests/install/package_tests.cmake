# The package checks and the installed end-to-end test share one Debian
# package: the fixture test install_package runs CPack once on the build that
# the tests run against (the install rules only copy what is built, so it needs
# no build of its own), and every test that needs the package requires it, so
# CTest orders them and runs it even when only those tests are selected.
set(BREVINA_TEST_PACKAGE_DIR ${CMAKE_BINARY_DIR}/tests/install/package)
add_test(NAME install_package
  COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DCONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake
          -DOUT=${BREVINA_TEST_PACKAGE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/make_package.cmake)
set_tests_properties(install_package PROPERTIES FIXTURES_SETUP brevina_package LABELS integration TIMEOUT 600)
set_tests_properties(install_package_checks_integration_test PROPERTIES FIXTURES_REQUIRED brevina_package)
set_tests_properties(install_installed_program_e2e_test PROPERTIES
  FIXTURES_REQUIRED brevina_package LABELS e2e RUN_SERIAL TRUE)
