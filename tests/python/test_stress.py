"""Load through Python: native threads read Python-answered properties while the
main thread creates and drops models and publishes command sets. Bounded."""

import gc
import time
import unittest

import _zelvit_standin as standin
from support import OUT_OF_RANGE, Model, captured_stderr, enabled


class StressTest(unittest.TestCase):
    def test_readers_while_models_come_and_go(self):
        standin.reset()
        errors = []
        live = []
        deadline = time.monotonic() + 2.0
        with captured_stderr(errors):
            n = 0
            while time.monotonic() < deadline:
                model = Model()
                handle = enabled(model, f"stress {n}")
                model._begin_command_set(f"set {n}", "Set")
                model._create_command("fit", "Fit", "")
                model._end_command_set()
                for name in ["view.affine", "pivot.position"]:
                    standin.start_readers(handle, name, 2)
                live.append(model)
                if len(live) > 3:
                    live.pop(0)  # dropped while its readers go on
                    gc.collect()
                n += 1
            model = None
            live.clear()
            gc.collect()
            results = standin.stop_readers()
        self.assertGreater(results.get(0, 0), 0)
        self.assertLessEqual(set(results), {0, OUT_OF_RANGE})
        self.assertEqual(standin.connections(), [])
        # Every message is whole, and says the cookie is unknown: a callback
        # that meets a detached model is answered without one.
        text = "".join(errors)
        heads = [line for line in text.splitlines() if "exception thrown in GetValue" in line]
        self.assertTrue(all(line.startswith("std::out_of_range exception thrown in GetValue(0x")
                            for line in heads))
        self.assertEqual(text.count("exception thrown"), len(heads))


if __name__ == "__main__":
    unittest.main()
