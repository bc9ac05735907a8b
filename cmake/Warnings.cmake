# The warnings every target of the project's own code is built with, and
# -Werror on them with TESSVAR_WERROR: one rule, applied by
# tessvar_warnings(target) to the library, the C++ interface and the tool.
function(tessvar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(TESSVAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
