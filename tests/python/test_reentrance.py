"""Hooks that call back into their own model while the library is inside its
create or close call. Each case runs in a child process under a time limit,
since what it guards against is a thread locking itself out."""

import ast
import errno
import os
import subprocess
import sys
import unittest

from support import EXCEPTION_IN_CALL

# argv: the call the library is inside ("create" or "close") and what the
# hook does. Prints what came of it.
SCRIPT = r"""
import sys
import _quarnet as q
import _zelvit_standin as standin
from support import Model

inside, action = sys.argv[1], sys.argv[2]
ACTIONS = {
    "enable": lambda m: m._enable_navigation(True),
    "disable": lambda m: m._enable_navigation(False),
    "new hint": lambda m: m._put_profile_hint("second"),
    "same hint": lambda m: m._put_profile_hint("first"),
    "write": lambda m: m._put_active_commands("chosen"),
}

def state(m):
    return (m._is_enabled(), m._get_profile_hint(), standin.create_calls(), standin.close_calls())

class Reentering(Model):
    outcome = "not called"
    changed = None

    def _get_camera_matrix(self):
        before = state(self)
        try:
            ACTIONS[action](self)
        except RuntimeError as e:
            Reentering.outcome = f"RuntimeError: {e}"
            raise
        else:
            Reentering.outcome = "done"
        finally:
            Reentering.changed = state(self) != before
        return q.ZelvitMatrix()

model = Reentering()
model._put_profile_hint("first")
getattr(standin, f"during_{inside}")("view.affine", False)
model._enable_navigation(True)
(handle,) = standin.connections()
if inside == "close":
    model._enable_navigation(False)
print(repr({
    "outcome": Reentering.outcome,
    "results": [result for result, _ in getattr(standin, f"{inside}_reads")()],
    "enabled": model._is_enabled(),
    "hint": model._get_profile_hint(),
    "changed inside": Reentering.changed,
    "calls": (standin.create_calls(), standin.close_calls()),
    "open": [standin.profile(h) for h in standin.connections()],
    "active set": standin.written(handle, "commands.activeSet"),
}))
"""

REFUSED = ("RuntimeError: Cannot open or close the connection from inside its own open or close: "
           + os.strerror(errno.EDEADLK))

# A call that would change the enabled state or the stored hint is refused;
# one that changes nothing does nothing. Inside create the model still reads
# disabled, inside close still enabled.
CASES = [  # inside, action, hook outcome, library's result, enabled after, open profiles
    ("create", "enable", REFUSED, EXCEPTION_IN_CALL, True, ["first"]),
    ("create", "disable", "done", 0, True, ["first"]),
    ("create", "new hint", REFUSED, EXCEPTION_IN_CALL, True, ["first"]),
    ("create", "same hint", "done", 0, True, ["first"]),
    ("close", "enable", "done", 0, False, []),
    ("close", "disable", REFUSED, EXCEPTION_IN_CALL, False, []),
    ("close", "new hint", REFUSED, EXCEPTION_IN_CALL, False, []),
    ("close", "same hint", "done", 0, False, []),
    # Properties may be read and written from inside the create call.
    ("create", "write", "done", 0, True, ["first"]),
]


class ReentranceTest(unittest.TestCase):
    def test_hooks_calling_back_from_inside_create_and_close(self):
        here = os.path.dirname(os.path.abspath(__file__))
        for inside, action, outcome, result, enabled, open_profiles in CASES:
            with self.subTest(inside=inside, action=action):
                done = subprocess.run([sys.executable, "-B", "-c", SCRIPT, inside, action], cwd=here,
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                seen = ast.literal_eval(done.stdout)
                self.assertEqual(seen["outcome"], outcome)
                self.assertEqual(seen["results"], [result])
                self.assertEqual(seen["enabled"], enabled)
                self.assertEqual(seen["hint"], "first")
                self.assertIs(seen["changed inside"], False)
                self.assertEqual(seen["calls"], (1, int(inside == "close")), "no create or close")
                self.assertEqual(seen["open"], open_profiles)
                self.assertEqual(seen["active set"], "chosen" if action == "write" else None)
                if result == EXCEPTION_IN_CALL:  # the usual message, naming the refusal
                    self.assertIn("Uncaught exception thrown in GetValue(0x", done.stderr)
                    self.assertIn(outcome, done.stderr)
                else:
                    self.assertEqual(done.stderr, "")


if __name__ == "__main__":
    unittest.main()
