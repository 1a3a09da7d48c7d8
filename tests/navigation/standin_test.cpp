/*
 * Exercises a fake navigation library from both sides: the plain Zv calls that a client makes, and
 * the control functions that inject failures, fire callbacks and show what was recorded. The
 * fixture's open() registers two rows whose callbacks save their arguments in file-level globals,
 * which a test reads once the triggering call has returned. The fake keeps its connections,
 * counters and hooks outside any object, so the fixture resets it before and after each test.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "records.hpp"
#include "zelvit_standin/control.hpp"

namespace {

namespace standin = zelvit_standin;

// Callbacks that report where and how they were called.
std::thread::id g_thread;
// None of these globals has a lock. That holds because a test reads them only after the control
// call that ran the callback has come back with its result.
unsigned long long g_cookie;
std::string g_property;
long Getter(unsigned long long cookie, const char* property, zelvit::value* v) {
  g_thread = std::this_thread::get_id();
  g_cookie = cookie;
  g_property = property;
  v->tag = zelvit::double_type;
  v->payload.as_double = 45.0;
  return 0;
}
// Returns the tag of its input as the result code, so one comparison shows that both the value and
// the code passed through: value(1L) must come back as long_type.
long Setter(unsigned long long cookie, const char* property, const zelvit::value* v) {
  g_thread = std::this_thread::get_id();
  g_cookie = cookie;
  g_property = property;
  return v->tag;
}

class standin_test : public testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
  void TearDown() override { standin::reset(); }

  unsigned long long open(const char* profile = "demo") {
    // The rows and their names live only during the call, as in the client.
    std::vector<std::string> names = {"view.fov", "motion"};
    // One row can only be read and the other only be written, which lets a test ask for a callback
    // that its row lacks. Both carry the cookie 77.
    const std::vector<zelvit::tagAccessor> rows = {{names[0].c_str(), Getter, nullptr, 77},
                                                   {names[1].c_str(), nullptr, Setter, 77}};
    const connection_options_t options{12, true, zelvit::zvOptions::selected};
    unsigned long long handle = 0;
    // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. After a
    // failed create the caller gets the initial 0.
    EXPECT_EQ(ZvCreate(&handle, profile, rows.data(), rows.size(), &options), 0);
    // Overwrites the strings the rows pointed to. If the create had kept the pointers instead of
    // copying the text, the row names checked later would no longer read "view.fov" and "motion".
    names.assign(2, "gone");
    return handle;
  }
};

TEST_F(standin_test, create_copies_profile_options_and_rows) {
  const unsigned long long first = open("first");
  const unsigned long long second = open("second");
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  const std::vector<standin::Connection> open_now = standin::connections();
  // Fatal, because the lines below index the list. They also rely on connections being listed in
  // the order of creation.
  ASSERT_EQ(open_now.size(), 2u);
  EXPECT_EQ(open_now[0].handle, first);
  EXPECT_EQ(open_now[0].profile, "first");
  EXPECT_EQ(open_now[0].options.size, 12u);
  EXPECT_TRUE(open_now[0].options.flag);
  EXPECT_EQ(open_now[0].options.option_flags, zelvit::zvOptions::selected);
  ASSERT_EQ(open_now[0].rows.size(), 2u);
  EXPECT_EQ(open_now[0].rows[0].name, "view.fov");
  EXPECT_EQ(open_now[0].rows[1].name, "motion");
  EXPECT_EQ(open_now[0].rows[1].cookie, 77u);
  EXPECT_EQ(standin::create_calls(), 2u);

  ZvClose(first);
  EXPECT_EQ(standin::connections().size(), 1u);
  EXPECT_EQ(standin::close_calls(), 1u);
}

TEST_F(standin_test, failed_create_leaves_the_handle) {
  standin::fail_next_create(0x80040037L);
  unsigned long long handle = 0;
  const connection_options_t options{12, false, zelvit::zvOptions::none};
  // Null rows with a count of 0 are valid input: the same call succeeds below once the injected
  // failure is used up.
  EXPECT_EQ(ZvCreate(&handle, "demo", nullptr, 0, &options), 0x80040037L);
  EXPECT_EQ(handle, 0u);
  EXPECT_TRUE(standin::connections().empty());
  EXPECT_EQ(ZvCreate(&handle, "demo", nullptr, 0, &options), 0) << "only the next create fails";
}

TEST_F(standin_test, calls_callbacks_as_the_library_would) {
  const unsigned long long handle = open();
  zelvit::value v = quarnet_test::record(zelvit::auto_type);
  EXPECT_EQ(standin::call_getter(handle, "view.fov", v), 0);
  EXPECT_EQ(g_cookie, 77u);
  EXPECT_EQ(g_property, "view.fov");
  EXPECT_EQ(g_thread, std::this_thread::get_id());
  EXPECT_EQ(v.payload.as_double, 45.0);

  // The returned tag proves the value arrived; the thread id saved by Setter then differs from
  // this thread's.
  EXPECT_EQ(standin::call_setter_on_thread(handle, "motion", zelvit::value(1L)), zelvit::long_type);
  EXPECT_NE(g_thread, std::this_thread::get_id());

  // Two different misses raise the same exception: here the row exists but its getter is null,
  // below there is no such row.
  EXPECT_THROW(standin::call_getter(handle, "motion", v), std::out_of_range) << "no getter";
  EXPECT_THROW(standin::call_getter(handle, "view.affine", v), std::out_of_range) << "no row";
}

TEST_F(standin_test, callbacks_from_inside_create) {
  // The hook must be set before open(). It runs with the new handle while the create is still in
  // progress, so the rows have to be registered by then for call_getter to find one.
  standin::during_create([](unsigned long long handle) {
    zelvit::value v = quarnet_test::record(zelvit::auto_type);
    standin::call_getter(handle, "view.fov", v);
  });
  // The fixture's reset does not touch this file's globals, so a name left by an earlier test
  // could make the check pass by itself.
  g_property.clear();
  open();
  EXPECT_EQ(g_property, "view.fov");
}

TEST_F(standin_test, text_reads_follow_the_buffer_protocol) {
  const unsigned long long handle = open();
  standin::set_text(handle, "commands.activeSet", "hello");
  std::string text;
  // Length 0 makes the first read a size query: it fails with 55 in the low 16 bits and stores the
  // needed length, 5 for "hello", with no terminating zero counted.
  zelvit::value small(text.data(), 0UL);
  EXPECT_EQ(ZvReadValue(handle, "commands.activeSet", &small) & 0xFFFF, 55);
  EXPECT_EQ(small.payload.as_string.length, 5u);
  text.resize(5);
  // Built only after the resize, which may move the string's storage and leave the pointer in the
  // first value stale.
  zelvit::value fits(text.data(), 5UL);
  EXPECT_EQ(ZvReadValue(handle, "commands.activeSet", &fits), 0);
  EXPECT_EQ(fits.payload.as_string.length, 5u);
  EXPECT_EQ(text, "hello");
}

TEST_F(standin_test, writes_are_deep_copies) {
  const unsigned long long handle = open();
  {
    const std::string id = "main";
    ASSERT_EQ(ZvWriteValue(handle, "commands.activeSet",
                           &static_cast<const zelvit::value&>(zelvit::value(id))),
              0);
  }
  // The source string is gone by now, so the text must be the library's own copy.
  EXPECT_EQ(standin::written(handle, "commands.activeSet")->text, "main");

  {
    siActionNodeEx_s root{48, e_command_set_node, nullptr, nullptr, "set", nullptr, nullptr};
    siActionNodeEx_s category{48, e_category_node, nullptr, nullptr, "cat", "Cat", nullptr};
    siActionNodeEx_s first{48, e_command_node, nullptr, nullptr, "a", "A", "first"};
    siActionNodeEx_s second{48, e_command_node, nullptr, nullptr, "b", nullptr, nullptr};
    // Links the nodes as set -> cat -> a, with b as the next sibling of a.
    root.child = &category;
    category.child = &first;
    first.next = &second;
    const zelvit::value tree(&root);
    ASSERT_EQ(ZvWriteValue(handle, "commands.tree", &tree), 0);
  }
  const standin::Written tree = *standin::written(handle, "commands.tree");
  ASSERT_EQ(tree.roots.size(), 1u);
  // The copy is flat: roots and children hold indexes into tree.tree, not pointers.
  const standin::CommandNode& root = tree.tree[tree.roots[0]];
  EXPECT_EQ(root.id, "set");
  // A null label stays distinct from an empty one.
  EXPECT_EQ(root.label, std::nullopt);
  ASSERT_EQ(root.children.size(), 1u);
  const standin::CommandNode& category = tree.tree[root.children[0]];
  EXPECT_EQ(category.type, e_category_node);
  // A chain of next links turns into the parent's list of children, in the same order.
  ASSERT_EQ(category.children.size(), 2u);
  EXPECT_EQ(tree.tree[category.children[0]].description, "first");
  EXPECT_EQ(tree.tree[category.children[1]].id, "b");

  EXPECT_EQ(ZvWriteValue(handle + 1000, "frame.time",
                         &static_cast<const zelvit::value&>(zelvit::value(1.0))) &
                0xFFFF,
            1)
      << "no such connection";
}

TEST_F(standin_test, hooks_replace_reads_and_writes) {
  const unsigned long long handle = open();
  standin::on_write(
      [](unsigned long long, const char*, const zelvit::value*) -> std::optional<long> {
        throw std::runtime_error("boom");
      });
  const zelvit::value time(12.5);
  // What a hook throws passes through the Zv call unchanged, even a plain int as in the read
  // below.
  EXPECT_THROW(ZvWriteValue(handle, "frame.time", &time), std::runtime_error);
  standin::on_read(
      [](unsigned long long, const char*, zelvit::value*) -> std::optional<long> { throw 42; });
  zelvit::value v = quarnet_test::record(zelvit::auto_type);
  EXPECT_THROW(ZvReadValue(handle, "x", &v), int);
  standin::on_read(
      [](unsigned long long, const char*, zelvit::value*) { return std::optional<long>(7); });
  EXPECT_EQ(ZvReadValue(handle, "x", &v), 7);
  // Also drops the connection that is still open; no ZvClose is needed first.
  standin::reset();
  EXPECT_EQ(standin::create_calls(), 0u);
  EXPECT_TRUE(standin::connections().empty());
}

}  // namespace
