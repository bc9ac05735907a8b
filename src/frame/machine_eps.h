#ifndef TESSVAR_FRAME_MACHINE_EPS_H
#define TESSVAR_FRAME_MACHINE_EPS_H

namespace tessvar_impl {

// Relative machine precision, computed afresh on every call by halving until
// 1 + e no longer exceeds 1 in double precision (2^-52 in IEEE arithmetic).
double machine_eps();

}  // namespace tessvar_impl

#endif
