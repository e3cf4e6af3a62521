// XML element tree: a lenient reader that turns the bytes of one XML document into a tree of
// elements with read marks. Never resolves a DTD or an external entity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace blv::xmlx {

namespace internal {
class Tree;
struct Access;
// A namespace and local name, interned once per tree.
struct QName {
  std::string_view Space;
  std::string_view Local;
};
}  // namespace internal

// One attribute of a start tag (namespace declarations included).
struct Attribute {
  std::string_view Space;  // resolved namespace; empty without prefix; an unbound prefix itself
  std::string_view Local;
  std::string_view Value;  // entities decoded as far as they are known
};

// One element. Nodes live in the arena of the tree that made them: pointers and the texts and
// names they hand out stay valid as long as that tree (its Result) lives, independent of the input.
class Node {
 public:
  // Namespace name resolved from the declarations in scope (the default namespace for an
  // unprefixed name); empty when none applies; for a prefix that nothing binds, the prefix.
  std::string_view Space() const { return name_->Space; }
  // Local name, without prefix.
  std::string_view Local() const { return name_->Local; }
  // Attributes of the start tag in their order, namespace declarations included.
  std::span<const Attribute> Attr() const { return {attrs_, nattrs_}; }
  // Child elements in document order.
  std::span<Node* const> Children() const { return {children_, nchildren_}; }
  // The enclosing element; nullptr for the root.
  Node* Parent() const { return parent_; }
  // Line (from 1) on which the start tag ends.
  int64_t Line() const { return line_; }
  // The read mark.
  bool Used() const { return used_; }

 private:
  friend struct internal::Access;

  const internal::QName* name_ = nullptr;
  Node* parent_ = nullptr;
  Node* const* children_ = nullptr;
  const Attribute* attrs_ = nullptr;
  const char* text_ = nullptr;
  uint32_t textLen_ = 0;
  uint32_t nchildren_ = 0;
  uint32_t nattrs_ = 0;
  uint32_t line_ : 31 = 0;  // input of at most 64 MiB has fewer lines
  uint32_t used_ : 1 = 0;
};

// Node operations. All except Path and Unused accept nullptr for an absent node: the texts are
// then "", the lookups nullptr, All is empty and MarkUsed does nothing.

// The element's text trimmed of Unicode white space (no-break space included); sets the read
// mark of this element, also when the text is empty.
std::string_view Text(Node* n);
// All character data directly inside the element (CDATA included, also the white space between
// child elements), concatenated and not trimmed; sets the read mark of this element.
std::string_view RawText(Node* n);
// Sets the read mark of the element and of every element below it.
void MarkUsed(Node* n);
// The trimmed value of the first attribute whose local name is name (namespace not looked at);
// "" when there is none.
std::string_view AttrValue(const Node* n, std::string_view name);
// The first child whose local name is name; nullptr when there is none.
Node* Child(const Node* n, std::string_view name);
// The element that path leads to: pieces split at "/", empty pieces skipped, a prefix before the
// first ":" of a piece ignored, each piece the first child of that local name. An empty path
// gives n itself; nullptr when a piece finds nothing.
Node* Find(const Node* n, std::string_view path);

// The children of one local name in document order, walked lazily (break to stop early).
class ChildRange {
 public:
  class iterator {
   public:
    using value_type = Node*;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(Node* const* p, Node* const* end, std::string_view name) : p_(p), end_(end), name_(name) { skip(); }
    Node* operator*() const { return *p_; }
    iterator& operator++() {
      ++p_;
      skip();
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++*this;
      return t;
    }
    bool operator==(const iterator& o) const { return p_ == o.p_; }

   private:
    void skip() {
      while (p_ != end_ && (*p_)->Local() != name_) ++p_;
    }
    Node* const* p_ = nullptr;
    Node* const* end_ = nullptr;
    std::string_view name_;
  };

  ChildRange() = default;
  ChildRange(std::span<Node* const> children, std::string_view name) : children_(children), name_(name) {}
  iterator begin() const { return {children_.data(), children_.data() + children_.size(), name_}; }
  iterator end() const {
    auto e = children_.data() + children_.size();
    return {e, e, name_};
  }
  bool empty() const { return begin() == end(); }

 private:
  std::span<Node* const> children_;
  std::string_view name_;
};

// The children of n whose local name is name, in document order; empty for nullptr.
ChildRange All(const Node* n, std::string_view name);

// "/" followed by the local names from the root down to n, joined by "/" (e.g. /Invoice/Note).
std::string Path(const Node* n);

// Walks the unread elements with text at and below n in document order: each element without
// children whose mark is not set and whose trimmed text is not empty is passed to visit; a fully
// marked subtree is skipped. The walk stops as soon as visit returns false.
void Unused(Node* n, const std::function<bool(Node*)>& visit);

// The outcome of one Parse. It owns the whole tree; copies share it.
struct Result {
  Node* Root = nullptr;
  // Encoding and damage findings in the order in which they arose (no Path).
  std::vector<model::Finding> Findings;
  // The declared character set in upper case, "UTF-8" when none is declared, or the translation
  // of "Windows-1252 (als UTF-8 deklariert)" after a repair.
  std::string Encoding;
  // Arena, interned names and texts of the tree.
  std::shared_ptr<internal::Tree> Owner;
};

// Largest input Parse accepts (64 MiB), most start tags and deepest nesting.
inline constexpr std::size_t MaxBytes = 64u << 20;
inline constexpr int64_t MaxElements = 2'000'000;
inline constexpr int MaxDepth = 256;

// Builds the element tree of data. Fails for data over 64 MiB, a UTF-16 byte-order mark, too many
// elements or too deep nesting, a syntax error before the root element began, or no element at
// all; damage after the root began becomes a finding and the tree keeps what was read.
blv::Result<Result> Parse(std::string_view data);

}  // namespace blv::xmlx
