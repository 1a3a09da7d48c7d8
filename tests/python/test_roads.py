"""The whole road: stand-in -> callback -> registry -> model -> trampoline -> Python, and back."""

import datetime
import unittest

import _quarnet as q
import _zelvit_standin as standin
from support import (EXCEPTION_IN_CALL, FILL, IDENTITY, NOT_IMPLEMENTED, EnabledModelTest, Model,
                     captured_stderr, enabled, matrix, numbers, untouched)

# property, what a read of it gives: result, Python type, and the numbers of
# the value (UNTOUCHED: the record as it was handed over). Reads start from a
# filled record, so a zero in this table was written.
UNTOUCHED = object()
GETTERS = [
    ("coordinateSystem", 0, q.ZelvitMatrix, IDENTITY),
    ("views.front", 0, q.ZelvitMatrix, IDENTITY),
    ("view.affine", 0, q.ZelvitMatrix, list(range(16))),
    ("view.constructionPlane", NOT_IMPLEMENTED, q.ZelvitPlane, UNTOUCHED),
    ("view.extents", 0, q.ZelvitBox, [-1, -1, -1, 1, 1, 1]),
    ("view.focusDistance", NOT_IMPLEMENTED, float, UNTOUCHED),
    ("view.fov", 0, float, [45.0]),
    ("view.frustum", 0, q.ZelvitFrustum, [-1, 1, -1, 1, 0.1, 100]),
    ("view.perspective", 0, bool, [True]),
    ("view.target", NOT_IMPLEMENTED, q.ZelvitPoint, UNTOUCHED),
    ("view.rotatable", 0, bool, [True]),
    ("pointer.position", 0, q.ZelvitPoint, [1, 2, 3]),
    ("pivot.position", 0, q.ZelvitPoint, [4, 5, 6]),
    ("pivot.user", 0, bool, [False]),
    ("pivot.visible", 0, bool, [True]),
    ("hit.lookat", 0, q.ZelvitPoint, [7, 8, 9]),
    ("model.extents", 0, q.ZelvitBox, [0, 0, 0, 2, 2, 2]),
    ("selection.empty", 0, bool, [False]),
    ("selection.extents", 0, q.ZelvitBox, [0] * 6),
    ("selection.affine", 0, q.ZelvitMatrix, list(range(16))),
    ("model.unitsToMeters", 0, float, [0.0]),
    ("model.floorPlane", NOT_IMPLEMENTED, q.ZelvitPlane, UNTOUCHED),
]

# property, its getter hook: the 22 getters
GETTER_HOOKS = [
    ("pointer.position", "_get_pointer_position"), ("view.extents", "_get_view_extents"),
    ("view.fov", "_get_view_fov"), ("view.frustum", "_get_view_frustum"),
    ("view.perspective", "_get_is_view_perspective"), ("selection.extents", "_get_selection_extents"),
    ("selection.affine", "_get_selection_transform"), ("selection.empty", "_get_is_selection_empty"),
    ("pivot.visible", "_get_pivot_visible"), ("view.affine", "_get_camera_matrix"),
    ("model.extents", "_get_model_extents"), ("pivot.position", "_get_pivot_position"),
    ("hit.lookat", "_get_hit_look_at"), ("pivot.user", "_is_user_pivot"),
    ("coordinateSystem", "_get_coordinate_system"), ("views.front", "_get_front_view"),
    ("model.unitsToMeters", "_get_units_to_meters"), ("model.floorPlane", "_get_floor_plane"),
    ("view.target", "_get_camera_target"), ("view.constructionPlane", "_get_view_construction_plane"),
    ("view.rotatable", "_get_is_view_rotatable"), ("view.focusDistance", "_get_view_focus_distance"),
]


def _answer(self):
    return self.answer()


# Every getter hook gives what its model's `answer` gives.
Unanswering = type("Unanswering", (Model,), {hook: _answer for _, hook in GETTER_HOOKS})

# property, value written, the hook it reaches (None: a default that records nothing)
SETTERS = [
    ("commands.activeCommand", "fit", "_set_active_command"),
    ("events.keyPress", 4, None),
    ("events.keyRelease", 4, None),
    ("settings.changed", 1, None),
    ("motion", True, None),
    ("transaction", 2, None),
    ("view.affine", matrix(), "_set_camera_matrix"),
    ("view.extents", q.ZelvitBox(1, 2, 3, 4, 5, 6), "_set_view_extents"),
    ("view.fov", 30.0, "_set_view_fov"),
    ("view.frustum", q.ZelvitFrustum(-1, 1, -1, 1, 1, 10), "_set_view_frustum"),
    ("view.target", q.ZelvitPoint(), None),
    ("pointer.position", q.ZelvitPoint(), None),
    ("pivot.position", q.ZelvitPoint(1, 1, 1), "_set_pivot_position"),
    ("pivot.visible", False, "_set_pivot_visible"),
    ("hit.lookfrom", q.ZelvitPoint(0, 0, 5), "_set_hit_look_from"),
    ("hit.direction", q.ZelvitVector(0, 0, -1), "_set_hit_direction"),
    ("hit.aperture", 0.1, "_set_hit_aperture"),
    ("hit.selectionOnly", True, "_set_hit_selection_only"),
    ("selection.affine", matrix(), "_set_selection_transform"),
]


class RoadTest(EnabledModelTest):

    def test_every_getter(self):
        for name, result, kind, expected in GETTERS:
            with self.subTest(name):
                got, value = standin.read(self.handle, name, fill=FILL)
                self.assertEqual(got, result)
                self.assertIs(type(value), kind)
                if expected is UNTOUCHED:
                    self.assertTrue(untouched(value), numbers(value))
                else:
                    self.assertEqual(numbers(value), expected)

    def test_getter_without_an_answer_leaves_the_record_alone(self):
        def no_value():
            return None

        def failure():
            raise ValueError("no answer")

        self.model = None
        model = Unanswering()
        handle = enabled(model, "unanswering")
        for answer, result in [(no_value, NOT_IMPLEMENTED), (failure, EXCEPTION_IN_CALL)]:
            model.answer = answer
            for name, _ in GETTER_HOOKS:
                with self.subTest(name, answer=answer.__name__):
                    with captured_stderr([]):
                        got, value = standin.read(handle, name, fill=FILL)
                    self.assertEqual(got, result)
                    self.assertTrue(untouched(value), numbers(value))

    def test_every_setter(self):
        for name, value, hook in SETTERS:
            with self.subTest(name):
                del self.model.calls[:]
                self.assertEqual(standin.write(self.handle, name, value), 0)
                self.assertEqual([c[0] for c in self.model.calls], [hook] if hook else [])

    def test_setter_hooks_receive_copies_of_their_type(self):
        standin.write(self.handle, "hit.direction", q.ZelvitVector(1, 2, 3))
        ((_, direction),) = self.model.calls
        self.assertIs(type(direction), q.ZelvitPoint)
        self.assertEqual((direction.x, direction.y, direction.z), (1.0, 2.0, 3.0))
        standin.write(self.handle, "view.fov", 2, tag=2)  # a long record
        standin.write(self.handle, "view.fov", 1.5, tag=3)  # a float record
        self.assertEqual([c[1] for c in self.model.calls[1:]], [2.0, 1.5])
        m = matrix()
        standin.write(self.handle, "view.affine", m)
        standin.write(self.handle, "view.affine", m)
        first, second = self.model.calls[-2][1], self.model.calls[-1][1]
        self.assertIsNot(first, second)
        first.m00 = 99.0
        self.assertEqual(second.m00, 0.0)

    def test_a_value_that_does_not_fit_its_tag_is_refused_and_nothing_is_written(self):
        cases = [  # value, tag, message
            (31.0, 5, "tag 5 (point_type) needs a ZelvitPoint, not float"),
            (31.0, 2, "tag 2 (long_type) needs an int of 64 bits, not float"),
            (2**64, 2, "tag 2 (long_type) needs an int of 64 bits, not int"),
            ("31", 4, "tag 4 (double_type) needs a float, not str"),
            (q.ZelvitPoint(), 7, "tag 7 (matrix_type) needs a ZelvitMatrix, not ZelvitPoint"),
            (31, 13, "tag 13 (const_string_type) needs a str, not int"),
        ]
        for value, tag, message in cases:
            with self.subTest(tag=tag, value=value):
                with self.assertRaises(TypeError) as raised:
                    standin.write(self.handle, "view.fov", value, tag=tag)
                self.assertEqual(str(raised.exception), message)
                with self.assertRaises(TypeError):
                    standin.start_writers(self.handle, "view.fov", value, 1, tag=tag)
        self.assertEqual(standin.stop_writers(), {})
        self.assertEqual(self.model.calls, [])

    def test_getter_outcomes(self):
        class Answers(Model):
            answer = None

            def _get_camera_matrix(self):
                if isinstance(self.answer, Exception):
                    raise self.answer
                return self.answer

            def _get_view_fov(self):
                return 2

            def _set_view_fov(self, fov):
                return "ignored"

        self.model = None
        model = Answers()
        handle = enabled(model)
        result, value = standin.read(handle, "view.affine", fill=FILL)  # None: no value
        self.assertEqual(result, NOT_IMPLEMENTED)
        self.assertIs(type(value), q.ZelvitMatrix, "typed as a matrix")
        self.assertTrue(untouched(value), "and left as it was")
        self.assertEqual(standin.read(handle, "view.fov"), (0, 2.0))
        self.assertEqual(standin.write(handle, "view.fov", 1.0), 0)
        for answer, text in [(ValueError("no camera"), "ValueError: no camera"),
                             (q.ZelvitBox(), "Unable to cast Python instance of type")]:
            with self.subTest(answer=answer):
                model.answer = answer
                errors = []
                with captured_stderr(errors):
                    result, _ = standin.read(handle, "view.affine")
                self.assertEqual(result, EXCEPTION_IN_CALL)
                # One message: its head, the matrix as it was typed, the error's text.
                self.assertRegex(errors[0], r"^Uncaught exception thrown in GetValue\(0x[0-9a-f]+, "
                                            r"view\.affine, value\)\n\n\t\[0, 0, 0, 0\]")
                self.assertEqual(errors[0].count("exception thrown"), 1)
                self.assertIn(text, errors[0])
        model.answer = matrix()
        self.assertEqual(standin.read(handle, "view.affine")[0], 0)

    def test_a_hook_called_from_inside_a_callback_raises_to_its_caller(self):
        # Only the library's own call turns a Python error into its result; a
        # hook that the callback's Python code calls raises as from Python.
        # So for the library's reads and for its writes.
        raised = KeyError("inner")

        class Nesting(Model):
            def _get_view_fov(self):
                raise raised

            def _set_view_fov(self, fov):
                raise raised

            def nest(self, inner):
                try:  # through the module, to the override above
                    inner(self)
                except KeyError as e:
                    self.caught.append(e)

            def _get_camera_matrix(self):
                self.nest(q.ZelvitNavigationModel._get_view_fov)
                return matrix()

            def _set_camera_matrix(self, m):
                self.nest(lambda model: q.ZelvitNavigationModel._set_view_fov(model, 1.0))

        self.model = None
        model = Nesting()
        handle = enabled(model, "nesting")
        # the library's call whose hook calls the raising one, the library's call of that one
        cases = [
            ("read", lambda: standin.read(handle, "view.affine")[0],
             lambda: standin.read(handle, "view.fov")[0]),
            ("write", lambda: standin.write(handle, "view.affine", matrix()),
             lambda: standin.write(handle, "view.fov", 1.0)),
        ]
        for way, nesting, raising in cases:
            with self.subTest(way):
                model.caught = []
                self.assertEqual(nesting(), 0)
                self.assertEqual(len(model.caught), 1)
                self.assertIs(model.caught[0], raised)
                errors = []
                with captured_stderr(errors):
                    self.assertEqual(raising(), EXCEPTION_IN_CALL)
                self.assertIn("KeyError: 'inner'", errors[0])

    def test_missing_override_of_a_pure_hook(self):
        class Partial(q.ZelvitNavigationModel):
            pass

        model = Partial(False, 0)
        handle = enabled(model, "partial")
        errors = []
        with captured_stderr(errors):
            self.assertEqual(standin.read(handle, "view.fov")[0], EXCEPTION_IN_CALL)
        self.assertIn('Tried to call pure virtual function "NavigationModel::_get_view_fov"', errors[0])
        self.assertEqual(standin.read(handle, "model.unitsToMeters"), (0, 0.0))

    def test_frame_time_and_timing_source_reach_the_library(self):
        self.model._put_frame_time(datetime.timedelta(seconds=1.5))
        self.assertEqual(standin.written(self.handle, "frame.time"), 1500.0)
        self.model._put_frame_timing_source(-1)
        self.assertEqual(self.model._get_frame_timing_source(), -1)
        self.assertEqual(standin.written(self.handle, "frame.timingSource"), 4294967295)

    def test_reads_from_a_native_thread(self):
        self.assertEqual(standin.read_on_thread(self.handle, "view.fov"), (0, 45.0))
        result, value = standin.read_on_thread(self.handle, "view.affine")
        self.assertEqual((result, value.m33), (0, 15.0))

    def test_callbacks_during_create(self):
        class Watching(Model):
            def _get_view_fov(self):
                self.calls.append(("fov while enabled", self._is_enabled()))
                return 10.0

        model = Watching()
        model._put_profile_hint("watching")
        standin.during_create("view.fov", False)   # on the creating thread: runs at once
        model._enable_navigation(True)
        self.assertEqual(model.calls, [("fov while enabled", False)])
        standin.reset()

        model = Watching()
        model._put_profile_hint("watching")
        standin.during_create("view.fov", True)    # another thread: waits for the lock
        model._enable_navigation(True)
        reads = standin.create_reads()
        self.assertEqual(reads, [(0, 10.0)])
        self.assertEqual(model.calls, [("fov while enabled", True)])


if __name__ == "__main__":
    unittest.main()
