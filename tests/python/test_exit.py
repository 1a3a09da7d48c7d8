"""A model's death and the process's end while the library's threads call.

Each case is a script run in a child interpreter under a time limit, several
times: what it guards against is a crash or a hang. Every run must end with
status 0 and write nothing to standard error that tells of a crash, an abort
or a sanitizer report; a case may check its output further.
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import textwrap
import time
import unittest

from support import EXCEPTION_IN_CALL, OUT_OF_RANGE

HERE = os.path.dirname(os.path.abspath(__file__))
# Seconds, for one run: a sound run takes a few at most, and one that waits
# for a child gives up on it after 30. Well inside the limit CTest sets for
# the whole table (tests/python/CMakeLists.txt), so that a run that hangs is
# reported by name.
TIME_LIMIT = 60

# Words that only a crash, an abort or a sanitizer writes.
CRASH = re.compile(r"terminate|Fatal Python error|Sanitizer|runtime error:|Segmentation fault|"
                   r"Aborted|double free|corrupted|thread state must be current")

# What the library's readers may write once a model is freed: its cookie is
# erased, and a reader that keeps the row in hand hears so on every call.
UNKNOWN_COOKIE = re.compile(
    r"std::out_of_range exception thrown in GetValue\(0x[0-9a-f]+, view\.affine, value\)\n"
    r"nullCookie does not exist in the Collection\n")
# And a hook that raises: one whole message per call.
RAISED = re.compile(
    r"Uncaught exception thrown in GetValue\(0x[0-9a-f]+, view\.affine, value\)\n"
    r"(?:\n\t\[[-0-9., ]*\]){4}ValueError: boom\n\nAt:\n(?:  .*\n)+\n")

PRELUDE = """\
import atexit, gc, os, sys, threading, time, warnings
import _quarnet as q
import _zelvit_standin as standin
from support import Model, enabled
"""

# The module's exit handler runs first; one registered before the import
# runs after it, and reports what a hook, a library read and Python calls
# meet from then on. argv: "quick" hooks, or hooks "waiting" until the exit
# waits for them; "drop" or "leak" the models.
READERS_AT_EXIT = """\
import atexit, sys, threading
counts = threading.Condition()
entered = finished = 0

def after_the_module():
    seen = entered
    assert standin.wait_reads(16)  # the readers call on, and meet shut gates
    print(f"inside={entered - finished} began={entered - seen}")
    print("read", hex(standin.read(handles[0], "view.affine")[0]))
    print("units", models[0]._get_units_to_meters())
    try:
        q.ZelvitNavigationModel(False, 0)._get_view_fov()
    except RuntimeError as e:
        print("pure:", e)
    late = Reading()
    late._put_profile_hint("late")
    try:
        late._enable_navigation(True)
    except RuntimeError as e:
        print(f"late: {e}")

atexit.register(after_the_module)

import _quarnet as q
import _zelvit_standin as standin
from support import Model, enabled, exit_settling

waiting, leak = sys.argv[1] == "waiting", sys.argv[2] == "leak"
if waiting:
    settling = exit_settling()

class Reading(Model):
    def _get_camera_matrix(self):
        global entered, finished
        with counts:
            entered += 1
            counts.notify_all()
        if waiting:
            settling.wait()
        with counts:
            finished += 1
        return q.ZelvitMatrix()

models = [Reading(), Reading()]
handles = [enabled(model, f"exit {n}") for n, model in enumerate(models)]
for handle in handles:
    standin.start_readers(handle, "view.affine", 8)
if waiting:  # every reader inside a hook
    with counts:
        assert counts.wait_for(lambda: entered == 16, timeout=30)
else:
    assert standin.wait_reads(16)
if leak:  # models the interpreter never frees
    import ctypes
    for model in models:
        ctypes.pythonapi.Py_IncRef(ctypes.py_object(model))
"""
READERS_AT_EXIT_OUTPUT = (
    "inside=0 began=0\n"
    f"read {hex(OUT_OF_RANGE)}\n"
    "units 0.0\n"
    'pure: Tried to call pure virtual function "NavigationModel::_get_view_fov"\n'
    "late: The navigation model is detached from the library.\n")

# The exit waits for the hooks of every model, not only for one's: the hooks
# of one model ran quickly on the library's threads and are done; those of
# the other return only once the exit waits for them, which it does only
# while it has not seen every model drained. A handler that runs after the
# module's then finds no hook inside. argv: which model was made first.
SETTLES_EVERY_MODEL = """\
import atexit, sys, threading

def after_the_modules():
    print("hooks inside", Counted.inside)

atexit.register(after_the_modules)

import _quarnet as q
import _zelvit_standin as standin
from support import Model, enabled, exit_settling

settling = exit_settling()
counts = threading.Condition()

class Counted(Model):
    inside = 0

    def __init__(self, waits):
        super().__init__()
        self.waits = waits

    def _get_camera_matrix(self, *written):
        with counts:
            Counted.inside += 1
            counts.notify_all()
        if self.waits:
            settling.wait()
        with counts:
            Counted.inside -= 1
        return None if written else q.ZelvitMatrix()

    _set_camera_matrix = _get_camera_matrix

kinds = ["quick", "waiting"] if sys.argv[1] == "quick" else ["waiting", "quick"]
models = {kind: Counted(kind == "waiting") for kind in kinds}
handles = {kind: enabled(model, kind) for kind, model in models.items()}
standin.start_writers(handles["quick"], "view.affine", q.ZelvitMatrix(), 4)
assert standin.wait_writes(8)
standin.stop_writers()
standin.start_readers(handles["waiting"], "view.affine", 4)
with counts:
    assert counts.wait_for(lambda: Counted.inside == 4, timeout=30)
"""

# argv: the share of calls whose hook raises; "write" for the library's
# threads to write the camera (the matrix of WRITTEN) instead of reading it.
RAISING_AT_EXIT = PRELUDE + """
share = float(sys.argv[1])
writes = sys.argv[2:] == ["write"]
calls = 0

def called():
    global calls
    calls += 1
    if calls * share >= 1:
        calls = 0
        raise ValueError("boom")

class Raising(Model):
    def _get_camera_matrix(self):
        called()
        return q.ZelvitMatrix()

    def _set_camera_matrix(self, m):
        called()

model = Raising()
if writes:
    standin.start_writers(enabled(model), "view.affine", q.ZelvitMatrix(*range(16)), 8)
    assert standin.wait_writes(200)
else:
    standin.start_readers(enabled(model), "view.affine", 8)
    assert standin.wait_reads(200)
"""

# argv: how many daemon threads, and what each makes and drops. The process
# ends once each has done so a few times (and a reader has read the latest).
DAEMONS_MAKING_MODELS = PRELUDE + """
import itertools
from support import repeated_on_daemon
count, kind = int(sys.argv[1]), sys.argv[2]
latest = []
churns = itertools.count(1)

def bare():
    q.ZelvitNavigationModel(False, 0)

def churned():
    model = Model()
    latest[:] = [enabled(model, f"churn {next(churns)}")]
    del model

def reading():
    try:
        standin.read_on_thread(latest[0], "view.affine")
    except (IndexError, RuntimeError):
        pass

going = [repeated_on_daemon(bare if kind == "bare" else churned) for _ in range(count)]
if kind == "churned":
    assert going[0].wait(30)
    going.append(repeated_on_daemon(reading))
for started in going:
    assert started.wait(30)
"""

# A daemon thread drops a model while the library's threads are inside a hook
# that holds no reference to the model; the process ends meanwhile, and the
# hooks return as the exit waits for them and for the daemon.
# argv: "staticmethod" or "delegate".
DESTROYED_WHILE_READ_AT_EXIT = PRELUDE + """
from support import exit_settling
kind = sys.argv[1]
settling = exit_settling()
inside = threading.Semaphore(0)

def camera():
    inside.release()
    settling.wait()
    return q.ZelvitMatrix()

class Static(Model):
    _get_camera_matrix = staticmethod(camera)

class Delegating(Model):
    def __init__(self):
        super().__init__()
        self._get_camera_matrix = camera

holder = [Static() if kind == "staticmethod" else Delegating()]
standin.start_readers(enabled(holder[0]), "view.affine", 4)
for _ in range(4):
    assert inside.acquire(timeout=30)

def drop():
    holder.clear()

threading.Thread(target=drop, daemon=True).start()
# Nothing that frees the model runs Python code before its destructor lets
# go of the lock to wait for the hooks: once the holder is seen empty, the
# daemon waits there.
while holder:
    time.sleep(0.001)
"""

# argv: what the hook waits for: an event nobody sets, a lock the main thread
# holds to its end, or an event set once the exit has given up waiting for it
# (with time for the hooks to finish, or just as the interpreter ends, or by
# the interpreter itself as it frees what it held, so that it ends the thread
# inside the hook).
BLOCKED_AT_EXIT = """\
import atexit, sys, threading
kind = sys.argv[1]
woken = threading.Event()

def wake():
    woken.set()
    if kind == "woken_in_atexit":
        assert standin.wait_reads(2)  # the hooks returned, their calls are done
        print("woken")

if kind in ("woken_in_atexit", "woken_at_end"):
    atexit.register(wake)  # runs after the module's handler

import _quarnet as q
import _zelvit_standin as standin
from support import Model, enabled, set_when_modules_are_freed

held = threading.Lock()
if kind == "lock":
    held.acquire()
inside = threading.Semaphore(0)

class Blocking(Model):
    def _get_camera_matrix(self):
        inside.release()
        if kind == "lock":
            held.acquire()
        else:
            woken.wait()
        return q.ZelvitMatrix()

if kind == "woken_when_freed":
    set_when_modules_are_freed(woken)

model = Blocking()
standin.start_readers(enabled(model), "view.affine", 2)
assert inside.acquire(timeout=30) and inside.acquire(timeout=30)
print("ending", flush=True)
"""

# The interpreter, as it frees its modules, ends a library thread inside a
# setter hook, or while a getter's result is converted: the hook's argument,
# or the result, is not the thread's to release, and it touches nothing of
# Python as it goes. argv: "setter" or "conversion".
ENDED_INSIDE_A_CALL = PRELUDE + """
from support import set_when_modules_are_freed
woken, inside = threading.Event(), threading.Semaphore(0)
set_when_modules_are_freed(woken)

def blocked():
    inside.release()
    woken.wait()

class Converted:
    def __float__(self):
        blocked()
        return 1.0

class Blocking(Model):
    def _set_camera_matrix(self, m):
        blocked()

    def _get_view_fov(self):
        return Converted()

model = Blocking()
handle = enabled(model)
if sys.argv[1] == "setter":
    standin.start_writers(handle, "view.affine", q.ZelvitMatrix(), 2)
else:
    standin.start_readers(handle, "view.fov", 2)
assert inside.acquire(timeout=30) and inside.acquire(timeout=30)
print("ending", flush=True)
"""

# Python clears a model's attributes before the model itself goes; the
# objects it held let go of the interpreter lock as they go, while the
# library's threads read the model (or write it). argv: "sleep" or "file",
# and "write" for writers.
FREED_WHILE_READ = PRELUDE + """
from support import Holding
kind = sys.argv[1]
if sys.argv[2:] == ["write"]:
    def start(handle):
        standin.start_writers(handle, "view.affine", q.ZelvitMatrix(*range(16)), 4)
    wait, stop = standin.wait_writes, standin.stop_writers
else:
    def start(handle):
        standin.start_readers(handle, "view.affine", 4)
    wait, stop = standin.wait_reads, standin.stop_readers

results = {}
for _ in range(30):
    model = Holding(kind)
    start(enabled(model))
    assert wait(1)  # one call found the model
    del model
    assert wait(5)  # one of them came after it went (4 threads, one call each in flight)
    for result, count in stop().items():
        results[result] = results.get(result, 0) + count
print(sorted(results))
"""

# The library's threads read a model, and are inside its hook when the
# process forks: the child has none of them, and what they hold stays held.
# They wait in the hook across the fork, so that none allocates then (the
# sanitizer's allocator of this toolchain does not hold its locks across a
# fork). argv: what the child does before it ends normally.
FORKED_WITH_CALLBACKS = PRELUDE + """
from support import child_status
warnings.simplefilter("ignore", DeprecationWarning)  # forking with threads, on purpose
what = sys.argv[1]
gate = threading.Condition()
shut, inside = False, 0

def camera():  # holds no reference to the model, which the child may drop
    global inside
    with gate:
        inside += 1
        gate.notify_all()
        gate.wait_for(lambda: not shut)
        inside -= 1
    return q.ZelvitMatrix()

class Gated(Model):
    _get_camera_matrix = staticmethod(camera)

model = Gated()
standin.start_readers(enabled(model, "parent"), "view.affine", 4)
assert standin.wait_reads(4)
with gate:
    shut = True
    assert gate.wait_for(lambda: inside == 4, timeout=30)
pid = os.fork()
if pid == 0:
    if what == "drop":
        del model
    elif what == "new":
        fresh = Model()
        handle = enabled(fresh, "child")
        print("child read", standin.read(handle, "view.affine")[0], flush=True)
        standin.start_readers(handle, "view.affine", 2)
        assert standin.wait_reads(1)
        print("child readers", sorted(standin.stop_readers()), flush=True)
    print("child ends", flush=True)
else:
    with gate:
        shut = False
        gate.notify_all()
    status = child_status(pid, time.monotonic() + 20)
    print("child hung" if status == "hung" else f"child status {status}")
"""

# Only the main interpreter may import the module; one that shares its lock
# is refused, whether it tries before the main interpreter or after.
# argv: "after" or "before", and how the subinterpreter is made.
SUBINTERPRETER = """\
import sys, threading, time
order, how = sys.argv[1], sys.argv[2]

def in_subinterpreter(code):
    if how == "testcapi":
        import _testcapi
        return _testcapi.run_in_subinterp(code)
    import _interpreters
    interp = _interpreters.create("legacy")
    try:
        return _interpreters.exec(interp, code)
    finally:
        _interpreters.destroy(interp)

ATTEMPT = '''
try:
    import _quarnet
except ImportError as e:
    print("refused:", e, flush=True)
else:
    print("imported", flush=True)
'''
if order == "after":
    import _quarnet
in_subinterpreter(ATTEMPT)
import _quarnet as q
import _zelvit_standin as standin
from support import Model, enabled
model = Model()
handle = enabled(model)
print("main read", standin.read(handle, "view.affine")[0], standin.read_on_thread(handle, "view.affine")[0])
standin.start_readers(handle, "view.affine", 2)
assert standin.wait_reads(1)
print("main readers", sorted(standin.stop_readers()))
"""
SUBINTERPRETER_OUTPUT = ("refused: The module _quarnet can only be imported by the main interpreter.\n"
                         "main read 0 0\n"
                         "main readers [0]\n")

# The main interpreter imports the module again once it has left
# sys.modules, and gets the same module, with a reference of its own: nothing
# but sys.modules holds it meanwhile.
IMPORTED_AGAIN = """\
import gc, sys
import _quarnet
first = id(_quarnet)
del _quarnet
same = []
for _ in range(4):
    del sys.modules["_quarnet"]
    gc.collect()
    import _quarnet
    same.append(id(_quarnet) == first)
    del _quarnet
    gc.collect()
print("same", same)
import _quarnet as q
import _zelvit_standin as standin
from support import Model, enabled
model = Model()
print("read", standin.read(enabled(model), "view.fov"), q.ZelvitPoint(1, 2, 3).y)
"""

# The stand-in's Python control, on daemon threads, while the process ends
# (once each has gone round a few times).
STANDIN_AT_EXIT = PRELUDE + """
import itertools
from support import repeated_on_daemon
model = Model()
handle = enabled(model)
creates = itertools.count(1)

def reading():
    standin.read_on_thread(handle, "view.affine")

def creating():
    other = Model()
    standin.during_create("view.affine", True)
    enabled(other, f"create {next(creates)}")
    standin.create_reads()
    del other

def starting_and_stopping():
    standin.start_readers(handle, "view.affine", 2)
    time.sleep(0.001)
    standin.stop_readers()

for going in [repeated_on_daemon(body) for body in (reading, creating, starting_and_stopping)]:
    assert going.wait(30)
"""

# An isolated subinterpreter (its own lock, the extension check on) tries a
# module before the main interpreter has it: refused, though the module's
# init ran in the main interpreter on a thread state made for it, then
# deleted. The main interpreter then imports both modules on the same
# thread, and a hook raises in a library call, whose message is made with
# the lock. argv: the module tried, the call ("read", "write", or
# "create": a read inside the library's create), and the thread it all
# happens on ("main" or "worker").
ISOLATED_SUBINTERPRETER_FIRST = """\
import sys, threading
which, call, where = sys.argv[1:]

def attempt():
    import _interpreters
    interp = _interpreters.create()
    try:
        _interpreters.exec(interp, f'''
try:
    import {which}
except ImportError as e:
    print("refused:", e, flush=True)
else:
    print("imported", flush=True)
''')
    finally:
        _interpreters.destroy(interp)

def body():
    attempt()
    import _quarnet as q
    import _zelvit_standin as standin
    from support import Model, enabled

    class Raising(Model):
        def _get_camera_matrix(self):
            raise ValueError("boom")

        def _set_camera_matrix(self, m):
            raise ValueError("boom")

    model = Raising()
    if call == "create":
        standin.during_create("view.affine", False)
    handle = enabled(model)
    if call == "create":
        ((result, _),) = standin.create_reads()
    elif call == "read":
        result = standin.read(handle, "view.affine")[0]
    else:
        result = standin.write(handle, "view.affine", q.ZelvitMatrix())
    print(call, hex(result))

if where == "worker":
    worker = threading.Thread(target=body)
    worker.start()
    worker.join()
else:
    body()
"""
# Six threads try the import from isolated subinterpreters at once, with a
# short switch interval, before the main interpreter imports or while it
# does. CPython runs each try's init in the main interpreter; each module is
# filled once, and every try gets CPython's refusal. argv: which module the
# threads try ("_quarnet", "_zelvit_standin" or "both"), and "before" or
# "while".
SUBINTERPRETERS_AT_ONCE = """\
import sys, threading
sys.setswitchinterval(1e-6)
assert "atexit" not in sys.modules  # its first import passes the lock on
which, when = sys.argv[1:]
names = ["_quarnet", "_zelvit_standin"] if which == "both" else [which]
THREADS = 6
start = threading.Barrier(THREADS + (when == "while"))
refusals = []

def attempt(n):
    import _interpreters
    interp = _interpreters.create()
    try:
        start.wait()
        failed = _interpreters.exec(interp, f"import {names[n % len(names)]}")
        refusals.append(failed.msg if failed else "imported")
    finally:
        _interpreters.destroy(interp)

tries = [threading.Thread(target=attempt, args=(n,)) for n in range(THREADS)]
for t in tries:
    t.start()
if when == "while":
    start.wait()
else:
    for t in tries:
        t.join()
import _quarnet as q
import _zelvit_standin as standin
for t in tries:
    t.join()
import atexit
from support import Model, enabled
cpython = {f"module {name} does not support loading in subinterpreters" for name in names}
print("refusals", "as CPython's" if set(refusals) <= cpython and len(refusals) == THREADS
      else refusals)
print("exit handlers", atexit._ncallbacks())  # a plain import leaves the modules' two

class Raising(Model):
    def _get_camera_matrix(self):
        raise ValueError("boom")

model = Raising()
print("read", hex(standin.read(enabled(model), "view.affine")[0]))
"""

# The process forks while a thread's import fills the module: the thread is
# held at the fill's first import, which passes the interpreter lock on. The
# child has a fill lock of its own and finds nothing registered, so it
# imports and reads; the parent's import then completes. argv: the module the
# thread imports.
FORKED_WHILE_FILLING = """\
import builtins, os, sys, threading, time, warnings
warnings.simplefilter("ignore", DeprecationWarning)  # forking with threads, on purpose
assert "atexit" not in sys.modules
which = sys.argv[1]
parent = os.getpid()
filling, release = threading.Event(), threading.Event()
plain_import = builtins.__import__

def holding_the_fill(name, *args):
    if name == "atexit" and os.getpid() == parent and not release.is_set():
        filling.set()
        release.wait(60)
    return plain_import(name, *args)

builtins.__import__ = holding_the_fill

def read_of_a_raising_hook():
    import _zelvit_standin as standin
    from support import Model, enabled

    class Raising(Model):
        def _get_camera_matrix(self):
            raise ValueError("boom")

    model = Raising()
    return hex(standin.read(enabled(model), "view.affine")[0])

importing = threading.Thread(target=__import__, args=(which,))
importing.start()
assert filling.wait(60)
pid = os.fork()
if pid == 0:
    # The import machinery's own locks of the module stay with the thread the
    # child lacks; only the module's lock is the module's to free.
    import _frozen_importlib
    for name in ("_quarnet", "_zelvit_standin"):
        _frozen_importlib._module_locks.pop(name, None)
    print("child read", read_of_a_raising_hook(), flush=True)
    sys.exit(0)
# The child is on its own from the fork: the parent's import may go on first
# (support, which imports the module, waits for it).
release.set()
importing.join()
from support import child_status
print("child status", child_status(pid, time.monotonic() + 30))
print("read", read_of_a_raising_hook())
import atexit
print("exit handlers", atexit._ncallbacks())
"""

# A write's message shows the value written in the call.
RAISED_IN_WRITE = re.compile(
    r"Uncaught exception thrown in SetValue\(0x[0-9a-f]+, view\.affine,"
    r"(?:\n\t\[[-0-9., ]*\]){4}\)\nValueError: boom\n\nAt:\n(?:  .*\n)+\n")

# A handler registered before the import runs after the modules' own, on the
# thread that ends the interpreter: it may still let go of the lock to wait
# for the stand-in's threads, and it comes back. The model is detached by
# then, so a read gets the no-model result. argv: "read_on_thread", or
# "stop_readers" (of readers started before the end).
WAITS_AFTER_THE_MODULES = """\
import atexit, sys
what = sys.argv[1]

def after_the_modules():
    if what == "read_on_thread":
        print("read on a thread", hex(standin.read_on_thread(handle, "view.affine")[0]))
    else:
        print("readers stopped with", set(standin.stop_readers()) <= {0, OUT_OF_RANGE})

atexit.register(after_the_modules)

import _quarnet as q
import _zelvit_standin as standin
from support import OUT_OF_RANGE, Model, enabled

model = Model()
handle = enabled(model)
print("read on a thread", hex(standin.read_on_thread(handle, "view.affine")[0]))
if what == "stop_readers":
    standin.start_readers(handle, "view.affine", 2)
"""

# Once the module's exit handler has run, a daemon thread drops a model that
# no callback is inside: the destructor has nothing to wait for and keeps
# the lock, so the daemon goes on (and makes more models). A handler that
# runs after the module's tells it when, and waits for it. argv: "idle"
# (never enabled) or "enabled" (read once, nothing reading it since).
DROPPED_AFTER_THE_EXIT = """\
import atexit, sys, threading
kind = sys.argv[1]
go, dropped = threading.Event(), threading.Event()

def after_the_modules():
    go.set()
    print("dropped", dropped.wait(20))

atexit.register(after_the_modules)

import _quarnet as q
import _zelvit_standin as standin
from support import Model, enabled

holder = [Model()]
if kind == "enabled":
    standin.read(enabled(holder[0]), "view.affine")

def drop():
    go.wait()
    holder.clear()
    dropped.set()
    while True:
        q.ZelvitNavigationModel(False, 0)

threading.Thread(target=drop, daemon=True).start()
"""

# A daemon thread drops a model while hooks run in it on the library's
# threads (hooks that hold no reference to it), and the process ends while
# the daemon waits for them in the model's destructor, away from the lock.
# argv: when the hooks finish: "soon", once the exit waits for them, and the
# exit waits for the daemon to come back and finish the drop; or only once
# the exit has given up waiting (woken as in BLOCKED_AT_EXIT), and the daemon
# stays away for good.
DROPPED_WHILE_HOOKS_RUN_AT_EXIT = """\
import atexit, sys, threading, time
kind = sys.argv[1]
woken, dropped = threading.Event(), threading.Event()

def after_the_modules():
    if kind in ("woken_in_atexit", "woken_at_end"):
        woken.set()
    if kind == "woken_in_atexit":
        # The hooks return and the readers call on while this thread waits
        # without the lock: the daemon's wait ends meanwhile, and a daemon
        # that came back would drop then.
        assert standin.wait_reads(100)
    print("dropped", dropped.wait(20) if kind == "soon" else dropped.is_set())

atexit.register(after_the_modules)

import _quarnet as q
import _zelvit_standin as standin
from support import Model, enabled, exit_settling, set_when_modules_are_freed

if kind == "soon":
    woken = exit_settling()  # the hooks return once the exit waits for them
inside = threading.Event()

def camera():
    inside.set()
    woken.wait()
    return q.ZelvitMatrix()

class Delegating(Model):
    def __init__(self):
        super().__init__()
        self._get_camera_matrix = camera

if kind == "woken_when_freed":
    set_when_modules_are_freed(woken)

holder = [Delegating()]
standin.start_readers(enabled(holder[0]), "view.affine", 2)
inside.wait()

def drop():
    holder.clear()
    dropped.set()

threading.Thread(target=drop, daemon=True).start()
# Nothing that frees the model runs Python code before its destructor lets
# go of the lock to wait for the hooks: once the holder is seen empty, the
# daemon is away.
while holder:
    time.sleep(0.001)
print("ending", flush=True)
"""

# A wait without the lock that begins once the exit has begun does not come
# back: a daemon frees a model whose attribute's __del__ waits until the exit
# waits (for a hook that another model's reader keeps running); the model's
# destructor then waits for the model's own hook, which returns only once
# the daemon waits there. The daemon never finishes the drop: the model's
# connection stays open.
WAIT_BEGUN_AFTER_THE_EXIT = """\
import atexit, sys, threading, time
came_back = threading.Event()

def after_the_modules():
    print("waited in the exit", leaving.is_set())
    print("came back", came_back.is_set(), "closed", handle not in standin.connections())

atexit.register(after_the_modules)

import _quarnet as q
import _zelvit_standin as standin
from support import Model, enabled, exit_settling

settling = exit_settling()
deleting, leaving, forever = threading.Event(), threading.Event(), threading.Event()
inside = threading.Semaphore(0)

class WaitsForTheExit:
    def __del__(self):
        deleting.set()
        settling.wait()
        leaving.set()

def camera():
    inside.release()
    leaving.wait()
    # __del__ is the last Python code before the model's destructor: once the
    # daemon is back in drop while this thread holds the lock, it waits there.
    while sys._current_frames()[dropping.ident].f_code is not drop.__code__:
        time.sleep(0.001)
    return q.ZelvitMatrix()

def blocked_camera():
    inside.release()
    forever.wait()
    return q.ZelvitMatrix()

class Freed(Model):
    _get_camera_matrix = staticmethod(camera)  # holds no reference to the model

class Blocking(Model):
    _get_camera_matrix = staticmethod(blocked_camera)

holder = [Freed()]
holder[0].held = WaitsForTheExit()
handle = enabled(holder[0], "freed")
kept = Blocking()
standin.start_readers(handle, "view.affine", 1)
standin.start_readers(enabled(kept, "kept"), "view.affine", 1)
assert inside.acquire(timeout=30) and inside.acquire(timeout=30)

def drop():
    holder.clear()
    came_back.set()

dropping = threading.Thread(target=drop, daemon=True)
dropping.start()
assert deleting.wait(30)
"""

# Daemon threads free models whose attributes let go of the lock as they go
# (see FREED_WHILE_READ), so the exit handler may meet a model Python is
# freeing; a handler that runs after the modules' lets go of the lock too,
# and the daemons free more meanwhile. argv: "sleep" or "file", and "idle"
# or "read" (the library's threads read each model as it goes).
FREED_BY_DAEMONS_AT_EXIT = """\
import atexit, sys, threading, time
kind, reading = sys.argv[1], sys.argv[2] == "read"

def after_the_modules():
    for _ in range(10):
        time.sleep(0.002)

atexit.register(after_the_modules)

import _quarnet as q
import _zelvit_standin as standin
from support import Holding, enabled

freed = threading.Semaphore(0)
enabling = threading.Lock()  # enabled() tells its connection from the list before and after

def churn(n):
    while True:
        model = Holding(kind)
        try:
            with enabling:
                handle = enabled(model, f"daemon {n}")
        except RuntimeError:  # made after the exit handler: detached from the start
            handle = None
        if reading and handle is not None:
            standin.start_readers(handle, "view.affine", 2)
        del model
        if reading and handle is not None:
            standin.stop_readers()
        freed.release()

for n in range(4):
    threading.Thread(target=churn, args=(n,), daemon=True).start()
for _ in range(20):
    freed.acquire()
"""


# What the library's writes may write: the matrix every writer writes, in the
# message of a cookie that is no longer known, and in the head of one whose
# setter raised.
WRITTEN = "".join(f"\n\t[{', '.join(str(4 * row + n) for n in range(4))}]" for row in range(4))
UNKNOWN_COOKIE_WRITTEN = re.compile(
    r"std::out_of_range exception thrown in SetValue\(0x[0-9a-f]+, view\.affine, value\)\n"
    + re.escape(WRITTEN) + r"Cookie does not exist in the Collection\n")
RAISED_WRITING = re.compile(
    r"Uncaught exception thrown in SetValue\(0x[0-9a-f]+, view\.affine," + re.escape(WRITTEN)
    + r"\)\nValueError: boom\n\nAt:\n(?:  .*\n)+\n")

# A thread waits without the interpreter lock when the process forks: it
# drops a model whose hook blocks the library's threads, and waits in the
# model's destructor for them. The child lacks that thread, and its exit must
# not wait for it. That exit waits, for at most quarnet::kExitWait, for the
# threads away from the lock and for the models it holds; it lets a model go
# once that wait settled, and keeps it for good when the wait runs out. So
# the child's own model, dropped by a handler that runs after the module's,
# is freed only when the child did not count the parent's thread. No clock
# decides: a span measured under load may pass any bound below the wait's.
FORKED_WHILE_AWAY = """\
import atexit, os, sys, threading, time, warnings, weakref
kept = []

def after_the_module():
    if kept:
        freed = weakref.ref(kept[0])
        kept.clear()
        print("child model", "freed" if freed() is None else "kept", flush=True)

atexit.register(after_the_module)  # before the import: runs after the module's handler

import _quarnet as q
import _zelvit_standin as standin
from support import Model, child_status, enabled

warnings.simplefilter("ignore", DeprecationWarning)  # forking with threads, on purpose
inside, woken, finalizing = threading.Semaphore(0), threading.Event(), threading.Event()

def camera():
    inside.release()
    woken.wait()
    return q.ZelvitMatrix()

class Blocking(Model):
    _get_camera_matrix = staticmethod(camera)  # holds no reference to the model

    def __del__(self):
        finalizing.set()

holder = [Blocking()]
standin.start_readers(enabled(holder[0], "parent"), "view.affine", 2)
# Both inside, so that no thread allocates across the fork (see FORKED_WITH_CALLBACKS).
assert inside.acquire(timeout=30) and inside.acquire(timeout=30)

def drop():
    holder.clear()

dropping = threading.Thread(target=drop)
dropping.start()
# __del__ is the last Python code before the destructor, which lets go of
# the lock only to wait for the hook: once __del__ has run, and the thread
# is back in drop while this one holds the lock, it waits there.
assert finalizing.wait(30)
deadline = time.monotonic() + 30
while sys._current_frames()[dropping.ident].f_code is not drop.__code__:
    assert time.monotonic() < deadline
    time.sleep(0.001)
pid = os.fork()
if pid == 0:
    kept.append(Model())
    enabled(kept[0], "child")
    sys.exit(0)
woken.set()
dropping.join()
status = child_status(pid, time.monotonic() + 30)
print("child hung" if status == "hung" else f"child status {status}")
assert standin.wait_reads(3)  # one of them came after the model went
print("parent readers", sorted(standin.stop_readers()))
"""

# A child forked while a thread asks for the lock back, once done waiting
# without it, ends: that thread, which the child lacks, is not waited for.
# The lock passes only when a thread lets go of it, not because another
# waits for it (a long switch interval): the daemon lets go of it in every
# call of the stand-in's, and once this thread has it, the daemon only asks
# for it back, and waits: the only place where it waits in the kernel.
FORKED_WHILE_RETURNING = """\
import os, sys, threading, time, warnings
import _zelvit_standin as standin
from support import child_status, thread_state

warnings.simplefilter("ignore", DeprecationWarning)  # forking with threads, on purpose
sys.setswitchinterval(100)
looping = threading.Event()

def letting_go():
    looping.set()
    while True:
        standin.create_reads()  # waits, without the lock, for no threads

daemon = threading.Thread(target=letting_go, daemon=True)
daemon.start()
assert looping.wait(30)
deadline = time.monotonic() + 30
while thread_state(daemon.native_id)[0] != "S":  # looks without letting go of the lock
    assert time.monotonic() < deadline
pid = os.fork()
if pid == 0:
    sys.exit(0)
sys.setswitchinterval(0.005)
status = child_status(pid, time.monotonic() + 20)
print("child hung" if status == "hung" else f"child status {status}")
"""

# The process forks again and again while the library's threads hear, on
# every call, that their cookie is unknown: registry lookups and diagnostic
# messages, without the interpreter lock, at every fork. Each child makes a
# model of its own, has a read of a hook it lacks reported, and reads the
# model; none may hang. argv: how many children.
FORKED_AGAIN_AND_AGAIN = PRELUDE + """
# The sanitizer's allocator of this toolchain does not hold its locks across
# a fork, and its quarantine takes one as the readers free what they
# allocate: a child could inherit it held. Without the quarantine, threads
# that allocate and free the same sizes over and over take none.
if "ASAN_OPTIONS" in os.environ and "quarantine_size_mb=0" not in os.environ["ASAN_OPTIONS"]:
    os.environ["ASAN_OPTIONS"] += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
    os.execv(sys.executable, sys.orig_argv)
from support import EXCEPTION_IN_CALL, captured_stderr, child_status
warnings.simplefilter("ignore", DeprecationWarning)  # forking with threads, on purpose
# the record read (a double, zero) before the text
PURE = ("Uncaught exception thrown in GetValue(0x{:x}, view.fov, value)\\n"
        '0Tried to call pure virtual function "NavigationModel::_get_view_fov"\\n')

class CameraOnly(q.ZelvitNavigationModel):
    def _get_camera_matrix(self):
        return q.ZelvitMatrix()

def child():
    errors = []
    with captured_stderr(errors):
        own = CameraOnly(False, 0)
        handle = enabled(own, "child")
        fov = standin.read(handle, "view.fov")[0]
    cookie = {row[0]: row[3] for row in standin.rows(handle)}["view.fov"]
    affine = standin.read(handle, "view.affine")[0]
    if (fov, errors, affine) != (EXCEPTION_IN_CALL, [PURE.format(cookie)], 0):
        print("child:", hex(fov), errors, affine, flush=True)
        return 1
    return 0

def camera():
    return q.ZelvitMatrix()

class Quick(Model):
    _get_camera_matrix = staticmethod(camera)  # a hook that runs holds no reference to the model

model = Quick()
standin.start_readers(enabled(model, "parent"), "view.affine", 4)
assert standin.wait_reads(4)
del model  # freed at once, its cookie erased; the readers keep it
# They hear so from now on; the forks come once they are well past their
# first messages, which allocate the most.
assert standin.wait_reads(1000)
pids = []
for _ in range(int(sys.argv[1])):
    pid = os.fork()
    if pid == 0:
        sys.exit(child())
    pids.append(pid)
results = standin.stop_readers()
statuses = []
deadline = time.monotonic() + 30
for pid in pids:
    statuses.append(child_status(pid, deadline))
print("children", statuses)
print("parent readers", sorted(results))
"""


def output_is(expected):
    def check(test, done):
        test.assertEqual(done.stdout, expected)
    return check


def stderr_holds_only(*patterns):
    def check(test, done):
        rest = done.stderr
        for pattern in patterns:
            rest = pattern.sub("", rest)
        test.assertEqual(rest, "")
    return check


def all_of(*checks):
    def check(test, done):
        for c in checks:
            c(test, done)
    return check


nothing_more = all_of()


def stderr_holds_exactly(*counted):
    """Standard error holds `count` matches of each (pattern, count), and nothing else."""
    def check(test, done):
        rest = done.stderr
        for pattern, count in counted:
            rest, found = pattern.subn("", rest)
            test.assertEqual(found, count, f"{pattern.pattern!r} in {done.stderr!r}")
        test.assertEqual(rest, "")
    return check


# name, script, argv, runs, further check
CASES = [
    ("quick hooks, models freed", READERS_AT_EXIT, ["quick", "drop"], 3,
     all_of(output_is(READERS_AT_EXIT_OUTPUT), stderr_holds_only(UNKNOWN_COOKIE))),
    ("hooks that finish as the exit waits, models freed", READERS_AT_EXIT, ["waiting", "drop"], 3,
     all_of(output_is(READERS_AT_EXIT_OUTPUT), stderr_holds_only(UNKNOWN_COOKIE))),
    ("quick hooks, models leaked", READERS_AT_EXIT, ["quick", "leak"], 1,
     all_of(output_is(READERS_AT_EXIT_OUTPUT), stderr_holds_only())),
    ("hooks that finish as the exit waits, models leaked", READERS_AT_EXIT, ["waiting", "leak"], 1,
     all_of(output_is(READERS_AT_EXIT_OUTPUT), stderr_holds_only())),
    *[(f"the exit waits for every model's hooks, the {first} model's made first",
       SETTLES_EVERY_MODEL, [first], 3,
       all_of(output_is("hooks inside 0\n"), stderr_holds_only(UNKNOWN_COOKIE)))
      for first in ("quick", "waiting")],
    ("every hook raises", RAISING_AT_EXIT, ["1"], 5, stderr_holds_only(RAISED, UNKNOWN_COOKIE)),
    ("one hook in a hundred raises", RAISING_AT_EXIT, ["0.01"], 5,
     stderr_holds_only(RAISED, UNKNOWN_COOKIE)),
    ("one daemon makes bare models", DAEMONS_MAKING_MODELS, ["1", "bare"], 5, stderr_holds_only()),
    ("four daemons make bare models", DAEMONS_MAKING_MODELS, ["4", "bare"], 5, stderr_holds_only()),
    ("a daemon churns enabled models", DAEMONS_MAKING_MODELS, ["1", "churned"], 5, nothing_more),
    ("a staticmethod hook outlives its model", DESTROYED_WHILE_READ_AT_EXIT, ["staticmethod"], 4,
     nothing_more),
    ("a delegate hook outlives its model", DESTROYED_WHILE_READ_AT_EXIT, ["delegate"], 4,
     nothing_more),
    ("a hook waits for an event nobody sets", BLOCKED_AT_EXIT, ["event"], 2,
     all_of(output_is("ending\n"), stderr_holds_only())),
    ("a hook waits for a lock the main thread holds", BLOCKED_AT_EXIT, ["lock"], 2,
     all_of(output_is("ending\n"), stderr_holds_only())),
    ("a blocked hook wakes once the exit gave up", BLOCKED_AT_EXIT, ["woken_in_atexit"], 2,
     all_of(output_is("ending\nwoken\n"), stderr_holds_only())),
    ("a blocked hook wakes as the interpreter ends", BLOCKED_AT_EXIT, ["woken_at_end"], 3,
     all_of(output_is("ending\n"), stderr_holds_only())),
    ("the interpreter ends a thread inside a hook", BLOCKED_AT_EXIT, ["woken_when_freed"], 3,
     all_of(output_is("ending\n"), stderr_holds_only())),
    ("the interpreter ends a thread inside a setter hook", ENDED_INSIDE_A_CALL, ["setter"], 3,
     all_of(output_is("ending\n"), stderr_holds_only())),
    ("the interpreter ends a thread as it converts a getter's result", ENDED_INSIDE_A_CALL,
     ["conversion"], 3, all_of(output_is("ending\n"), stderr_holds_only())),
    ("held objects sleep as they go", FREED_WHILE_READ, ["sleep"], 3,
     all_of(output_is(f"[0, {OUT_OF_RANGE}]\n"), stderr_holds_only(UNKNOWN_COOKIE))),
    ("held files close as they go", FREED_WHILE_READ, ["file"], 3,
     all_of(output_is(f"[0, {OUT_OF_RANGE}]\n"), stderr_holds_only(UNKNOWN_COOKIE))),
    ("a forked child ends", FORKED_WITH_CALLBACKS, ["end"], 3,
     output_is("child ends\nchild status 0\n")),
    ("a forked child drops the model", FORKED_WITH_CALLBACKS, ["drop"], 3,
     output_is("child ends\nchild status 0\n")),
    ("a forked child makes its own model", FORKED_WITH_CALLBACKS, ["new"], 3,
     output_is("child read 0\nchild readers [0]\nchild ends\nchild status 0\n")),
    ("a subinterpreter after the main one", SUBINTERPRETER, ["after", "testcapi"], 2,
     output_is(SUBINTERPRETER_OUTPUT)),
    ("a subinterpreter before the main one", SUBINTERPRETER, ["before", "testcapi"], 2,
     output_is(SUBINTERPRETER_OUTPUT)),
    ("a legacy subinterpreter after the main one", SUBINTERPRETER, ["after", "legacy"], 2,
     output_is(SUBINTERPRETER_OUTPUT)),
    ("a legacy subinterpreter before the main one", SUBINTERPRETER, ["before", "legacy"], 2,
     output_is(SUBINTERPRETER_OUTPUT)),
    ("the module imported again and again is the same", IMPORTED_AGAIN, [], 2,
     all_of(output_is("same [True, True, True, True]\nread (0, 45.0) 2.0\n"),
            stderr_holds_only())),
    ("the stand-in's control on daemon threads", STANDIN_AT_EXIT, [], 5, nothing_more),
    *[(f"{module} refused to an isolated subinterpreter, then a hook raises in a {call}"
       f" on the {where} thread", ISOLATED_SUBINTERPRETER_FIRST, [module, call, where], 2,
       all_of(output_is(f"refused: module {module} does not support loading in subinterpreters\n"
                        f"{call} {hex(EXCEPTION_IN_CALL)}\n"),
              stderr_holds_exactly((RAISED_IN_WRITE if call == "write" else RAISED, 1))))
      for module in ("_quarnet", "_zelvit_standin") for call in ("read", "write", "create")
      for where in ("main", "worker")],
    *[(f"six threads try {which} from isolated subinterpreters {when}",
       SUBINTERPRETERS_AT_ONCE, [which, when.split()[0]], 3,
       all_of(output_is(f"refusals as CPython's\nexit handlers 2\nread {hex(EXCEPTION_IN_CALL)}\n"),
              stderr_holds_exactly((RAISED, 1))))
      for which in ("_quarnet", "_zelvit_standin", "both")
      for when in ("before the main import", "while the main interpreter imports")],
    *[(f"a child forked while a thread fills {module} imports it", FORKED_WHILE_FILLING, [module],
       3, all_of(output_is(f"child read {hex(EXCEPTION_IN_CALL)}\nchild status 0\n"
                           f"read {hex(EXCEPTION_IN_CALL)}\nexit handlers 2\n"),
                 stderr_holds_exactly((RAISED, 2))))
      for module in ("_quarnet", "_zelvit_standin")],
    ("the exit's own thread reads on a thread after the modules' handlers",
     WAITS_AFTER_THE_MODULES, ["read_on_thread"], 3,
     all_of(output_is(f"read on a thread 0x0\nread on a thread {hex(OUT_OF_RANGE)}\n"),
            stderr_holds_only())),
    ("the exit's own thread stops readers after the modules' handlers",
     WAITS_AFTER_THE_MODULES, ["stop_readers"], 3,
     all_of(output_is("read on a thread 0x0\nreaders stopped with True\n"), stderr_holds_only())),
    ("a daemon drops an idle model after the exit handler", DROPPED_AFTER_THE_EXIT, ["idle"], 3,
     all_of(output_is("dropped True\n"), stderr_holds_only())),
    ("a daemon drops an enabled model after the exit handler", DROPPED_AFTER_THE_EXIT, ["enabled"],
     3, all_of(output_is("dropped True\n"), stderr_holds_only())),
    ("a daemon's drop waits for hooks that finish as the exit waits",
     DROPPED_WHILE_HOOKS_RUN_AT_EXIT, ["soon"], 4,
     all_of(output_is("ending\ndropped True\n"), stderr_holds_only(UNKNOWN_COOKIE))),
    *[(f"a daemon's drop waits for a hook that {when}", DROPPED_WHILE_HOOKS_RUN_AT_EXIT, [kind], 3,
       all_of(output_is("ending\ndropped False\n"), stderr_holds_only(UNKNOWN_COOKIE)))
      for when, kind in (("wakes once the exit gave up", "woken_in_atexit"),
                         ("wakes as the interpreter ends", "woken_at_end"),
                         ("the interpreter ends", "woken_when_freed"))],
    ("a daemon's drop that begins to wait as the exit waits stays away", WAIT_BEGUN_AFTER_THE_EXIT,
     [], 3, all_of(output_is("waited in the exit True\ncame back False closed False\n"),
                   stderr_holds_only())),
    *[(f"daemons free models whose held {what} as they go, {how}", FREED_BY_DAEMONS_AT_EXIT,
       [kind, reading], 3, stderr_holds_only(UNKNOWN_COOKIE))
      for what, kind in (("objects sleep", "sleep"), ("files close", "file"))
      for how, reading in (("unread", "idle"), ("read", "read"))],
    ("a forked child does not wait for a thread away from the lock", FORKED_WHILE_AWAY, [], 3,
     all_of(output_is(f"child model freed\nchild status 0\nparent readers [0, {OUT_OF_RANGE}]\n"),
            stderr_holds_only(UNKNOWN_COOKIE))),
    ("a forked child does not wait for a thread that asks for the lock back",
     FORKED_WHILE_RETURNING, [], 3, all_of(output_is("child status 0\n"), stderr_holds_only())),
    ("children forked while readers hear of an erased cookie", FORKED_AGAIN_AND_AGAIN, ["60"], 2,
     all_of(output_is(f"children {[0] * 60}\nparent readers [0, {OUT_OF_RANGE}]\n"),
            stderr_holds_only(UNKNOWN_COOKIE))),
    ("every setter raises", RAISING_AT_EXIT, ["1", "write"], 5,
     stderr_holds_only(RAISED_WRITING, UNKNOWN_COOKIE_WRITTEN)),
    ("one setter in a hundred raises", RAISING_AT_EXIT, ["0.01", "write"], 5,
     stderr_holds_only(RAISED_WRITING, UNKNOWN_COOKIE_WRITTEN)),
    ("held objects sleep as they go, written", FREED_WHILE_READ, ["sleep", "write"], 3,
     all_of(output_is(f"[0, {OUT_OF_RANGE}]\n"), stderr_holds_only(UNKNOWN_COOKIE_WRITTEN))),
    ("held files close as they go, written", FREED_WHILE_READ, ["file", "write"], 3,
     all_of(output_is(f"[0, {OUT_OF_RANGE}]\n"), stderr_holds_only(UNKNOWN_COOKIE_WRITTEN))),
]


def run(script, argv):
    started = time.monotonic()
    try:
        done = subprocess.run([sys.executable, "-B", "-c", script, *argv], cwd=HERE,
                              capture_output=True, text=True, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired as e:
        return None, f"hung for {TIME_LIMIT} s; stderr: {e.stderr!r}"[-2000:]
    return done, time.monotonic() - started


class ExitTest(unittest.TestCase):
    def test_cases(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
            runs = [(case, n, pool.submit(run, case[1], case[2]))
                    for case in CASES for n in range(case[3])]
            for (name, _, argv, _, check), n, future in runs:
                with self.subTest(case=name, run=n):
                    done, detail = future.result()
                    self.assertIsNotNone(done, detail)
                    self.assertNotRegex(done.stderr, CRASH, done.stderr[-3000:])
                    self.assertEqual(done.returncode, 0, done.stderr[-3000:])
                    check(self, done)


if __name__ == "__main__":
    unittest.main()
