"""The interpreter ending while the library's threads still call its models."""

import os
import re
import subprocess
import sys
import unittest

# Two enabled models, each read by eight native threads; the script then ends
# without stopping the threads or dropping the models. An exit handler
# registered before _quarnet runs after the module's own, and reports how
# many hooks were still running then and how many began afterwards, and
# what a model made from then on can do.
SCRIPT = r"""
import atexit, sys, threading, time

counts = threading.Lock()
entered = finished = 0

def after_the_module():
    seen = entered
    time.sleep(0.05)
    print(f"inside={entered - finished} began={entered - seen}", flush=True)
    late = Reading()
    late._put_profile_hint("late")
    try:
        late._enable_navigation(True)
    except RuntimeError as e:
        print(f"late: {e}", flush=True)

atexit.register(after_the_module)

import _quarnet as q
import _zelvit_standin as standin
from support import Model, enabled

sleep, leak = float(sys.argv[1]), sys.argv[2] == "leak"

class Reading(Model):
    def _get_camera_matrix(self):
        global entered, finished
        with counts:
            entered += 1
        time.sleep(sleep)
        with counts:
            finished += 1
        return q.ZelvitMatrix()

models = [Reading(), Reading()]
for n, model in enumerate(models):
    standin.start_readers(enabled(model, f"exit {n}"), "view.affine", 8)
time.sleep(0.2)
if leak:  # models the interpreter never frees
    import ctypes
    for model in models:
        ctypes.pythonapi.Py_IncRef(ctypes.py_object(model))
"""

# Once the interpreter has freed a model its cookie is unknown; the readers,
# which keep the rows in hand, then get this message until the process ends.
UNKNOWN_COOKIE = re.compile(
    r"(std::out_of_range exception thrown in GetValue\(0x[0-9a-f]+, view\.affine, value\)\n"
    r"nullCookie does not exist in the Collection\n)*")

CASES = [  # hook's sleep in seconds, whether the models are leaked, runs
    (0.0, False, 3),
    (0.05, False, 3),
    (0.0, True, 1),
    (0.05, True, 1),
]


class ExitTest(unittest.TestCase):
    def test_exit_with_library_threads_calling(self):
        here = os.path.dirname(os.path.abspath(__file__))
        for sleep, leak, runs in CASES:
            for run in range(runs):
                with self.subTest(sleep=sleep, leak=leak, run=run):
                    done = subprocess.run(
                        [sys.executable, "-B", "-c", SCRIPT, str(sleep), "leak" if leak else "drop"],
                        cwd=here, capture_output=True, text=True, timeout=60)
                    self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                    self.assertEqual(done.stdout, "inside=0 began=0\n"
                                                  "late: The navigation model is detached from the library.\n")
                    if leak:  # their cookies stay, leading nowhere: not a word
                        self.assertEqual(done.stderr, "")
                    else:
                        self.assertRegex(done.stderr, r"\A" + UNKNOWN_COOKIE.pattern + r"\Z")


if __name__ == "__main__":
    unittest.main()
