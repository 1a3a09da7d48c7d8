"""Models that go away: the last reference closes the connection, and callbacks racing the destruction."""

import gc
import re
import unittest

import _quarnet as q
import _zelvit_standin as standin
from support import OUT_OF_RANGE, Model, captured_stderr, enabled

# What a callback that loses the race may write: its cookie already erased.
# One that got past the registry first finds the model detached, quietly.
MESSAGES = re.compile(
    r"std::out_of_range exception thrown in GetValue\(0x[0-9a-f]+, view\.affine, value\)\n"
    r"nullCookie does not exist in the Collection\n")


class CameraOnly(q.ZelvitNavigationModel):
    """Answers the one property its readers read: a late callback that ran a
    default or a pure hook would show."""

    def _get_camera_matrix(self):
        return q.ZelvitMatrix()


class LifetimeTest(unittest.TestCase):
    def setUp(self):
        standin.reset()

    def test_last_reference_closes_the_connection(self):
        # The model holds itself (as a model that keeps a bound method of its
        # own would), so its last reference goes only when the collector
        # breaks the cycle; the connection stays open until then.
        model = Model()
        handle = enabled(model, "closing")
        model.me = model
        gc.disable()
        try:
            del model
            self.assertEqual((standin.connections(), standin.close_calls()), ([handle], 0))
            gc.collect()
        finally:
            gc.enable()
        self.assertEqual(standin.close_calls(), 1)
        self.assertEqual(standin.connections(), [])

    def test_dropping_a_model_while_native_threads_read_it(self):
        errors = []
        results = {}
        for _ in range(100):
            model = CameraOnly(False, 0)
            handle = enabled(model, "racing")
            with captured_stderr(errors):
                standin.start_readers(handle, "view.affine", 4)
                self.assertTrue(standin.wait_reads(1))  # each reader has found the model
                del model
                gc.collect()
                for result, count in standin.stop_readers().items():
                    results[result] = results.get(result, 0) + count
            self.assertEqual(standin.connections(), [])
        self.assertIn(0, results)
        self.assertLessEqual(set(results), {0, OUT_OF_RANGE})
        # Every diagnostic message the losers wrote is whole, and of that one kind.
        self.assertEqual(MESSAGES.sub("", "".join(errors)), "")


if __name__ == "__main__":
    unittest.main()
