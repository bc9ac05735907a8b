# The C++ interface, command-line tool and example program tests: the GoogleTest programs
# test_cxx_* also need the interface library (and the tool's CSV and output
# pieces), and the tool is run end to end on small CSV files, one CTest test
# per case of tests/cli/cli_cases.py.
if(TARGET tessvar_cxx)
  foreach(t test_cxx_interface test_cxx_messages test_cxx_statistics test_cxx_lowrank
            test_cxx_sound_results test_cxx_concurrency test_cxx_memory test_cxx_saved test_cxx_columns
            test_cxx_posterior test_weights test_criterion_reml test_cxx_knots)
    if(TARGET ${t})
      target_link_libraries(${t} PRIVATE tessvar_cxx)
      target_compile_definitions(${t} PRIVATE TESSVAR_MESSAGES_TSV="${PROJECT_SOURCE_DIR}/share/messages.tsv")
    endif()
  endforeach()
endif()
if(TARGET tessvar_cli_support AND TARGET test_cxx_csv)
  target_link_libraries(test_cxx_csv PRIVATE tessvar_cli_support)
endif()

# Debian's Python (the tests' scripts need nothing beyond it); the binding
# tests set the same cache entry.
set(TESSVAR_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with numpy for the binding tests")

if(TARGET tessvar_cli)
  # One CTest test per case_NAME function of tests/cli/cli_cases.py, found
  # there at configure time (a new case re-runs the configuration).
  set(_cli_script ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_cases.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_cli_script})
  file(STRINGS ${_cli_script} _cli_defs REGEX "^def case_[a-z0-9_]+\\(")
  set(_cli_cases)
  foreach(_line ${_cli_defs})
    string(REGEX REPLACE "^def case_([a-z0-9_]+)\\(.*" "\\1" _case "${_line}")
    list(APPEND _cli_cases ${_case})
  endforeach()
  foreach(c ${_cli_cases})
    add_test(NAME cli_${c}
             COMMAND ${TESSVAR_PYTHON} ${_cli_script}
                     $<TARGET_FILE:tessvar_cli> ${CMAKE_CURRENT_BINARY_DIR}/cli-work ${c})
    # Under the sanitizers, fontconfig's caches held at exit (PNG text)
    # are not the tool's leaks.
    set_tests_properties(cli_${c} PROPERTIES TIMEOUT 120
                         ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/cli/lsan.supp:print_suppressions=0")
  endforeach()
endif()

# REML against mgcv's on R's data sets (skipped without Rscript or mgcv).
if(TARGET tessvar_cli)
  add_test(NAME cli_criterion_mgcv
           COMMAND ${TESSVAR_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cli/criterion_mgcv.py
                   $<TARGET_FILE:tessvar_cli> ${CMAKE_CURRENT_BINARY_DIR}/criterion-mgcv-work)
  set_tests_properties(cli_criterion_mgcv PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/cli/lsan.supp:print_suppressions=0")
  # Weighted GCV against mgcv and smooth.spline, standard errors at new points
  # against predict.gam (skipped without Rscript or mgcv).
  add_test(NAME cli_peers_mgcv
           COMMAND ${TESSVAR_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cli/peers_mgcv.py
                   $<TARGET_FILE:tessvar_cli> ${CMAKE_CURRENT_BINARY_DIR}/peers-mgcv-work)
  set_tests_properties(cli_peers_mgcv PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/cli/lsan.supp:print_suppressions=0")
endif()

# The C example programs run to completion: each sizes its work arrays by the
# routines' workspace query and exits non-zero on any status code.
foreach(e predict_spline thin_plate_fit periodic_fit)
  if(TARGET ${e})
    add_test(NAME example_${e} COMMAND ${e})
    set_tests_properties(example_${e} PROPERTIES TIMEOUT 120)
  endif()
endforeach()
