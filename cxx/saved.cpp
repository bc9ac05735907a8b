// Fits, knot bases and compressions saved as bytes and read back.
#include "internal.hpp"

namespace tessvar {

SavedStateError::SavedStateError(std::string function, std::string sentence)
    : InputError(std::move(function), std::move(sentence)) {}

}  // namespace tessvar
