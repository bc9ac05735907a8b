// The kernels of smoothing parameter selection that the model drivers call:
// the two criterion stages and their work requirements, and the record the
// criterion search leaves behind for the exported entry points to publish.
#ifndef TESSVAR_SELECT_SELECT_H
#define TESSVAR_SELECT_SELECT_H

#include <cstdint>

#include "frame/frame.h"

namespace tessvar_impl {

// What a criterion search leaves in the shared record gcvcom_: the
// parameters set at the start of the search (rssfix, ntot, nnsp) and the RSS
// and trace of its last evaluation.  Kernels fill it; only exported entry
// points copy it into gcvcom_, with publish_gcvcom.
struct CriterionRecord {
  double rssfix = 0.0;
  double rss = 0.0;
  double trres = 0.0;
  int ntot = 0;
  int nnsp = 0;
  bool has_params = false;  // the search started: rssfix, ntot, nnsp set
  bool has_eval = false;    // the criterion was evaluated: rss, trres set
};

// Copies into gcvcom_ the fields of rec that were set.
void publish_gcvcom(const CriterionRecord& rec);

// Length of work that dgcv1 / dgcv need for these sizes (any number of
// usable singular values), as a 64-bit count.
int64_t dgcv1_lwork(int nrow, int ntot, int nnsp);
int64_t dgcv_lwork(int ntot, int nprm, int nnsp);

// The criterion stages; arguments as in the exported dgcv1_ / dgcv_ (each
// array with its leading dimension one view, xtab with leading dimension 3),
// plus the record of the search.
void dgcv1(CMat kdec, Vec resp, int nrow, int ntot, Mat tq, int nnsp, CVec qraux, CVec sv,
           Vec hatd, Vec lnlim, double repss, int ngrid, Vec dres, Vec coefs, Mat gtab,
           Mat xtab, Vec work, int lwork, int job, CriterionRecord& rec, int& info);
void dgcv(Mat xdec, Vec resp, Mat sdec, int ntot, int nprm, int nnsp, IVec ipiv, CVec dcmp,
          int ncmp, Vec hatd, Vec lnlim, int ngrid, Vec dres, Vec coefs, Mat gtab, Mat xtab,
          Vec work, int lwork, int job, CriterionRecord& rec, int& info);

}  // namespace tessvar_impl

#endif
