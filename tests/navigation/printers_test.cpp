/*
 * Checks the exact text that the stream operators produce for value records, action node trees and
 * image records. Most cases build a record, print it to a string and compare the whole text, so
 * blanks, line breaks and digits are all fixed. The tag of a record decides which payload member
 * is read. Where a string is not enough, the tests bring their own stream parts: character traits
 * that throw while text is written, and a buffer that only counts. Other tests keep one stream
 * over several outputs to see what state the printers leave behind.
 */
#include "navigation/printers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "records.hpp"
#include "text_helpers.hpp"

namespace {

using quarnet_test::print;
using quarnet_test::record;
using quarnet_test::tag;
using zelvit::value;
using zelvit::value_payload;

TEST(printers_test, values_by_tag) {
  char fit[] = "fit";
  // There is no zero byte here, so the printer has to stop at the given length and must not look
  // for an end beyond it.
  char unterminated[] = {'a', 'b', 'c', 'd'};
  char empty[] = "";
  const std::string main_id = "main";
  const zelvit::matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Any nonzero bool prints as true, and unknown tags print as null. Doubles get 17 significant
  // digits, so 0.1 shows as 0.10000000000000001, while floats get 7, so a third is 0.3333333. A
  // string ends at its zero byte or at its length, whichever comes first: "fit" with length 4
  // prints whole, with length 2 it prints "fi".
  const struct {
    const char* name;
    value v;
    const char* text;
  } cases[] = {
      {"untyped", record(zelvit::auto_type), "null"},
      {"tag 15", record(tag(15)), "null"},
      {"tag -1", record(tag(-1)), "null"},
      {"bool 2", record(zelvit::bool_type, &value_payload::as_bool, 2u), "true"},
      {"bool 0", record(zelvit::bool_type, &value_payload::as_bool, 0u), "false"},
      {"long", value(-255L), "-255"},
      {"double 0.1", value(0.1), "0.10000000000000001"},
      {"float 0.1", record(zelvit::float_type, &value_payload::as_float, 0.1f), "0.1"},
      {"float 1/3", record(zelvit::float_type, &value_payload::as_float, 1.0f / 3), "0.3333333"},
      {"point", record(zelvit::point_type, &value_payload::as_point, zelvit::point{1, 2.5, -3}),
       "[1, 2.5, -3]"},
      {"vector", record(zelvit::vector_type, &value_payload::as_vector, zelvit::vector{0, 0, 1}),
       "[0, 0, 1]"},
      {"plane", record(zelvit::plane_type, &value_payload::as_plane, zelvit::plane{{0, 1, 0}, -2}),
       "[0, 1, 0, -2]"},
      {"frustum",
       record(zelvit::frustum_type, &value_payload::as_frustum,
              zelvit::frustum{-1, 1, -0.75, 0.75, 0.1, 1000}),
       "[-1, 1, -0.75, 0.75, 0.1, 1000]"},
      {"box", record(zelvit::box_type, &value_payload::as_box, zelvit::box{{0, 0, 0}, {1, 1, 1}}),
       "[0, 0, 0], [1, 1, 1]"},
      {"matrix", record(zelvit::matrix_type, &value_payload::as_matrix, identity),
       "\n\t[1, 0, 0, 0]\n\t[0, 1, 0, 0]\n\t[0, 0, 1, 0]\n\t[0, 0, 0, 1]"},
      {"string", value(fit, 4UL), "fit"},
      {"string, null text", value(nullptr, 8UL), "empty"},
      {"string, empty text", value(empty, 1UL), ""},
      {"string, no zero byte within length", value(unterminated, 4UL), "abcd"},
      {"string, zero byte after length", value(fit, 2UL), "fi"},
      {"const string", value(main_id), "main"},
      {"const string, null text",
       record(zelvit::const_string_type, &value_payload::as_string, zelvit::string_payload{}),
       "empty"},
      {"null node", value(static_cast<const siActionNodeEx_s*>(nullptr)), "nullptr"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print(c.v), c.text) << c.name;
  }
}

TEST(printers_test, pointer_as_the_stream_writes_an_untyped_pointer) {
  int somewhere = 0;
  for (void* const p : {static_cast<void*>(&somewhere), static_cast<void*>(nullptr)}) {
    std::ostringstream expected;
    // How a pointer is spelled depends on the standard library, above all for null, so the
    // expected text comes from a stream instead of a literal.
    expected << static_cast<const void*>(p);
    EXPECT_EQ(print(record(zelvit::pointer_type, &value_payload::as_pointer, p)), expected.str());
  }
}

// Character traits whose length() throws for one text. Through them a printer's
// own writing throws; a stream would swallow what its buffer throws.
struct RefusingTraits : std::char_traits<char> {
  // Traits are used through static functions only, so the refused text and the action have to be
  // static as well. Both must be set before each print.
  static inline std::string refused;
  static inline std::function<void()> raise;
  static std::size_t length(const char* text) {
    // Writing a C string to a stream asks the traits for its length first, so the exception leaves
    // the printer before any character of this text is written.
    if (text == refused) raise();
    return std::char_traits<char>::length(text);
  }
};

std::string print_refusing(const value& v, std::string refused, std::function<void()> raise) {
  RefusingTraits::refused = std::move(refused);
  RefusingTraits::raise = std::move(raise);
  std::basic_ostringstream<char, RefusingTraits> os;
  using zelvit::operator<<;
  os << v;
  const auto text = os.str();
  // A string with other traits is a different type from std::string, so the characters are carried
  // over by pointer and length.
  return std::string(text.data(), text.size());
}

TEST(printers_test, runtime_error_while_printing_is_reported_in_place) {
  siActionNodeEx_s root = {48, e_command_set_node, nullptr, nullptr, "main", nullptr, nullptr};
  const value flag = record(zelvit::bool_type, &value_payload::as_bool, 1u);
  // The message replaces the text that could not be written, and what came before it stays: in the
  // last case the line break and the four blanks are already out when "{size: " is refused. A
  // derived exception is reported under the base name std::runtime_error.
  const struct {
    const char* name;
    value v;
    const char* refused;
    std::function<void()> raise;
    const char* text;
  } cases[] = {
      {"runtime_error", flag, "true", [] { throw std::runtime_error("no room"); },
       "std::runtime_error no room"},
      {"derived from it", flag, "true", [] { throw std::overflow_error("too long"); },
       "std::runtime_error too long"},
      {"what was written stays", value(&root), "{size: ", [] { throw std::runtime_error("full"); },
       "\n    std::runtime_error full"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print_refusing(c.v, c.refused, c.raise), c.text) << c.name;
  }
  // A std::length_error derives from std::logic_error, not from std::runtime_error, so it must
  // pass through to the caller.
  EXPECT_THROW(print_refusing(flag, "true", [] { throw std::length_error("other"); }),
               std::length_error)
      << "no other exception is caught";
}

TEST(printers_test, precision_is_left_set) {
  std::ostringstream os;
  using zelvit::operator<<;
  os << value(0.5);
  // The printers do not restore the precision: a double leaves 17 behind, a point or a box leaves
  // 7. Numbers that a caller writes to the same stream afterwards are affected.
  EXPECT_EQ(os.precision(), 17);
  os << zelvit::point{};
  EXPECT_EQ(os.precision(), 7);
  os << value(0.5) << zelvit::box{};
  EXPECT_EQ(os.precision(), 7);
}

// A node record with its texts, for building trees by hand.
siActionNodeEx_s node(siActionNodeType_e type, const char* id, const char* label = nullptr,
                      const char* description = nullptr) {
  // The second and third pointers, next and child, start as null; callers link the nodes
  // themselves. The texts are not copied and must outlive the node.
  return {48, type, nullptr, nullptr, id, label, description};
}

TEST(printers_test, single_node) {
  const siActionNodeEx_s root = node(e_command_set_node, nullptr);
  EXPECT_EQ(print(root),
            "\n    {size: 48, type: 0, id: nullptr, label: nullptr, description: nullptr}");
}

TEST(printers_test, node_tree_in_pre_order) {
  siActionNodeEx_s set = node(e_command_set_node, "main", "Main");
  siActionNodeEx_s view = node(e_category_node, "view", "View");
  siActionNodeEx_s fit = node(e_command_node, "fit", "Fit", "Zoom");
  siActionNodeEx_s misc = node(e_category_node, "misc");
  // Here view is the child of set, fit the child of view, and misc the next sibling of view. The
  // order is set, view, fit, misc: misc comes after everything below view but is indented like
  // view, with four blanks for each level.
  set.child = &view;
  view.child = &fit;
  view.next = &misc;
  EXPECT_EQ(print(value(&set)),
            "\n    {size: 48, type: 0, id: main, label: Main, description: nullptr}"
            "\n        {size: 48, type: 1, id: view, label: View, description: nullptr}"
            "\n            {size: 48, type: 2, id: fit, label: Fit, description: Zoom}"
            "\n        {size: 48, type: 1, id: misc, label: nullptr, description: nullptr}");
}

TEST(printers_test, node_fields_printed_as_they_are) {
  // Neither the type -3 nor the size 7 is checked or translated; both appear as plain numbers.
  siActionNodeEx_s odd = node(static_cast<siActionNodeType_e>(-3), "x");
  odd.size = 7;
  EXPECT_EQ(print(odd), "\n    {size: 7, type: -3, id: x, label: nullptr, description: nullptr}");
}

// Discards what is written and counts it, so huge outputs cost no memory.
class CountingBuffer : public std::streambuf {
 public:
  unsigned long long count = 0;

 protected:
  // The buffer has no room of its own, so single characters arrive here. The result must differ
  // from end-of-file, or the stream would take the write as failed.
  int_type overflow(int_type c) override {
    ++count;
    return traits_type::not_eof(c);
  }
  // Reporting all n characters as written keeps the stream good; a smaller number would set its
  // error state and stop the count.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<unsigned long long>(n);
    return n;
  }
};

// A million nodes printed on a thread with a small stack: a recursive walk
// would overflow it.
template <class Link>
unsigned long long print_chain_on_small_stack(Link link) {
  constexpr std::size_t kNodes = 1'000'000;
  std::vector<siActionNodeEx_s> nodes(kNodes, node(e_command_node, "c"));
  // The member pointer chooses the shape: next makes one long row of siblings, child a tree a
  // million levels deep. The vector already has its full size, so the addresses stay valid, and
  // the last node keeps its null link.
  for (std::size_t i = 0; i + 1 < kNodes; ++i) nodes[i].*link = &nodes[i + 1];
  CountingBuffer buffer;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 256 KiB for a million nodes is about a quarter of a byte per node, so no walk that uses stack
  // for each node can finish.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  struct Job {
    CountingBuffer* buffer;
    const siActionNodeEx_s* root;
  } job{&buffer, nodes.data()};
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        auto* j = static_cast<Job*>(argument);
        std::ostream os(j->buffer);
        using zelvit::operator<<;
        os << *j->root;
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(started, 0);
  // The thread uses the nodes, the job and the buffer of this function, so it has to end before
  // the count is read and they go out of scope.
  pthread_join(thread, nullptr);
  return buffer.count;
}

TEST(printers_test, long_sibling_chain_and_deep_tree_print_without_recursion) {
  // The line is 64 characters long. A sibling adds a line break and 4 blanks, 69 in all, which
  // makes 69,000,000 for the row. In the deep tree the blanks alone add up to about two million
  // million, which is why the output is counted and not stored.
  const std::string line = "{size: 48, type: 2, id: c, label: nullptr, description: nullptr}";
  const unsigned long long n = 1'000'000;
  // Siblings: every line at level 1.
  EXPECT_EQ(print_chain_on_small_stack(&siActionNodeEx_s::next), n * (1 + 4 + line.size()));
  // Levels: line k (from 1) is indented by 4k blanks.
  EXPECT_EQ(print_chain_on_small_stack(&siActionNodeEx_s::child),
            n * (1 + line.size()) + 4 * n * (n + 1) / 2);
}

TEST(printers_test, image_array) {
  siImageEntry_s entries[2] = {};
  entries[0].size = 48;
  entries[0].type = e_image_file;
  entries[0].id = "icon";
  entries[0].file = {"icons.png", 3};
  entries[1].size = 48;
  // Type 4 prints as e_none, and no block of details follows.
  entries[1].type = static_cast<siImageType_e>(4);
  const value v =
      record(zelvit::image_array_type, &value_payload::as_images, zelvit::imagearray_t{entries, 2});
  EXPECT_EQ(print(v),
            "count: 2"
            "\n    {size: 48, id: icon, type: e_image_file, {file_name: icons.png, index: 3}}"
            "\n    {size: 48, id: nullptr, type: e_none}");

  EXPECT_EQ(print(zelvit::imagearray_t{nullptr, 0}), "count: 0");
}

TEST(printers_test, image_records) {
  siImageEntry_s logo = {};
  logo.size = 48;
  logo.type = e_image;
  logo.id = "logo";
  // The fixed address gives a fixed text, 0xa00. Nothing of the test lives there, so a printer may
  // show the pointer but must not read through it.
  logo.image = {reinterpret_cast<const void*>(std::uintptr_t{0xa00}), 1024, 0};
  EXPECT_EQ(
      print(zelvit::imagearray_t{&logo, 1}),
      "count: 1\n    {size: 48, id: logo, type: e_image, {data: 0xa00, size: 1024, index: 0}}");

  siImageEntry_s resource = {};
  resource.type = e_resource_file;
  resource.resource = {"app.res", nullptr, "PNG", 7};
  EXPECT_EQ(print(zelvit::imagearray_t{&resource, 1}),
            "count: 1\n    {size: 0, id: nullptr, type: e_resource_file, "
            "{file_name: app.res, id: nullptr, type: PNG, index: 7}}");
}

TEST(printers_test, image_data_leaves_stream_decimal) {
  std::ostringstream os;
  using zelvit::operator<<;
  // The 255 inside the braces and the one after them both come out in decimal, although the stream
  // was set to hex before: printing the record changes the number base for whatever follows.
  os << std::hex << siImageData_s{nullptr, 255, 10} << " " << 255;
  EXPECT_EQ(os.str(), "{data: 0x0, size: 255, index: 10} 255");
}

}  // namespace
