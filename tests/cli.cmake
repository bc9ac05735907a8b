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

if(TARGET tessvar_cli)
  set(_cli_cases fit fit_1d predict csv_forms covariate demo defaults minimal_path
      bad_missing_file bad_unknown_column bad_non_numeric bad_empty_cell bad_header_mismatch
      bad_too_few_points bad_covariate_differs bad_usage bad_fit_and_output
      bad_nul_byte bad_order bad_directory bad_grid_limit bad_wide_range
      response_column version_usage output_as_read missing_values plot_dir surface_picture band_1d
      lowrank bad_lowrank out_in_place stdout_errors outputs_all_or_nothing signal_cleanup
      lowrank_input_changed svg_utf8 wide_header bad_sizes_and_points
      png_picture picture_labels delimiter summary_json predict_by_name predict_se weights_method
      reml_picture threads lowrank_streamed knot_rule bad_knot_rule bounded_plot)
  foreach(c ${_cli_cases})
    add_test(NAME cli_${c}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_cases.py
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
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/criterion_mgcv.py
                   $<TARGET_FILE:tessvar_cli> ${CMAKE_CURRENT_BINARY_DIR}/criterion-mgcv-work)
  set_tests_properties(cli_criterion_mgcv PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/cli/lsan.supp:print_suppressions=0")
  # Weighted GCV against mgcv and smooth.spline, standard errors at new points
  # against predict.gam (skipped without Rscript or mgcv).
  add_test(NAME cli_peers_mgcv
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/peers_mgcv.py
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
