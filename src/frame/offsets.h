// The offsets a caller adds to the status code of a failing stage, so that
// codes compose by addition along the chain driver -> stage -> sub-stage.
#ifndef TESSVAR_FRAME_OFFSETS_H
#define TESSVAR_FRAME_OFFSETS_H

namespace tessvar_impl {
namespace offset {

// dtpss
constexpr int kTpssSetup = 10;
constexpr int kTpssDecomp = 100;
constexpr int kTpssCriterion = 200;
// dsnsm
constexpr int kSnsmDecomp = 100;
constexpr int kSnsmCriterion = 200;
// dptpss: the semi-norm driver
constexpr int kPtpssSeminorm = 1000;
// ddcom
constexpr int kDcomPenalty = 10;
constexpr int kDcomCoords = 20;
constexpr int kDcomSvd = 30;
// dgcv1, dgcv
constexpr int kGcvSearch = 10;
constexpr int kGcvCoefs = 20;

}  // namespace offset
}  // namespace tessvar_impl

#endif
