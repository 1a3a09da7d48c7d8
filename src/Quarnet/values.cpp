// The Python classes of the six value types: each binds its record unchanged,
// with every field a read-write attribute. Record-valued attributes read by
// reference (keeping the owner alive) and are written by copy.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "navigation/value.hpp"

namespace py = pybind11;

// Registers the six record types on the module, so that Python can build them and pybind11 can
// convert them in arguments and results. Each class gets constructors that fill the record by
// position and one attribute for each field, with no checking or normalising of the numbers. The
// point class comes before the box and the plane because their constructors take points: pybind11
// writes signatures into the docstrings as it binds, and a type registered later would show there
// under its C++ name.
void init_values(py::module_& m) {
  py::class_<zelvit::point>(m, "ZelvitPoint")
      .def(py::init<>())
      .def(py::init([](double x, double y, double z) {
        return zelvit::point{x, y, z};
      }))
      .def_readwrite("x", &zelvit::point::x)
      .def_readwrite("y", &zelvit::point::y)
      .def_readwrite("z", &zelvit::point::z);

  py::class_<zelvit::vector>(m, "ZelvitVector")
      .def(py::init<>())
      .def(py::init([](double x, double y, double z) {
        return zelvit::vector{x, y, z};
      }))
      .def_readwrite("x", &zelvit::vector::x)
      .def_readwrite("y", &zelvit::vector::y)
      .def_readwrite("z", &zelvit::vector::z);

  // There is no constructor without arguments: Python must give an existing frustum, which is
  // copied, or all six numbers.
  py::class_<zelvit::frustum>(m, "ZelvitFrustum")
      .def(py::init([](zelvit::frustum f) { return f; }))
      .def(py::init([](double left, double right, double bottom, double top, double near_plane,
                       double far_plane) {
        // The list fills the record by position. All six are doubles, so a swapped pair would
        // still compile and quietly give another frustum.
        return zelvit::frustum{left, right, bottom, top, near_plane, far_plane};
      }))
      .def_readwrite("left", &zelvit::frustum::left)
      .def_readwrite("right", &zelvit::frustum::right)
      .def_readwrite("bottom", &zelvit::frustum::bottom)
      .def_readwrite("top", &zelvit::frustum::top)
      .def_readwrite("near_plane", &zelvit::frustum::near_plane)
      .def_readwrite("far_plane", &zelvit::frustum::far_plane);

  // The four constructors differ in their number of arguments (0, 1, 2 and 6), so no call can
  // match two of them.
  py::class_<zelvit::box>(m, "ZelvitBox")
      .def(py::init<>())
      .def(py::init([](zelvit::box b) { return b; }))
      .def(py::init([](zelvit::point min, zelvit::point max) {
        // Both corners arrive by value: changing a point in Python afterwards leaves the box as it
        // was. They are stored as given, not sorted.
        return zelvit::box{min, max};
      }))
      .def(py::init([](double x0, double y0, double z0, double x1, double y1, double z1) {
        // ZelvitBox(0, 0, 0, 1, 2, 3) has min (0, 0, 0) and max (1, 2, 3).
        return zelvit::box{{x0, y0, z0}, {x1, y1, z1}};
      }))
      .def_readwrite("min", &zelvit::box::min)
      .def_readwrite("max", &zelvit::box::max);

  // clang-format off
  py::class_<zelvit::matrix>(m, "ZelvitMatrix")
      .def(py::init<>())
      .def(py::init([](zelvit::matrix matrix) { return matrix; }))
      .def(py::init([](double m00, double m01, double m02, double m03,
                       double m10, double m11, double m12, double m13,
                       double m20, double m21, double m22, double m23,
                       double m30, double m31, double m32, double m33) {
        // The numbers go in row by row: the fourth argument is m03 and the fifth is m10.
        return zelvit::matrix{m00, m01, m02, m03, m10, m11, m12, m13,
                              m20, m21, m22, m23, m30, m31, m32, m33};
      }))
      .def_readwrite("m00", &zelvit::matrix::m00).def_readwrite("m01", &zelvit::matrix::m01)
      .def_readwrite("m02", &zelvit::matrix::m02).def_readwrite("m03", &zelvit::matrix::m03)
      .def_readwrite("m10", &zelvit::matrix::m10).def_readwrite("m11", &zelvit::matrix::m11)
      .def_readwrite("m12", &zelvit::matrix::m12).def_readwrite("m13", &zelvit::matrix::m13)
      .def_readwrite("m20", &zelvit::matrix::m20).def_readwrite("m21", &zelvit::matrix::m21)
      .def_readwrite("m22", &zelvit::matrix::m22).def_readwrite("m23", &zelvit::matrix::m23)
      .def_readwrite("m30", &zelvit::matrix::m30).def_readwrite("m31", &zelvit::matrix::m31)
      .def_readwrite("m32", &zelvit::matrix::m32).def_readwrite("m33", &zelvit::matrix::m33);
  // clang-format on

  py::class_<zelvit::plane>(m, "ZelvitPlane")
      .def(py::init([](zelvit::point normal, double d) {
        // The normal is copied coordinate by coordinate and keeps its length.
        // ZelvitPlane(ZelvitPoint(0, 0, 1), 5) equals ZelvitPlane(0, 0, 1, 5).
        return zelvit::plane{{normal.x, normal.y, normal.z}, d};
      }))
      .def(py::init([](double x, double y, double z, double d) {
        return zelvit::plane{{x, y, z}, d};
      }))
      .def_readwrite("n", &zelvit::plane::n)
      .def_readwrite("d", &zelvit::plane::d);
}
