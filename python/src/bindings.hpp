// The parts of the extension module tessvar._tessvar, one function per
// source file that adds its classes and functions to the module.
#ifndef TESSVAR_PYTHON_BINDINGS_HPP
#define TESSVAR_PYTHON_BINDINGS_HPP

#include "convert.hpp"

namespace tessvar_python {

// The statistics every fit has (tessvar::FitStats), and save().
template <class T>
void bind_stats(py::class_<T>& c);

void bind_fits(py::module_& m);     // fits.cpp
void bind_lowrank(py::module_& m);  // lowrank.cpp

}  // namespace tessvar_python

#endif  // TESSVAR_PYTHON_BINDINGS_HPP
