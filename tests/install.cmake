# The install of this build used from a temporary prefix: a find_package
# consumer and a pkg-config consumer (C and C++), and the R and Python
# packages when the tree has them (scripts/install_test.sh).  Not in the
# sanitizer build: programs built without the sanitizer cannot load an
# instrumented library.
if(NOT TESSVAR_SANITIZE)
  find_program(TESSVAR_BASH bash)
  find_program(TESSVAR_PKG_CONFIG pkg-config)
  if(TESSVAR_BASH AND TESSVAR_PKG_CONFIG)
    add_test(NAME install_consumers
             COMMAND ${TESSVAR_BASH} ${PROJECT_SOURCE_DIR}/scripts/install_test.sh
                     ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/install-test)
  else()
    add_test(NAME install_consumers COMMAND sh -c "echo 'bash or pkg-config not found'; exit 77")
  endif()
  set_tests_properties(install_consumers PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
