"""The six value classes: constructors, attributes, references and copies."""

import gc
import unittest

from _quarnet import ZelvitBox, ZelvitFrustum, ZelvitMatrix, ZelvitPlane, ZelvitPoint, ZelvitVector

MATRIX_FIELDS = [f"m{r}{c}" for r in range(4) for c in range(4)]

# (class, arguments) that no constructor takes.
REFUSED = [
    (ZelvitFrustum, ()),
    (ZelvitPlane, ()),
    (ZelvitPoint, (1, 2)),
    (ZelvitPoint, (ZelvitPoint(),)),          # no copy constructor
    (ZelvitVector, (ZelvitVector(),)),
    (ZelvitPlane, (ZelvitVector(0, 0, 1), 2.0)),  # the normal comes as a point
    (ZelvitBox, (ZelvitVector(), ZelvitVector())),
    (ZelvitMatrix, tuple(range(15))),
    (ZelvitBox, (None, None)),
]


def fields(value, names):
    return [getattr(value, n) for n in names]


class ValuesTest(unittest.TestCase):
    def test_default_constructors_give_zeros(self):
        self.assertEqual(fields(ZelvitPoint(), "xyz"), [0.0] * 3)
        self.assertEqual(fields(ZelvitVector(), "xyz"), [0.0] * 3)
        self.assertEqual(fields(ZelvitMatrix(), MATRIX_FIELDS), [0.0] * 16)
        box = ZelvitBox()
        self.assertEqual(fields(box.min, "xyz") + fields(box.max, "xyz"), [0.0] * 6)

    def test_constructors_in_order_of_fields(self):
        m = ZelvitMatrix(*range(16))
        self.assertEqual((m.m01, m.m10, m.m33), (1.0, 4.0, 15.0))
        self.assertEqual(fields(m, MATRIX_FIELDS), [float(i) for i in range(16)])
        p = ZelvitPoint(1, 2, 3)
        self.assertEqual(fields(p, "xyz"), [1.0, 2.0, 3.0])
        self.assertIs(type(p.x), float)
        f = ZelvitFrustum(-1, 1, -0.75, 0.75, 0.1, 1000)
        self.assertEqual(fields(f, ["left", "right", "bottom", "top", "near_plane", "far_plane"]),
                         [-1, 1, -0.75, 0.75, 0.1, 1000])
        b = ZelvitBox(1, 2, 3, 4, 5, 6)
        self.assertEqual(fields(b.min, "xyz") + fields(b.max, "xyz"), [1, 2, 3, 4, 5, 6])
        plane = ZelvitPlane(ZelvitPoint(0, 0, 1), 2.0)
        self.assertIsInstance(plane.n, ZelvitVector)
        self.assertEqual(fields(plane.n, "xyz") + [plane.d], [0, 0, 1, 2])
        self.assertEqual(fields(ZelvitPlane(1, 2, 3, 4).n, "xyz"), [1, 2, 3])

    def test_copy_constructors_copy(self):
        for cls, args, name in [(ZelvitMatrix, range(16), "m12"), (ZelvitBox, range(6), "min"),
                                (ZelvitFrustum, range(6), "top")]:
            with self.subTest(cls.__name__):
                original = cls(*args)
                copy = cls(original)
                self.assertIsNot(copy, original)
                if name == "min":
                    original.min.x = 99.0
                    self.assertEqual(copy.min.x, 0.0)
                else:
                    setattr(original, name, 99.0)
                    self.assertNotEqual(getattr(copy, name), 99.0)

    def test_refused_arguments(self):
        for cls, args in REFUSED:
            with self.subTest(cls=cls.__name__, args=args):
                with self.assertRaises(TypeError):
                    cls(*args)
        with self.assertRaises(TypeError):
            ZelvitPoint(x=1, y=2, z=3)

    def test_record_attributes_refer_into_their_owner(self):
        box = ZelvitBox()
        corner = box.min
        corner.x = 5.0
        self.assertEqual(box.min.x, 5.0)
        del box
        gc.collect()
        corner.y = 6.0  # the owner is kept alive by the reference
        self.assertEqual((corner.x, corner.y), (5.0, 6.0))

        plane = ZelvitPlane(0, 1, 0, 0)
        plane.n.z = 3.0
        self.assertEqual(plane.n.z, 3.0)

    def test_record_attributes_are_written_by_copy(self):
        box = ZelvitBox()
        p = ZelvitPoint(1, 2, 3)
        box.min = p
        p.x = 9.0
        self.assertEqual(box.min.x, 1.0)
        points = (ZelvitPoint(1, 1, 1), ZelvitPoint(2, 2, 2))
        built = ZelvitBox(*points)
        points[0].x = 7.0
        self.assertEqual(built.min.x, 1.0)

    def test_wrong_attribute_values_and_names(self):
        p = ZelvitPoint()
        with self.assertRaises(TypeError):
            p.x = "1"
        self.assertEqual(p.x, 0.0)
        p.x = 2  # an int converts
        self.assertEqual(p.x, 2.0)
        for target, name, value in [(ZelvitBox(), "min", ZelvitVector()), (ZelvitBox(), "max", None),
                                    (ZelvitPlane(0, 0, 1, 0), "n", ZelvitPoint())]:
            with self.subTest(name=name, value=value):
                with self.assertRaises(TypeError):
                    setattr(target, name, value)
        with self.assertRaises(AttributeError):
            p.w = 1.0
        with self.assertRaises(AttributeError):
            p.w

    def test_subclasses_and_identity(self):
        class Marker(ZelvitPoint):
            pass

        marked = Marker(1, 2, 3)
        self.assertEqual(ZelvitBox(marked, marked).max.z, 3.0)
        self.assertNotEqual(ZelvitPoint(), ZelvitPoint())  # compared by identity


if __name__ == "__main__":
    unittest.main()
