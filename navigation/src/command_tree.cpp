#include "navigation/command_tree.hpp"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace Vexo {

CActionNode::CActionNode() noexcept { ClearRecord(e_command_set_node); }

CActionNode::CActionNode(std::string id_text, std::string label_text,
                         siActionNodeType_e node_type) noexcept
    : m_id(std::move(id_text)), m_label(std::move(label_text)) {
  ClearRecord(node_type);
  SetTextPointers();
}

CActionNode::CActionNode(std::string id_text, std::string label_text, std::string description_text,
                         siActionNodeType_e node_type) noexcept
    : m_id(std::move(id_text)),
      m_label(std::move(label_text)),
      m_description(std::move(description_text)) {
  ClearRecord(node_type);
  SetTextPointers();
}

CActionNode::CActionNode(CActionNode&& other) noexcept
    : siActionNodeEx_s(other),
      m_id(std::move(other.m_id)),
      m_label(std::move(other.m_label)),
      m_description(std::move(other.m_description)) {
  other.ClearRecord(e_command_set_node);
  SetTextPointers();
}

CActionNode& CActionNode::operator=(CActionNode&& other) noexcept {
  if (this == &other) return *this;
  // `other` may lie in the chains this node owns (a descendant, a following
  // sibling): its contents are taken first, and the earlier chains go with
  // `earlier` at the end, the emptied `other` among them.
  CActionNode earlier;
  earlier.next = std::exchange(next, nullptr);
  earlier.child = std::exchange(child, nullptr);
  static_cast<siActionNodeEx_s&>(*this) = other;
  m_id = std::move(other.m_id);
  m_label = std::move(other.m_label);
  m_description = std::move(other.m_description);
  other.ClearRecord(e_command_set_node);
  SetTextPointers();
  return *this;
}

CActionNode::~CActionNode() { Tidy(); }

void CActionNode::ClearRecord(siActionNodeType_e node_type) noexcept {
  siActionNodeEx_s& record = *this;
  std::memset(&record, 0, sizeof record);
  size = sizeof(siActionNodeEx_s);
  type = node_type;
}

void CActionNode::SetTextPointers() noexcept {
  id = m_id.empty() ? nullptr : m_id.c_str();
  label = m_label.empty() ? nullptr : m_label.c_str();
  description = m_description.empty() ? nullptr : m_description.c_str();
}

void CActionNode::Replace(siActionNodeEx_s*& link, CActionNode* node) noexcept {
  delete FromRecord(link);
  link = node;  // null for an empty pointer
}

// Releases `node` and everything its links lead to, without recursion and
// without memory of its own: while the node at hand has a child, rotate the
// child up in its place; a node without a child is deleted and its next
// sibling taken next. The fallback for when the work list cannot grow.
void CActionNode::ReleaseWithoutList(CActionNode* node) noexcept {
  while (node != nullptr) {
    if (CActionNode* const first = FromRecord(node->child)) {
      node->child = first->next;
      first->next = node;
      node = first;
    } else {
      CActionNode* const following = FromRecord(node->next);
      node->next = nullptr;
      delete node;
      node = following;
    }
  }
}

void CActionNode::Tidy() noexcept {
  if (next == nullptr && child == nullptr) return;
  CActionNode* const first_next = FromRecord(next);
  CActionNode* const first_child = FromRecord(child);
  next = nullptr;
  child = nullptr;

  // Breadth-first over the links, a node's next sibling before its first
  // child. A link is cleared once its node is listed, so every listed node's
  // own Tidy returns at once when it is deleted, last listed first.
  std::vector<CActionNode*> work;
  try {
    if (first_next != nullptr) work.push_back(first_next);
    if (first_child != nullptr) work.push_back(first_child);
    for (std::size_t i = 0; i < work.size(); ++i) {
      CActionNode* const n = work[i];
      if (n->next != nullptr) {
        work.push_back(FromRecord(n->next));
        n->next = nullptr;
      }
      if (n->child != nullptr) {
        work.push_back(FromRecord(n->child));
        n->child = nullptr;
      }
    }
  } catch (const std::bad_alloc&) {
    // No listed node is reachable from the links not yet cleared, so each
    // listed node goes with what it still leads to; the unlisted first links
    // go the same way.
    if (work.empty()) {
      ReleaseWithoutList(first_next);
      ReleaseWithoutList(first_child);
      return;
    }
    if (work.size() == 1 && first_next != nullptr && first_child != nullptr) {
      ReleaseWithoutList(first_child);
    }
    for (CActionNode* const n : work) ReleaseWithoutList(n);
    return;
  }
  for (auto n = work.rbegin(); n != work.rend(); ++n) delete *n;
}

}  // namespace Vexo
