"""Shared pieces of the Python tests: a complete model and stderr capture."""

import contextlib
import ctypes
import os
import struct
import sys
import tempfile
import threading
import time
import types
import unittest

import _quarnet as q
import _zelvit_standin as standin

NOT_IMPLEMENTED = 0x8004004E
EXCEPTION_IN_CALL = 0x80040005
OUT_OF_RANGE = 0x80040016
NO_DATA = 0x80040060

# A getter read with fill=FILL starts from a record whose payload bytes are all
# FILL; each double in it then reads as FILLED until something writes it.
FILL = 0xA5
FILLED = struct.unpack("<d", bytes([FILL]) * 8)[0]

FIELDS = {
    q.ZelvitPoint: ("x", "y", "z"),
    q.ZelvitVector: ("x", "y", "z"),
    q.ZelvitPlane: ("n", "d"),
    q.ZelvitBox: ("min", "max"),
    q.ZelvitFrustum: ("left", "right", "bottom", "top", "near_plane", "far_plane"),
    q.ZelvitMatrix: tuple(f"m{r}{c}" for r in range(4) for c in range(4)),
}
IDENTITY = [1.0 if r == c else 0.0 for r in range(4) for c in range(4)]


def numbers(value):
    """The numbers a value holds, in field order: [value] for a number."""
    if type(value) not in FIELDS:
        return [value]
    return [n for field in FIELDS[type(value)] for n in numbers(getattr(value, field))]


def untouched(value):
    """Whether a value read with fill=FILL is the record as it was handed over."""
    if isinstance(value, bool):
        return value is True  # a flag of FILL bytes is not 0
    return numbers(value) == [FILLED] * len(numbers(value))


def matrix(*values):
    return q.ZelvitMatrix(*(values or range(16)))


class Model(q.ZelvitNavigationModel):
    """Answers every pure getter hook and records every setter hook."""

    def __init__(self, flag=False, options=0):
        super().__init__(flag, options)
        self.calls = []

    def _get_pointer_position(self): return q.ZelvitPoint(1, 2, 3)
    def _get_view_extents(self): return q.ZelvitBox(-1, -1, -1, 1, 1, 1)
    def _get_view_fov(self): return 45.0
    def _get_view_frustum(self): return q.ZelvitFrustum(-1, 1, -1, 1, 0.1, 100)
    def _get_is_view_perspective(self): return True
    def _get_selection_extents(self): return q.ZelvitBox()
    def _get_selection_transform(self): return matrix()
    def _get_is_selection_empty(self): return False
    def _get_pivot_visible(self): return True
    def _get_camera_matrix(self): return matrix()
    def _get_model_extents(self): return q.ZelvitBox(0, 0, 0, 2, 2, 2)
    def _get_pivot_position(self): return q.ZelvitPoint(4, 5, 6)
    def _get_hit_look_at(self): return q.ZelvitPoint(7, 8, 9)
    def _is_user_pivot(self): return False

    def _set_camera_matrix(self, m): self.calls.append(("_set_camera_matrix", m))
    def _set_view_extents(self, b): self.calls.append(("_set_view_extents", b))
    def _set_view_fov(self, f): self.calls.append(("_set_view_fov", f))
    def _set_view_frustum(self, f): self.calls.append(("_set_view_frustum", f))
    def _set_selection_transform(self, m): self.calls.append(("_set_selection_transform", m))
    def _set_pivot_position(self, p): self.calls.append(("_set_pivot_position", p))
    def _set_pivot_visible(self, v): self.calls.append(("_set_pivot_visible", v))
    def _set_hit_aperture(self, a): self.calls.append(("_set_hit_aperture", a))
    def _set_hit_direction(self, d): self.calls.append(("_set_hit_direction", d))
    def _set_hit_look_from(self, p): self.calls.append(("_set_hit_look_from", p))
    def _set_hit_selection_only(self, s): self.calls.append(("_set_hit_selection_only", s))
    def _set_active_command(self, c): self.calls.append(("_set_active_command", c))



class _LetsGo:
    def __del__(self):
        time.sleep(0)


class Holding(Model):
    """A model whose attributes let go of the interpreter lock as Python frees
    them: objects whose __del__ sleeps (`kind` "sleep") or open files ("file")."""

    def __init__(self, kind):
        super().__init__()
        self.held = [_LetsGo() if kind == "sleep" else open(os.devnull, "rb") for _ in range(20)]

def enabled(model, profile="tests"):
    """Enables `model` under `profile`; returns the stand-in's handle of its connection."""
    before = set(standin.connections())
    model._put_profile_hint(profile)
    model._enable_navigation(True)
    (handle,) = set(standin.connections()) - before
    return handle


class EnabledModelTest(unittest.TestCase):
    """Each test starts from a fresh stand-in with one enabled Model."""

    def setUp(self):
        standin.reset()
        self.model = Model()
        self.handle = enabled(self.model)

    def tearDown(self):
        self.model = None
        standin.reset()


@contextlib.contextmanager
def captured_stderr(into):
    """Collects what native code writes to file descriptor 2 into the list `into`."""
    with tempfile.TemporaryFile(mode="w+b") as sink:
        saved = os.dup(2)
        os.dup2(sink.fileno(), 2)
        try:
            yield
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            sink.seek(0)
            into.append(sink.read().decode("utf-8", "replace"))


class _SetsWhenFreed:
    def __init__(self, event):
        self.event = event

    def __del__(self):
        self.event.set()


def set_when_modules_are_freed(event):
    """Sets `event` once the ending interpreter frees its modules.

    The object that sets it lives in a module of its own: a script's own
    globals may never be freed, while the frames of threads blocked in hooks
    hold them.
    """
    waker = types.ModuleType("waker")
    waker.held = _SetsWhenFreed(event)
    sys.modules["waker"] = waker


def repeated_on_daemon(body, rounds=10):
    """Calls `body()` again and again, for good, on a daemon thread; returns
    an event set once it has returned `rounds` times."""
    done = threading.Event()

    def repeat():
        for _ in range(rounds):
            body()
        done.set()
        while True:
            body()

    threading.Thread(target=repeat, daemon=True).start()
    return done


def child_status(pid, deadline):
    """The exit status of the forked child `pid`, or "hung" when it has not
    ended by `deadline` (on time.monotonic()), after which it is killed."""
    while (done := os.waitpid(pid, os.WNOHANG)) == (0, 0) and time.monotonic() < deadline:
        time.sleep(0.01)
    if done != (0, 0):
        return os.waitstatus_to_exitcode(done[1])
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return "hung"


# Its calls keep the interpreter lock: a thread that waits for the lock stays
# where it is while another looks at it.
_LIBC = ctypes.PyDLL(None)
_LIBC.open.argtypes, _LIBC.open.restype = (ctypes.c_char_p, ctypes.c_int), ctypes.c_int
_LIBC.read.argtypes = (ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t)
_LIBC.read.restype = ctypes.c_ssize_t


def thread_state(native_id):
    """How the thread `native_id` of this process stands, from /proc, read
    without letting go of the interpreter lock: its state letter ("R"
    running, "S" waiting) and where in the kernel it waits (its wait channel:
    "futex_wait_queue" on a lock or condition, "hrtimer_nanosleep" in a
    sleep; "0" where the kernel does not tell)."""
    def read(name):
        fd = _LIBC.open(f"/proc/self/task/{native_id}/{name}".encode(), os.O_RDONLY)
        if fd < 0:
            return ""
        buffer = ctypes.create_string_buffer(512)
        size = _LIBC.read(fd, buffer, len(buffer))
        _LIBC.close(fd)
        return buffer.raw[:max(size, 0)].decode()
    stat = read("stat")
    return stat[stat.rfind(")") + 2:][:1], read("wchan")


_watched = []  # the models exit_settling reads, freed with this module


def exit_settling():
    """An event set once the ending interpreter's exit handler has detached
    every model and waits, without the interpreter lock, for the hooks that
    still run and for the threads away from the lock; it stays set.

    A model of its own, read until the read gets the no-model result, tells
    that the handler has let go of the lock; from then on the main thread
    sleeps only as that wait sleeps between its looks. Call before the end.
    """
    probe = Model()
    handle = enabled(probe, "exit watch")
    _watched.append(probe)
    main = threading.main_thread().native_id
    settling = threading.Event()

    def watch():
        while standin.read(handle, "view.affine")[0] == 0:
            time.sleep(0.001)
        while "nanosleep" not in thread_state(main)[1]:
            time.sleep(0.001)
        settling.set()

    threading.Thread(target=watch, daemon=True).start()
    return settling
