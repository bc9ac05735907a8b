// The one process-wide record of the library: parameters of the criterion
// function and the RSS and trace of its last evaluation.  Kernels never touch
// it; the exported entry points of the criterion routines publish what their
// kernel's search left in its CriterionRecord.
#include "select/select.h"
#include "tessvar.h"

extern "C" {
TESSVAR_API tessvar_gcvcom gcvcom_ = {0.0, 0.0, 0.0, 0, 0};
}

namespace tessvar_impl {

void publish_gcvcom(const CriterionRecord& rec) {
  if (rec.has_params) {
    gcvcom_.rssfix = rec.rssfix;
    gcvcom_.ntot = rec.ntot;
    gcvcom_.nnsp = rec.nnsp;
  }
  if (rec.has_eval) {
    gcvcom_.rss = rec.rss;
    gcvcom_.trres = rec.trres;
  }
}

}  // namespace tessvar_impl
