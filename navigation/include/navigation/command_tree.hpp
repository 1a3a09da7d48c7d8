// The command tree handed to the navigation library: command sets,
// categories and commands, each embedding the library's node record.
//
// A node owns, through its record's links, its first child and its next
// sibling, and so everything below and after it; releasing a tree walks it
// without recursion, however long or deep. Nodes are moved, never copied.
// Not safe for concurrent use: one thread builds, reads and releases a tree.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "navigation/value.hpp"

namespace Vexo {

class CActionNode : siActionNodeEx_s {
 public:
  CActionNode() noexcept;
  CActionNode(std::string id_text, std::string label_text, siActionNodeType_e node_type) noexcept;
  CActionNode(std::string id_text, std::string label_text, std::string description_text,
              siActionNodeType_e node_type) noexcept;

  // The moved-from node is left an empty detached set node.
  CActionNode(CActionNode&& other) noexcept;
  // Takes other's contents, then releases this node's earlier children and
  // siblings; `other` may be one of them or lie below them.
  CActionNode& operator=(CActionNode&& other) noexcept;
  CActionNode(const CActionNode&) = delete;
  CActionNode& operator=(const CActionNode&) = delete;

  virtual ~CActionNode();

  // Releases the following siblings and the children, and everything below.
  void Tidy() noexcept;

  CActionNode* GetChild() const noexcept { return FromRecord(child); }
  CActionNode* GetNext() const noexcept { return FromRecord(next); }

  // Replace a link, releasing the old chain first and taking ownership of
  // `node` (which must not belong to that chain); an empty pointer clears it.
  template <class Node>
  void PutChild(std::unique_ptr<Node>&& node) noexcept {
    static_assert(std::is_base_of_v<CActionNode, Node>);
    Replace(child, node.release());
  }
  template <class Node>
  void PutNext(std::unique_ptr<Node>&& node) noexcept {
    static_assert(std::is_base_of_v<CActionNode, Node>);
    Replace(next, node.release());
  }

  // The record the library reads; its links lead to the rest of the tree.
  const siActionNodeEx_s* GetSiActionNode() const noexcept { return this; }

 private:
  static CActionNode* FromRecord(siActionNodeEx_s* record) noexcept {
    return static_cast<CActionNode*>(record);
  }
  static void Replace(siActionNodeEx_s*& link, CActionNode* node) noexcept;
  static void ReleaseWithoutList(CActionNode* node) noexcept;
  void SetTextPointers() noexcept;
  void ClearRecord(siActionNodeType_e node_type) noexcept;

  std::string m_id;
  std::string m_label;
  std::string m_description;
};

class CCommandTree : public CActionNode {
 public:
  using CActionNode::CActionNode;

  // Appends `node` (and any siblings it carries) after the last child.
  template <class Node>
  void push_back(std::unique_ptr<Node>&& node) noexcept {
    static_assert(std::is_base_of_v<CActionNode, Node>);
    CActionNode* last = GetChild();
    if (last == nullptr) {
      PutChild(std::move(node));
      return;
    }
    while (CActionNode* after = last->GetNext()) last = after;
    last->PutNext(std::move(node));
  }

  // Appends a new plain node moved from `node`; `node` is left empty.
  void push_back(CActionNode&& node) { push_back(std::make_unique<CActionNode>(std::move(node))); }
};

namespace Hovrix {

class CCommandSet : public CCommandTree {
 public:
  CCommandSet() noexcept = default;
  CCommandSet(std::string id_text, std::string label_text) noexcept
      : CCommandTree(std::move(id_text), std::move(label_text), e_command_set_node) {}
};

class CCategory : public CCommandTree {
 public:
  CCategory(std::string id_text, std::string label_text) noexcept
      : CCommandTree(std::move(id_text), std::move(label_text), e_category_node) {}
};

class CCommand : public CCommandTree {
 public:
  CCommand(std::string id_text, std::string label_text, std::string description_text) noexcept
      : CCommandTree(std::move(id_text), std::move(label_text), std::move(description_text),
                     e_command_node) {}
};

}  // namespace Hovrix
}  // namespace Vexo
