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

namespace {

// Each field is stored as one relaxed atomic store: fits that run at the
// same time (which the record's single copy makes unreliable to read, but
// not otherwise wrong) then do not race on its memory, and a reader sees
// each field whole.
template <class T>
void store(T& field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}
void store(double& field, double value) { __atomic_store(&field, &value, __ATOMIC_RELAXED); }

}  // namespace

void publish_gcvcom(const CriterionRecord& rec) {
  if (rec.has_params) {
    store(gcvcom_.rssfix, rec.rssfix);
    store(gcvcom_.ntot, rec.ntot);
    store(gcvcom_.nnsp, rec.nnsp);
  }
  if (rec.has_eval) {
    store(gcvcom_.rss, rec.rss);
    store(gcvcom_.trres, rec.trres);
  }
}

}  // namespace tessvar_impl
