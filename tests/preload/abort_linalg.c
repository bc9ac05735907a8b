/* A stand-in for another library in the host process that exports the dense
 * decompositions under the same symbols: every one of them aborts.  Loaded
 * ahead of everything else (LD_PRELOAD), it wins the lookup of any caller
 * outside libtessvar; the library's calls among its own routines must still
 * reach its own code. */
#include <stdlib.h>

#define ABORTING(name) \
  void name(void) { abort(); }

ABORTING(dqrdc_)
ABORTING(dqrsl_)
ABORTING(dchdc_)
ABORTING(dsvdc_)
ABORTING(dtrsl_)
ABORTING(dtrco_)

/* Lets the test tell that this library really is loaded first. */
int tessvar_preload_marker = 1;
