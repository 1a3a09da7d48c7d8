"""ZelvitNavigationModel called from Python: its methods, defaults and failures."""

import datetime
import math
import unittest

import _quarnet as q
import _zelvit_standin as standin
from support import IDENTITY, EnabledModelTest, Model, enabled, matrix, numbers

METHODS = [
    "_get_active_commands", "_put_active_commands", "_get_profile_hint", "_put_profile_hint",
    "_get_frame_timing_source", "_put_frame_timing_source", "_is_enabled", "_enable_navigation",
    "_get_frame_time", "_put_frame_time", "_begin_command_set", "_begin_command_category",
    "_create_command", "_end_command_category", "_end_command_set",
    "_get_pointer_position", "_get_view_extents", "_get_view_fov", "_get_view_frustum",
    "_get_is_view_perspective", "_get_selection_extents", "_get_selection_transform",
    "_get_is_selection_empty", "_get_pivot_visible", "_get_camera_matrix", "_get_model_extents",
    "_get_pivot_position", "_get_hit_look_at", "_is_user_pivot", "_get_coordinate_system",
    "_get_front_view", "_get_units_to_meters", "_get_floor_plane", "_get_camera_target",
    "_get_view_construction_plane", "_get_is_view_rotatable", "_get_view_focus_distance",
    "_set_camera_matrix", "_set_view_extents", "_set_view_fov", "_set_view_frustum",
    "_set_selection_transform", "_set_pivot_position", "_set_pivot_visible", "_set_hit_aperture",
    "_set_hit_direction", "_set_hit_look_from", "_set_hit_selection_only", "_set_active_command",
    "_set_motion_flag", "_set_settings_changed", "_set_key_press", "_set_key_release",
    "_set_transaction", "_set_camera_target", "_set_pointer_position",
]

PURE_GETTERS = [m for m in METHODS[15:29]]
PURE_SETTERS = [  # with an argument each accepts
    ("_set_camera_matrix", q.ZelvitMatrix()), ("_set_view_extents", q.ZelvitBox()),
    ("_set_view_fov", 1.0), ("_set_view_frustum", q.ZelvitFrustum(0, 1, 0, 1, 0, 1)),
    ("_set_selection_transform", q.ZelvitMatrix()), ("_set_pivot_position", q.ZelvitPoint()),
    ("_set_pivot_visible", True), ("_set_hit_aperture", 0.5), ("_set_hit_direction", q.ZelvitPoint()),
    ("_set_hit_look_from", q.ZelvitPoint()), ("_set_hit_selection_only", False),
    ("_set_active_command", "fit"),
]
# constructor arguments, the creation options record (size, flag, option value):
# the flag goes unchanged, any nonzero second argument selects option value 2
CREATION_OPTIONS = [
    ((False, 0), (12, False, 0)),
    ((True, 1), (12, True, 2)),
    ((False, -7), (12, False, 2)),
]
DEFAULT_SETTERS = [
    ("_set_motion_flag", True), ("_set_settings_changed", 1), ("_set_key_press", 2 ** 40),
    ("_set_key_release", 3), ("_set_transaction", 1), ("_set_camera_target", q.ZelvitPoint()),
    ("_set_pointer_position", q.ZelvitPoint()),
]


class DirectInstanceTest(unittest.TestCase):
    def setUp(self):
        standin.reset()
        self.model = q.ZelvitNavigationModel(False, 0)

    def test_methods_in_registration_order(self):
        # pybind11 itself adds _pybind11_conduit_v1_ to every class it binds.
        own = [n for n in vars(q.ZelvitNavigationModel)
               if n.startswith("_") and not n.startswith("__") and n != "_pybind11_conduit_v1_"]
        self.assertEqual(own, METHODS)

    def test_new_model_is_disabled(self):
        self.assertFalse(self.model._is_enabled())
        self.assertEqual(self.model._get_profile_hint(), "")
        self.assertEqual(standin.create_calls(), 0)

    def test_defaults(self):
        m = self.model
        self.assertEqual(numbers(m._get_coordinate_system()), IDENTITY)
        self.assertEqual(numbers(m._get_front_view()), IDENTITY)
        self.assertEqual(m._get_units_to_meters(), 0.0)
        self.assertIs(m._get_is_view_rotatable(), True)
        for name in ["_get_floor_plane", "_get_camera_target", "_get_view_construction_plane",
                     "_get_view_focus_distance"]:
            self.assertIsNone(getattr(m, name)(), name)
        for name, argument in DEFAULT_SETTERS:
            self.assertIsNone(getattr(m, name)(argument), name)

    def test_pure_hooks_name_themselves(self):
        calls = [(name, ()) for name in PURE_GETTERS] + [(n, (a,)) for n, a in PURE_SETTERS]
        for name, arguments in calls:
            with self.subTest(name):
                with self.assertRaises(RuntimeError) as raised:
                    getattr(self.model, name)(*arguments)
                self.assertEqual(str(raised.exception),
                                 f'Tried to call pure virtual function "NavigationModel::{name}"')

    def test_arguments_are_positional_and_typed(self):
        m = self.model
        for call in [lambda: m._put_profile_hint(profile="x"), lambda: m._put_frame_timing_source(2 ** 31),
                     lambda: m._put_frame_timing_source(1.0), lambda: m._set_hit_direction(q.ZelvitVector()),
                     lambda: m._set_camera_matrix(None), lambda: q.ZelvitNavigationModel(flag=False, options=0)]:
            with self.assertRaises(TypeError):
                call()

    def test_frame_timing_source_keeps_32_bits(self):
        self.model._put_frame_timing_source(3)
        self.assertEqual(self.model._get_frame_timing_source(), 3)
        self.model._put_frame_timing_source(-1)
        self.assertEqual(self.model._get_frame_timing_source(), -1)

    def test_frame_time_as_timedelta(self):
        self.assertEqual(self.model._get_frame_time(), datetime.timedelta(0))
        self.model._put_frame_time(datetime.timedelta(seconds=1.5))
        self.assertEqual(self.model._get_frame_time(), datetime.timedelta(seconds=1.5))
        self.model._put_frame_time(2.25)  # seconds
        self.assertEqual(self.model._get_frame_time(), datetime.timedelta(seconds=2.25))

    def test_enable_failures(self):
        m = self.model
        with self.assertRaisesRegex(ValueError, "^The text for the profile is empty.$"):
            m._enable_navigation(True)
        self.assertFalse(m._is_enabled())
        m._put_profile_hint("p")
        standin.fail_next_create(0x80040005)
        with self.assertRaisesRegex(RuntimeError, "^Cannot create a connection to the 3DMouse."):
            m._enable_navigation(True)
        self.assertFalse(m._is_enabled())
        m._enable_navigation(None)  # taken as False
        self.assertFalse(m._is_enabled())
        with self.assertRaises(RuntimeError):
            m._get_active_commands()
        with self.assertRaises(RuntimeError):
            m._put_active_commands("main")

    def test_subclass_must_call_the_base_init(self):
        class Forgetful(q.ZelvitNavigationModel):
            def __init__(self):
                pass

        with self.assertRaisesRegex(TypeError, r"^_quarnet\.ZelvitNavigationModel\.__init__\(\) "
                                               r"must be called when overriding __init__$"):
            Forgetful()


# The getter hooks by the type they return, each group with a value of that
# type that none of their defaults gives.
GETTERS_BY_TYPE = [  # (hooks, value)
    (["_get_coordinate_system", "_get_front_view", "_get_selection_transform",
      "_get_camera_matrix"], matrix(*range(16))),
    (["_get_floor_plane", "_get_view_construction_plane"], q.ZelvitPlane(1, 2, 3, 4)),
    (["_get_camera_target", "_get_pointer_position", "_get_pivot_position", "_get_hit_look_at"],
     q.ZelvitPoint(7, 8, 9)),
    (["_get_units_to_meters", "_get_view_focus_distance", "_get_view_fov"], 2.5),
    (["_get_is_view_rotatable", "_get_is_view_perspective", "_get_is_selection_empty",
      "_get_pivot_visible", "_is_user_pivot"], False),
]
GETTER_DEFAULTS = {  # numbers() of what each hook with a default gives; the rest are pure
    "_get_coordinate_system": IDENTITY, "_get_front_view": IDENTITY,
    "_get_units_to_meters": [0.0], "_get_is_view_rotatable": [True],
    "_get_floor_plane": [None], "_get_camera_target": [None],
    "_get_view_construction_plane": [None], "_get_view_focus_distance": [None],
}


def overriding(name, value):
    """A model whose class overrides one getter hook, `name`, to give `value`."""
    return type("Overriding", (q.ZelvitNavigationModel,), {name: lambda self: value})(False, 0)


class SubclassTest(unittest.TestCase):
    def setUp(self):
        standin.reset()

    def test_base_method_reaches_the_override(self):
        model = Model()
        q.ZelvitNavigationModel._set_view_fov(model, 30.0)
        self.assertEqual(model.calls, [("_set_view_fov", 30.0)])

    def test_each_hook_reaches_only_its_own_override(self):
        # A model that overrides one hook of a type: the base method of that
        # hook gives the override's value, every other hook of the type its
        # own default or its pure-call failure.
        for hooks, distinct in GETTERS_BY_TYPE:
            for overridden in hooks:
                with self.subTest(overridden=overridden):
                    model = overriding(overridden, distinct)
                    own = getattr(q.ZelvitNavigationModel, overridden)(model)
                    self.assertEqual(numbers(own), numbers(distinct))
                    for other in hooks:
                        if other == overridden:
                            continue
                        if other in GETTER_DEFAULTS:
                            self.assertEqual(numbers(getattr(model, other)()),
                                             GETTER_DEFAULTS[other], other)
                        else:
                            with self.assertRaisesRegex(RuntimeError, f"::{other}\"$"):
                                getattr(model, other)()

    def test_override_calling_super_gets_the_default(self):
        class Calling(Model):
            def _get_coordinate_system(self):
                return super()._get_coordinate_system()

            def _set_key_press(self, key):
                self.calls.append(("key", key))
                return super()._set_key_press(key)

        model = Calling()
        self.assertEqual(model._get_coordinate_system().m22, 1.0)
        q.ZelvitNavigationModel._set_key_press(model, 4)
        self.assertEqual(model.calls, [("key", 4)])

    def test_constructor_arguments_reach_the_creation_options(self):
        for arguments, options in CREATION_OPTIONS:
            with self.subTest(arguments):
                model = Model(*arguments)
                self.assertEqual(standin.options(enabled(model)), options)

    def test_enable_and_reprofile(self):
        model = Model()
        enabled(model, "first")
        model._enable_navigation(True)
        self.assertEqual(standin.create_calls(), 1)
        model._put_profile_hint("second")
        self.assertEqual(standin.close_calls(), 1)
        self.assertTrue(model._is_enabled())
        self.assertEqual([standin.profile(h) for h in standin.connections()], ["second"])
        model._put_active_commands("main")
        self.assertEqual(model._get_active_commands(), "main")


# Texts that would reach the library cut short at their first NUL.
NUL_TEXTS = ["\0", "a\0b", "tests\0", "\0tests"]
EMBEDDED_NUL = "^embedded null character$"


class EmbeddedNulTest(unittest.TestCase):
    def setUp(self):
        standin.reset()

    def tearDown(self):
        standin.reset()

    def test_profile_hint_is_refused_and_kept(self):
        fresh, model = Model(), Model()
        handle = enabled(model, "tests")
        for text in NUL_TEXTS:
            with self.subTest(text=text):
                for m in [fresh, model]:
                    with self.assertRaisesRegex(ValueError, EMBEDDED_NUL):
                        m._put_profile_hint(text)
                self.assertEqual(fresh._get_profile_hint(), "")
                self.assertEqual(model._get_profile_hint(), "tests")
        self.assertTrue(model._is_enabled())
        self.assertEqual((standin.create_calls(), standin.close_calls()), (1, 0))
        self.assertEqual(standin.profile(handle), "tests")
        with self.assertRaisesRegex(ValueError, "^The text for the profile is empty.$"):
            fresh._enable_navigation(True)

    def test_active_set_is_refused_and_kept(self):
        model = Model()
        handle = enabled(model)
        model._put_active_commands("main")
        for text in NUL_TEXTS:
            with self.subTest(text=text):
                with self.assertRaisesRegex(ValueError, EMBEDDED_NUL):
                    model._put_active_commands(text)
                self.assertEqual(model._get_active_commands(), "main")
                self.assertEqual(standin.written(handle, "commands.activeSet"), "main")


# The frame time is a signed 64-bit count of nanoseconds. A timedelta is exact
# to the microsecond, so these are the furthest it can reach either way.
MAX_MICROSECONDS = (2 ** 63 - 1) // 1000
# A float of seconds is multiplied by 1e9 in double and truncated: the last
# floats whose product stays in [-2**63, 2**63), found by stepping with
# math.nextafter from 2**63 / 1e9 (the test checks that they are the edges).
LARGEST_SECONDS = 9223372036.854774  # * 1e9 == 9223372036854774784.0
SMALLEST_SECONDS = -9223372036.854776  # * 1e9 == -2**63
# 2**61 microseconds are 125 * 2**64 nanoseconds: a product of 64 bits that
# wraps would land on exactly 0 (one microsecond more: on 1000), in range.
WRAPS_TO_ZERO = 2 ** 61


class Seconds(float):
    pass


class Delta(datetime.timedelta):
    pass


FRAME_TIMES_REFUSED = [  # (argument, error)
    (datetime.timedelta.max, OverflowError),
    (datetime.timedelta.min, OverflowError),
    (datetime.timedelta(days=200000), OverflowError),
    (datetime.timedelta(days=-200000), OverflowError),
    (datetime.timedelta(microseconds=MAX_MICROSECONDS + 1), OverflowError),
    (datetime.timedelta(microseconds=-MAX_MICROSECONDS - 1), OverflowError),
    (datetime.timedelta(microseconds=WRAPS_TO_ZERO), OverflowError),
    (datetime.timedelta(microseconds=-WRAPS_TO_ZERO), OverflowError),
    (datetime.timedelta(microseconds=WRAPS_TO_ZERO + 1), OverflowError),
    (Delta(days=200000), OverflowError),
    (1e300, OverflowError),
    (-1e300, OverflowError),
    (math.inf, OverflowError),
    (-math.inf, OverflowError),
    (math.nextafter(LARGEST_SECONDS, math.inf), OverflowError),
    (math.nextafter(SMALLEST_SECONDS, -math.inf), OverflowError),
    (Seconds(1e300), OverflowError),
    (math.nan, ValueError),
    (-math.nan, ValueError),
    (1, TypeError),  # as ever, neither a timedelta nor a float
    ("1.5", TypeError),
    (None, TypeError),
]

FRAME_TIMES_TAKEN = [  # (argument, _get_frame_time() then, nanoseconds written)
    (datetime.timedelta(seconds=1.5), datetime.timedelta(seconds=1.5), 1_500_000_000),
    (datetime.timedelta(microseconds=-1), datetime.timedelta(microseconds=-1), -1000),
    (2.25, datetime.timedelta(seconds=2.25), 2_250_000_000),
    (-0.5, datetime.timedelta(seconds=-0.5), -500_000_000),
    (1.5e-9, datetime.timedelta(0), 1),  # below a timedelta's resolution
    (Delta(seconds=3), datetime.timedelta(seconds=3), 3_000_000_000),
    (Seconds(0.25), datetime.timedelta(seconds=0.25), 250_000_000),
    (datetime.timedelta(microseconds=MAX_MICROSECONDS),
     datetime.timedelta(microseconds=MAX_MICROSECONDS), MAX_MICROSECONDS * 1000),
    (datetime.timedelta(microseconds=-MAX_MICROSECONDS),
     datetime.timedelta(microseconds=-MAX_MICROSECONDS), -MAX_MICROSECONDS * 1000),
    (LARGEST_SECONDS, datetime.timedelta(microseconds=9223372036854774), 9223372036854774784),
    (SMALLEST_SECONDS, datetime.timedelta(microseconds=-MAX_MICROSECONDS), -2 ** 63),
]


class FrameTimeRangeTest(EnabledModelTest):
    def frame_time_written(self):
        return standin.written(self.handle, "frame.time")

    def test_float_edges(self):
        self.assertLess(LARGEST_SECONDS * 1e9, 2 ** 63)
        self.assertGreaterEqual(math.nextafter(LARGEST_SECONDS, math.inf) * 1e9, 2 ** 63)
        self.assertGreaterEqual(SMALLEST_SECONDS * 1e9, -2 ** 63)
        self.assertLess(math.nextafter(SMALLEST_SECONDS, -math.inf) * 1e9, -2 ** 63)

    def test_refused_times_store_and_write_nothing(self):
        m = self.model
        m._put_frame_time(datetime.timedelta(seconds=1.5))
        for argument, error in FRAME_TIMES_REFUSED:
            with self.subTest(argument=argument):
                with self.assertRaises(error):
                    m._put_frame_time(argument)
                self.assertEqual(m._get_frame_time(), datetime.timedelta(seconds=1.5))
                self.assertEqual(self.frame_time_written(), 1500.0)

    def test_times_in_range_are_stored_and_written(self):
        m = self.model
        for argument, stored, nanoseconds in FRAME_TIMES_TAKEN:
            with self.subTest(argument=argument):
                m._put_frame_time(argument)
                self.assertEqual(m._get_frame_time(), stored)
                self.assertEqual(self.frame_time_written(), nanoseconds / 1e6)
                m._put_frame_time(m._get_frame_time())  # the result goes back in
                self.assertEqual(m._get_frame_time(), stored)


if __name__ == "__main__":
    unittest.main()
