"""The command-set builder, as the stand-in receives the published tree."""

import unittest

import _zelvit_standin as standin
from support import EnabledModelTest, Model, enabled

SET, CATEGORY, COMMAND = 0, 1, 2
UNKNOWN = "^Caught an unknown exception!$"


def node(kind, id, label, description=None, *children):
    return (kind, id, label, description, tuple(children))


class CommandSetTest(EnabledModelTest):

    def published(self):
        return standin.written(self.handle, "commands.tree")

    def test_nested_categories(self):
        m = self.model
        m._begin_command_set("S", "Set")
        m._create_command("c1", "C1", "first")
        m._begin_command_category("A", "Cat A")
        m._create_command("a1", "A1", "")
        m._begin_command_category("B", "Cat B")
        m._create_command("b1", "B1", "")
        m._end_command_category()
        m._create_command("a2", "A2", "")
        m._end_command_set()
        self.assertEqual(self.published(), node(
            SET, "S", "Set", None,
            node(COMMAND, "c1", "C1", "first"),
            node(CATEGORY, "A", "Cat A", None,
                 node(COMMAND, "a1", "A1"),
                 node(CATEGORY, "B", "Cat B", None, node(COMMAND, "b1", "B1")),
                 node(COMMAND, "a2", "A2"))))

    def test_end_of_set_closes_open_categories(self):
        m = self.model
        m._begin_command_set("S", "Set")
        m._begin_command_category("A", "Cat A")
        m._create_command("c", "C", "")
        m._end_command_set()
        self.assertEqual(self.published(),
                         node(SET, "S", "Set", None, node(CATEGORY, "A", "Cat A", None, node(COMMAND, "c", "C"))))

    def test_empty_set_and_empty_texts(self):
        self.model._begin_command_set("", "")
        self.model._create_command("", "", "")
        self.model._end_command_set()
        self.assertEqual(self.published(), node(SET, None, None, None, node(COMMAND, None, None)))

    def test_calls_out_of_order_change_nothing(self):
        m = self.model
        for call in [m._end_command_category, m._end_command_set, lambda: m._create_command("x", "", ""),
                     lambda: m._begin_command_category("x", "")]:
            with self.assertRaisesRegex(RuntimeError, UNKNOWN):
                call()
        m._begin_command_set("S", "Set")
        m._create_command("c", "C", "")
        with self.assertRaisesRegex(RuntimeError, UNKNOWN):
            m._begin_command_set("T", "Other")
        with self.assertRaisesRegex(RuntimeError, UNKNOWN):
            m._end_command_category()
        m._end_command_set()
        self.assertEqual(self.published(), node(SET, "S", "Set", None, node(COMMAND, "c", "C")))
        with self.assertRaisesRegex(RuntimeError, UNKNOWN):
            m._create_command("late", "", "")

    def test_failed_publish_leaves_the_set_open(self):
        model = Model()
        model._begin_command_set("S", "Set")
        model._begin_command_category("A", "A")
        with self.assertRaises(RuntimeError):
            model._end_command_set()  # not enabled
        with self.assertRaisesRegex(RuntimeError, UNKNOWN):
            model._begin_command_set("T", "T")
        model._create_command("c", "C", "")  # categories were closed into the set
        handle = enabled(model, "late")
        model._end_command_set()
        self.assertEqual(standin.written(handle, "commands.tree"),
                         node(SET, "S", "Set", None, node(CATEGORY, "A", "A"), node(COMMAND, "c", "C")))

    def test_a_new_set_replaces_the_published_one(self):
        m = self.model
        for name in ["first", "second"]:
            m._begin_command_set(name, name)
            m._begin_command_category("view", "View")
            m._create_command(name + ".fit", "Fit", "")
            m._end_command_set()
        self.assertEqual(self.published()[1], "second")
        self.assertEqual(self.published()[4][0][4][0][1], "second.fit")

    def test_active_set_and_command(self):
        self.model._put_active_commands("second")
        self.assertEqual(standin.written(self.handle, "commands.activeSet"), "second")
        self.assertEqual(self.model._get_active_commands(), "second")
        self.assertEqual(standin.write(self.handle, "commands.activeCommand", "view.fit"), 0)
        self.assertEqual(self.model.calls, [("_set_active_command", "view.fit")])


# Each text position of the builder, with a NUL in it; without the NUL each
# call would succeed where the test makes it.
NUL_CALLS = [
    ("_begin_command_set", ("x\0one", "Set")),
    ("_begin_command_set", ("x", "Se\0t")),
    ("_begin_command_category", ("x\0one", "Category")),
    ("_begin_command_category", ("x", "Cate\0gory")),
    ("_create_command", ("x\0one", "Command", "About")),
    ("_create_command", ("x", "Com\0mand", "About")),
    ("_create_command", ("x", "Command", "Ab\0out")),
    ("_create_command", ("x", "Command", "\0")),
]


class EmbeddedNulTest(unittest.TestCase):
    def setUp(self):
        standin.reset()

    def tearDown(self):
        standin.reset()

    def test_texts_with_a_nul_are_refused_and_change_nothing(self):
        for method, arguments in NUL_CALLS:
            with self.subTest(method=method, arguments=arguments):
                model = Model()
                handle = enabled(model)
                model._begin_command_set("S", "Set")
                model._begin_command_category("A", "Cat A")
                model._create_command("c", "C", "")
                if method == "_begin_command_set":
                    model._end_command_set()
                before = standin.written(handle, "commands.tree")
                with self.assertRaisesRegex(ValueError, "^embedded null character$"):
                    getattr(model, method)(*arguments)
                self.assertEqual(standin.written(handle, "commands.tree"), before)
                if method == "_begin_command_set":
                    with self.assertRaisesRegex(RuntimeError, UNKNOWN):
                        model._create_command("d", "D", "")  # still closed
                    continue
                model._create_command("d", "D", "")  # A is still the innermost open category
                model._end_command_set()
                self.assertEqual(standin.written(handle, "commands.tree"), node(
                    SET, "S", "Set", None,
                    node(CATEGORY, "A", "Cat A", None, node(COMMAND, "c", "C"), node(COMMAND, "d", "D"))))


if __name__ == "__main__":
    unittest.main()
