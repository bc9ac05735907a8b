# TESSVAR_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any finding aborts the process, so a test that
# triggers one fails.
option(TESSVAR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TESSVAR_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "TESSVAR_SANITIZE needs GCC or Clang")
  endif()
  set(_tessvar_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_tessvar_san})
  add_link_options(${_tessvar_san})
  # Range assertions of the matrix views are compiled in as traps.
  add_compile_definitions(TESSVAR_CHECK_RANGE)
endif()
