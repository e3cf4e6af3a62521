#include "xmlx/xmlx.h"

#include "i18n/i18n.h"

namespace blv::xmlx {

namespace internal {
class Tree {};
}  // namespace internal

std::string_view Text(Node*) { return {}; }
std::string_view RawText(Node*) { return {}; }
void MarkUsed(Node*) {}
std::string_view AttrValue(const Node*, std::string_view) { return {}; }
Node* Child(const Node*, std::string_view) { return nullptr; }
Node* Find(const Node*, std::string_view) { return nullptr; }
ChildRange All(const Node* n, std::string_view name) { return n ? ChildRange(n->Children(), name) : ChildRange(); }
std::string Path(const Node*) { return {}; }
void Unused(Node*, const std::function<bool(Node*)>&) {}

blv::Result<Result> Parse(std::string_view) { return Fail(i18n::MakeError("die Datei enthält kein XML-Element")); }

}  // namespace blv::xmlx
