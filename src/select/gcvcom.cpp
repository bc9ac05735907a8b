// The one process-wide record of the library: parameters of the criterion
// function and the RSS and trace of its last evaluation.
#include "tessvar.h"

extern "C" {
TESSVAR_API tessvar_gcvcom gcvcom_ = {0.0, 0.0, 0.0, 0, 0};
}
