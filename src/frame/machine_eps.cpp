#include "frame/machine_eps.h"

namespace tessvar_impl {

double machine_eps() {
  // volatile keeps every sum a rounded double evaluated at run time.
  volatile double e = 1.0;
  volatile double s = 0.0;
  do {
    e = e / 2.0;
    s = 1.0 + e;
  } while (s > 1.0);
  return 2.0 * e;
}

}  // namespace tessvar_impl
