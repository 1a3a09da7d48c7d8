// Releasing a tree when its work list cannot grow: this program's operator new
// can be told to fail after a number of allocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "navigation/command_tree.hpp"

namespace {
long g_allocations_left = -1;  // negative: never fail
}  // namespace

void* operator new(std::size_t size) {
  if (g_allocations_left == 0) throw std::bad_alloc();
  if (g_allocations_left > 0) --g_allocations_left;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Vexo::CActionNode;
using Vexo::CCommandTree;

struct Counted : CCommandTree {
  explicit Counted(int* count) : CCommandTree("n", "", e_command_node), m_count(count) {}
  ~Counted() override { ++*m_count; }
  int* m_count;
};

// A root with a sibling and three levels of children, 3 wide: 1 + 39 nodes below.
std::unique_ptr<Counted> tree(int* released) {
  auto root = std::make_unique<Counted>(released);
  for (int a = 0; a < 3; ++a) {
    auto category = std::make_unique<Counted>(released);
    for (int b = 0; b < 3; ++b) {
      auto sub = std::make_unique<Counted>(released);
      for (int c = 0; c < 3; ++c) sub->push_back(std::make_unique<Counted>(released));
      category->push_back(std::move(sub));
    }
    root->push_back(std::move(category));
  }
  root->PutNext(std::make_unique<Counted>(released));
  return root;
}

TEST(command_tree_alloc_test, release_completes_when_the_work_list_cannot_grow) {
  // 0 fails the list's first allocation; larger numbers fail a later growth.
  for (long allowed = 0; allowed < 8; ++allowed) {
    SCOPED_TRACE(allowed);
    int released = 0;
    std::unique_ptr<Counted> root = tree(&released);
    g_allocations_left = allowed;
    root.reset();
    g_allocations_left = -1;
    EXPECT_EQ(released, 41) << "every node released exactly once";
  }
}

}  // namespace
