// The PNG back end of a build without cairo: none.  The tool refuses a .png
// destination before it fits (png_available() is false).
#include <stdexcept>

#include "drawing.hpp"

namespace tessvar_cli {

bool png_available() { return false; }

std::string png_bytes(const Drawing&) {
  throw std::runtime_error("this tessvar was built without cairo and writes no PNG: give a .svg name.");
}

}  // namespace tessvar_cli
