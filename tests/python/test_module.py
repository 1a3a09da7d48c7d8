"""Module start-up: the seven classes, __version__, and the interpreter gate."""

import os
import subprocess
import sys
import unittest

import _quarnet


class ModuleTest(unittest.TestCase):
    def test_attributes_in_order(self):
        own = [name for name in vars(_quarnet) if not (name.startswith("__") and name.endswith("__"))]
        self.assertEqual(own, ["ZelvitPoint", "ZelvitVector", "ZelvitFrustum", "ZelvitBox",
                               "ZelvitMatrix", "ZelvitPlane", "ZelvitNavigationModel"])
        self.assertEqual(_quarnet.__version__, "VERSION_INFO")
        self.assertIsNone(_quarnet.__doc__)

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
