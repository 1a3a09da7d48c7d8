/*
 * Exercises a tree of owned nodes in which a node holds a child chain and a next sibling, and
 * exposes its texts and links through a plain record. The tests build trees with push_back,
 * PutChild and PutNext, then move, replace or destroy them, and read the result back through the
 * records. Node types that count or log from their destructors show what a release reached, so
 * their counters and logs must outlive the trees. The last tests cover trees too large for
 * recursive release and move assignment from a node inside the target's own tree.
 */
#include "navigation/command_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Vexo::CActionNode;
using Vexo::CCommandTree;
using Vexo::Hovrix::CCategory;
using Vexo::Hovrix::CCommand;
using Vexo::Hovrix::CCommandSet;

// The one state shared by a default-built node and a moved-from node, so the move tests reuse it
// on their sources. Null texts, not empty strings, are part of that state.
void expect_empty_set_node(const siActionNodeEx_s* r) {
  EXPECT_EQ(r->size, 48u);
  EXPECT_EQ(r->type, e_command_set_node);
  EXPECT_EQ(r->next, nullptr);
  EXPECT_EQ(r->child, nullptr);
  EXPECT_EQ(r->id, nullptr);
  EXPECT_EQ(r->label, nullptr);
  EXPECT_EQ(r->description, nullptr);
}

TEST(command_tree_test, records_of_new_nodes) {
  // The temporary node lives until the end of the full expression, so its record stays readable
  // throughout the call.
  expect_empty_set_node(CActionNode().GetSiActionNode());
  expect_empty_set_node(CCommandSet().GetSiActionNode());

  const CCategory category("v", "");
  const siActionNodeEx_s* r = category.GetSiActionNode();
  EXPECT_EQ(r->type, e_category_node);
  EXPECT_STREQ(r->id, "v");
  EXPECT_EQ(r->label, nullptr) << "an empty text is a null pointer";
  EXPECT_EQ(r->description, nullptr) << "(id, label, type) nodes have no description";

  const CCommand command("fit", "Fit", "Zoom to fit");
  EXPECT_EQ(command.GetSiActionNode()->type, e_command_node);
  EXPECT_STREQ(command.GetSiActionNode()->description, "Zoom to fit");
}

TEST(command_tree_test, move_recomputes_texts_and_empties_the_source) {
  CCommandSet source("set", "Set");
  source.push_back(std::make_unique<CCommand>("c", "C", "D"));
  CCommandSet moved(std::move(source));
  // Reading the source after the move is deliberate: a moved-from node must be a valid, empty set
  // node, whatever it held before.
  expect_empty_set_node(source.GetSiActionNode());
  const siActionNodeEx_s* r = moved.GetSiActionNode();
  EXPECT_STREQ(r->id, "set");
  // The id must point inside the new object. A record copied field by field would still point at
  // the text stored in the source, and would dangle once the source is gone.
  EXPECT_GE(r->id, reinterpret_cast<const char*>(&moved));
  EXPECT_LT(r->id, reinterpret_cast<const char*>(&moved + 1)) << "short texts live in the node";
  ASSERT_NE(moved.GetChild(), nullptr);

  CCommandSet target("old", "Old");
  // Gives the target a child of its own, so the assignment has a chain to replace and the last
  // check can tell replacing from appending.
  target.push_back(std::make_unique<CCommand>("stale", "", ""));
  target = std::move(moved);
  expect_empty_set_node(moved.GetSiActionNode());
  EXPECT_STREQ(target.GetSiActionNode()->id, "set");
  EXPECT_STREQ(target.GetChild()->GetSiActionNode()->id, "c");
  EXPECT_EQ(target.GetChild()->GetNext(), nullptr) << "the earlier children are released";
}

// Texts of a node's children, in order.
std::vector<std::string> children(const CActionNode& node) {
  std::vector<std::string> ids;
  for (const CActionNode* c = node.GetChild(); c != nullptr; c = c->GetNext()) {
    // A null id is listed as an empty string, because building a std::string from a null pointer
    // is undefined.
    ids.emplace_back(c->GetSiActionNode()->id != nullptr ? c->GetSiActionNode()->id : "");
  }
  return ids;
}

TEST(command_tree_test, push_back_keeps_order) {
  CCommandSet set("s", "S");
  // The null push is tried on an empty set here and again after three children, so both the
  // first-child and the append path must ignore it.
  set.push_back(std::unique_ptr<CCommand>());
  EXPECT_EQ(set.GetChild(), nullptr) << "an empty pointer changes nothing";
  set.push_back(std::make_unique<CCommand>("a", "A", ""));
  set.push_back(std::make_unique<CCategory>("b", "B"));
  CCommand c("c", "C", "desc");
  // Pushing a node by value moves its contents into a new node owned by the set. The local c stays
  // alive and is left empty, which is checked below.
  set.push_back(std::move(c));
  set.push_back(std::unique_ptr<CCommand>());
  EXPECT_EQ(children(set), (std::vector<std::string>{"a", "b", "c"}));
  expect_empty_set_node(c.GetSiActionNode());
  // The third child must still be a command with its description, so moving a node into the tree
  // keeps its type and texts.
  const siActionNodeEx_s* moved = set.GetChild()->GetNext()->GetNext()->GetSiActionNode();
  EXPECT_EQ(moved->type, e_command_node);
  EXPECT_STREQ(moved->description, "desc");
}

// Counts destructions, to show what a release reaches.
struct Counted : CCommandTree {
  // The counter is borrowed and is written during destruction, so it must be declared before the
  // tree that holds the node.
  explicit Counted(int* count) : CCommandTree("n", "", e_command_node), m_count(count) {}
  ~Counted() override { ++*m_count; }
  int* m_count;
};

// The replaced chain has three counted nodes: a, its child and its next sibling. The replacement
// is a plain command, so it cannot add to the count.
TEST(command_tree_test, put_child_releases_the_old_chain_first) {
  int released = 0;
  CCommandSet set;
  auto a = std::make_unique<Counted>(&released);
  a->push_back(std::make_unique<Counted>(&released));
  a->PutNext(std::make_unique<Counted>(&released));
  set.PutChild(std::move(a));
  EXPECT_EQ(a, nullptr);
  set.PutChild(std::make_unique<CCommand>("new", "", ""));
  EXPECT_EQ(released, 3);
  EXPECT_EQ(children(set), std::vector<std::string>{"new"});
  // Putting a null pointer is the way to clear the children, unlike push_back, where null changes
  // nothing.
  set.PutChild(std::unique_ptr<CActionNode>());
  EXPECT_EQ(set.GetChild(), nullptr);
}

// Writes its id into a log when destroyed, before the nodes it owns go.
struct Logged : CCommandTree {
  Logged(const char* name, std::vector<std::string>* log)
      : CCommandTree(name, "", e_command_node), m_log(log) {}
  // The id is still readable here because a derived destructor body runs before the base part,
  // which holds the record, is destroyed.
  ~Logged() override { m_log->emplace_back(GetSiActionNode()->id); }
  std::vector<std::string>* m_log;
};

// The expected lists are the breadth-first listing read backwards: N, C, n1, D, c1 is deleted as
// c1, D, n1, C, N. A node is therefore gone before the node that led to it.
TEST(command_tree_test, tidy_deletes_in_reverse_breadth_first_order) {
  std::vector<std::string> log;
  const auto node = [&](const char* id) { return std::make_unique<Logged>(id, &log); };
  const struct {
    const char* name;
    std::function<void(CCommandTree&)> build;
    std::vector<std::string> deleted;
  } cases[] = {
      // Children A and B, A's children a1 and a2: listed A, B, a1, a2.
      {"children only",
       [&](CCommandTree& root) {
         auto a = node("A");
         a->push_back(node("a1"));
         a->push_back(node("a2"));
         root.push_back(std::move(a));
         root.push_back(node("B"));
       },
       {"a2", "a1", "B", "A"}},
      // Next sibling N with child n1; children C (with child c1) and D: a
      // node's next sibling is listed before its first child, so N, C, n1, D, c1.
      {"following siblings too",
       [&](CCommandTree& root) {
         auto n = node("N");
         n->push_back(node("n1"));
         root.PutNext(std::move(n));
         auto c = node("C");
         c->push_back(node("c1"));
         root.push_back(std::move(c));
         root.push_back(node("D"));
       },
       {"c1", "D", "n1", "C", "N"}},
  };
  for (const auto& c : cases) {
    log.clear();
    // The root is not a Logged node, so its own id never appears in the log.
    CCommandTree root("root", "", e_command_set_node);
    c.build(root);
    // Tidy is called directly rather than left to the destructor, so the root is still alive and
    // its cleared links can be checked.
    root.Tidy();
    EXPECT_EQ(log, c.deleted) << c.name;
    EXPECT_EQ(root.GetChild(), nullptr) << c.name;
    EXPECT_EQ(root.GetNext(), nullptr) << c.name;
  }
}

TEST(command_tree_test, put_child_and_put_next_release_the_chain_they_replace) {
  std::vector<std::string> log;
  const auto node = [&](const char* id) { return std::make_unique<Logged>(id, &log); };
  const struct {
    const char* name;
    // Both member templates have this signature when instantiated for Logged, which lets one table
    // drive the same steps through either of them.
    void (CActionNode::*put)(std::unique_ptr<Logged>&&);
    std::vector<std::string> released;
    std::vector<std::string> children_after;
    const char* next_after;
  } cases[] = {
      {"PutChild", &CActionNode::PutChild<Logged>, {"c", "c1", "c2"}, {"new"}, "n"},
      {"PutNext", &CActionNode::PutNext<Logged>, {"n", "n1", "n2"}, {"c", "c2"}, "new"},
  };
  for (const auto& c : cases) {
    CCategory parent("p", "");
    {
      // Children c (with child c1) and c2; next siblings n (with child n1) and n2.
      auto first = node("c");
      first->push_back(node("c1"));
      first->PutNext(node("c2"));
      parent.PutChild(std::move(first));
      auto next = node("n");
      next->push_back(node("n1"));
      next->PutNext(node("n2"));
      parent.PutNext(std::move(next));
    }
    // Drops what the previous case's parent logged when it was destroyed, so the log holds just
    // what the replacement releases.
    log.clear();
    (parent.*c.put)(node("new"));
    // Release order is not under test here, so sorting makes the comparison independent of it.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, c.released) << c.name << ": the old chain, and nothing else";
    EXPECT_EQ(children(parent), c.children_after) << c.name;
    EXPECT_STREQ(parent.GetNext()->GetSiActionNode()->id, c.next_after) << c.name;
  }
}

TEST(command_tree_test, tidy_releases_everything_once) {
  int released = 0;
  {
    CCommandSet set;
    for (int i = 0; i < 3; ++i) {
      auto category = std::make_unique<Counted>(&released);
      for (int j = 0; j < 4; ++j) category->push_back(std::make_unique<Counted>(&released));
      set.push_back(std::move(category));
    }
  }
  // Three categories plus 3 * 4 children make 15; the set itself is not counted. The check comes
  // after the scope because the set's destructor does the releasing.
  EXPECT_EQ(released, 15);
}

// One stack frame per node would overflow the stack at this size, whether the release recursed
// along siblings or down through children.
TEST(command_tree_test, million_siblings_and_million_levels_release_without_recursion) {
  constexpr int kNodes = 1'000'000;
  int released = 0;
  {
    CCommandSet wide;
    // Appending to the front of a chain keeps the build linear.
    std::unique_ptr<CActionNode> chain;
    for (int i = 0; i < kNodes; ++i) {
      auto node = std::make_unique<Counted>(&released);
      // The new node takes the whole chain built so far and becomes its head. On the first pass
      // the chain is null, so that node ends up last.
      node->PutNext(std::move(chain));
      chain = std::move(node);
    }
    wide.PutChild(std::move(chain));

    CCommandSet deep;
    std::unique_ptr<CActionNode> below;
    for (int i = 0; i < kNodes; ++i) {
      auto node = std::make_unique<Counted>(&released);
      // Same scheme with child links: the latest node is the top level and the first one made is
      // the deepest.
      node->PutChild(std::move(below));
      below = std::move(node);
    }
    deep.PutChild(std::move(below));
  }
  EXPECT_EQ(released, 2 * kNodes);
}

}  // namespace

namespace {

// A node that counts the nodes alive, to show that nothing leaks.
struct Live : CCommandTree {
  // Label and description are derived from the id, so "deep" gets "Label deep" and "About deep",
  // and a test can check all three texts from the id alone.
  Live(int* live, std::string id_text, siActionNodeType_e node_type)
      : CCommandTree(id_text, "Label " + id_text, "About " + id_text, node_type), m_live(live) {
    ++*m_live;
  }
  ~Live() override { --*m_live; }
  int* m_live;
};

// Ids of a node's following siblings, in order.
std::vector<std::string> following(const CActionNode& node) {
  std::vector<std::string> ids;
  for (const CActionNode* n = node.GetNext(); n != nullptr; n = n->GetNext()) {
    // There is no null check as in children(), so the nodes listed here must have an id.
    ids.emplace_back(n->GetSiActionNode()->id);
  }
  return ids;
}

// r: children c1 (children c1a (child deep (child deeper; next deep2)), c1b), c2;
// next n1 (child n1a), n2. Ten counted nodes below and after r.
void build(CCommandSet& r, int* live) {
  // Built from the bottom up, because a node's pointer is empty once it has been handed to its
  // parent. deep2 is linked before deep is pushed, and deep keeps that sibling inside c1a.
  auto deep = std::make_unique<Live>(live, "deep", e_command_node);
  deep->push_back(std::make_unique<Live>(live, "deeper", e_command_node));
  deep->PutNext(std::make_unique<Live>(live, "deep2", e_command_node));
  auto c1a = std::make_unique<Live>(live, "c1a", e_category_node);
  c1a->push_back(std::move(deep));
  auto c1 = std::make_unique<Live>(live, "c1", e_category_node);
  c1->push_back(std::move(c1a));
  c1->push_back(std::make_unique<Live>(live, "c1b", e_command_node));
  r.push_back(std::move(c1));
  r.push_back(std::make_unique<Live>(live, "c2", e_command_node));
  auto n1 = std::make_unique<Live>(live, "n1", e_category_node);
  n1->push_back(std::make_unique<Live>(live, "n1a", e_command_node));
  n1->PutNext(std::make_unique<Live>(live, "n2", e_command_set_node));
  r.PutNext(std::move(n1));
}

struct OwnedSource {
  const char* where;
  CActionNode* (*find)(CCommandSet& r);
  const char* id;
  siActionNodeType_e type;
  std::vector<std::string> children;
  std::vector<std::string> following;
  // For c1, the nodes c1a, deep, deeper, deep2, c1b and c2 survive, which is 6 of 10; c1 itself
  // and n1, n1a, n2 go. For deep, just deeper and deep2 remain, and for n1, n1a and n2.
  int live_after;  // the nodes the source and r's earlier chains leave
};

const OwnedSource kOwnedSources[] = {
    {"direct child",
     [](CCommandSet& r) { return r.GetChild(); },
     "c1",
     e_category_node,
     {"c1a", "c1b"},
     {"c2"},
     6},
    {"deeper descendant",
     [](CCommandSet& r) { return r.GetChild()->GetChild()->GetChild(); },
     "deep",
     e_command_node,
     {"deeper"},
     {"deep2"},
     2},
    {"following sibling",
     [](CCommandSet& r) { return r.GetNext(); },
     "n1",
     e_category_node,
     {"n1a"},
     {"n2"},
     2},
};

TEST(command_tree_test, move_assignment_from_a_node_the_target_owns) {
  for (const OwnedSource& source : kOwnedSources) {
    SCOPED_TRACE(source.where);
    int live = 0;
    {
      CCommandSet r("r", "R");
      build(r, &live);
      ASSERT_EQ(live, 10);
      CActionNode& node = r;  // the source is a plain node
      // The source sits in a chain that this assignment releases, so its texts and links must be
      // taken over before r's old chains go. The other order would read a destroyed node.
      node = std::move(*source.find(r));

      const siActionNodeEx_s* record = r.GetSiActionNode();
      EXPECT_EQ(record->size, 48u);
      // The type comes from the source as well, so r reports a category or command although the
      // object is a CCommandSet.
      EXPECT_EQ(record->type, source.type);
      EXPECT_STREQ(record->id, source.id);
      EXPECT_STREQ(record->label, ("Label " + std::string(source.id)).c_str());
      EXPECT_STREQ(record->description, ("About " + std::string(source.id)).c_str());
      EXPECT_GE(record->id, reinterpret_cast<const char*>(&r));
      EXPECT_LT(record->id, reinterpret_cast<const char*>(&r + 1)) << "r's own text";
      EXPECT_EQ(children(r), source.children);
      EXPECT_EQ(following(r), source.following);
      EXPECT_EQ(live, source.live_after) << "r's earlier chains, the source's husk among them, go";
    }
    // Once r is gone the count must be back at zero: a leaked node would leave it positive, a node
    // destroyed twice could push it below.
    EXPECT_EQ(live, 0);
  }
}

}  // namespace
