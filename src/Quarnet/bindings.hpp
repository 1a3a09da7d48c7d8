// The module's areas, each registered by its own translation unit.
#pragma once

#include <pybind11/pybind11.h>

// ZelvitPoint, ZelvitVector, ZelvitFrustum, ZelvitBox, ZelvitMatrix, ZelvitPlane.
void init_values(pybind11::module_& m);
// ZelvitNavigationModel.
void init_navigation_model(pybind11::module_& m);
