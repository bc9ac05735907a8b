// The BLAS and LAPACK libraries loaded into a benchmark's process, printed
// by their real paths: a timing names the BLAS it was measured with.
#ifndef TESSVAR_BENCH_LOADED_BLAS_H
#define TESSVAR_BENCH_LOADED_BLAS_H

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <link.h>
#include <string>

inline int print_blas_library(dl_phdr_info* info, size_t, void*) {
  const std::string name = info->dlpi_name ? info->dlpi_name : "";
  if (name.find("blas") != std::string::npos || name.find("lapack") != std::string::npos) {
    char buf[PATH_MAX];
    const char* real = realpath(name.c_str(), buf);
    std::printf("  loaded: %s%s%s\n", name.c_str(), real ? " -> " : "", real ? real : "");
  }
  return 0;
}

inline void print_loaded_blas() { dl_iterate_phdr(print_blas_library, nullptr); }

#endif
