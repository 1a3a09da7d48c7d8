"""Module start-up: the seven classes, __version__, and the interpreter gate."""

import os
import subprocess
import sys
import unittest

import _quarnet

# Runs with the interpreter's version text replaced by argv[1] (Py_GetVersion
# answers from a buffer of its own, which the gate reads), then imports the
# module and prints "imported" or the ImportError.
WITH_VERSION = """
import ctypes, sys
get_version = ctypes.pythonapi.Py_GetVersion
get_version.restype = ctypes.c_void_p
text = sys.argv[1].encode() + b"\\0"
ctypes.memmove(get_version(), text, len(text))
try:
    import _quarnet
    print("imported")
except ImportError as e:
    print(e)
"""
GATE = [  # interpreter version text, whether the gate lets it in
    ("3.13", True),
    ("3.13rc1", True),
    ("3.13.0 (main, Oct  7 2024)", True),
    ("3.13.12", True),
    ("3.130", False),
    ("3.14.0", False),
    ("3.12.4 (main)", False),
]

# Loads a copy of the module's file as a second "_quarnet" after the first:
# its classes are already registered with pybind11, so registration fails.
SECOND_COPY = """
import importlib.machinery, importlib.util, shutil, sys, tempfile
import _quarnet
with tempfile.TemporaryDirectory() as folder:
    copy = shutil.copy(_quarnet.__file__, folder)
    loader = importlib.machinery.ExtensionFileLoader("_quarnet", copy)
    spec = importlib.util.spec_from_file_location("_quarnet", copy, loader=loader)
    try:
        importlib.util.module_from_spec(spec)
    except ImportError as e:
        print(type(e).__name__, e.__cause__, e, sep="|")
"""


def run_python(script, *arguments):
    """The standard output of a new interpreter running `script`, which must end within 20 s."""
    return subprocess.run([sys.executable, "-B", "-c", script, *arguments], capture_output=True,
                          text=True, check=True, timeout=20).stdout.strip()


class ModuleTest(unittest.TestCase):
    def test_attributes_in_order(self):
        own = [name for name in vars(_quarnet) if not (name.startswith("__") and name.endswith("__"))]
        self.assertEqual(own, ["ZelvitPoint", "ZelvitVector", "ZelvitFrustum", "ZelvitBox",
                               "ZelvitMatrix", "ZelvitPlane", "ZelvitNavigationModel"])
        self.assertEqual(_quarnet.__version__, "VERSION_INFO")
        self.assertIsNone(_quarnet.__doc__)

    def test_version_gate(self):
        for version, accepted in GATE:
            with self.subTest(version):
                refusal = ("Python version mismatch: module was compiled for Python 3.13, "
                           f"but the interpreter version is incompatible: {version}.")
                self.assertEqual(run_python(WITH_VERSION, version), "imported" if accepted else refusal)

    def test_failed_registration_is_an_import_error(self):
        self.assertEqual(run_python(SECOND_COPY),
                         'ImportError|None|generic_type: type "ZelvitPoint" is already registered!')

    @unittest.skipUnless(os.environ.get("QUARNET_PYTHON312"), "no Python 3.12 to load the module into")
    def test_other_interpreter_is_refused(self):
        # Lazy binding lets the loader reach the entry point, whose gate refuses 3.12.
        script = (
            "import importlib.machinery, importlib.util, os, sys\n"
            "sys.setdlopenflags(os.RTLD_LAZY)\n"
            "loader = importlib.machinery.ExtensionFileLoader('_quarnet', sys.argv[1])\n"
            "spec = importlib.util.spec_from_file_location('_quarnet', sys.argv[1], loader=loader)\n"
            "try:\n"
            "    importlib.util.module_from_spec(spec)\n"
            "except ImportError as e:\n"
            "    print(e)\n"
        )
        out = subprocess.run([os.environ["QUARNET_PYTHON312"], "-c", script, _quarnet.__file__],
                             capture_output=True, text=True, check=True).stdout.strip()
        version = subprocess.run([os.environ["QUARNET_PYTHON312"], "-c", "import sys; print(sys.version)"],
                                 capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(out, "Python version mismatch: module was compiled for Python 3.13, "
                              f"but the interpreter version is incompatible: {version}.")


if __name__ == "__main__":
    unittest.main()
