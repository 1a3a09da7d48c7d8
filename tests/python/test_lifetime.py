"""Models that go away: the last reference closes the connection, and callbacks racing the destruction."""

import gc
import re
import time
import unittest

import _zelvit_standin as standin
from support import EXCEPTION_IN_CALL, OUT_OF_RANGE, Model, captured_stderr, enabled

# What a callback that loses the race may write: its cookie already erased, or
# its model detached while it waited for the interpreter lock.
MESSAGES = re.compile(
    r"std::out_of_range exception thrown in GetValue\(0x[0-9a-f]+, view\.affine, value\)\n"
    r"nullCookie does not exist in the Collection\n"
    r"|Uncaught exception thrown in GetValue\(0x[0-9a-f]+, view\.affine, value\)\n"
    r"(\n\t\[[^\n]*\]){4}Tried to call pure virtual function \"NavigationModel::_get_camera_matrix\"\n")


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
        for _ in range(5):
            model = Model()
            handle = enabled(model, "racing")
            with captured_stderr(errors):
                standin.start_readers(handle, "view.affine", 4)
                time.sleep(0.02)
                del model
                gc.collect()
                time.sleep(0.02)
                results = standin.stop_readers()
            self.assertIn(0, results)
            self.assertLessEqual(set(results), {0, OUT_OF_RANGE, EXCEPTION_IN_CALL})
            self.assertEqual(standin.connections(), [])
        # Every diagnostic message the losers wrote is whole.
        self.assertEqual(MESSAGES.sub("", "".join(errors)), "")


if __name__ == "__main__":
    unittest.main()
