/*
 * Looks up the element names of a parsed tree in one name set per namespace and reports those not
 * listed. CheckNames hands the shared table to a Walk, which recurses in document order and passes
 * each finding on at once. The Walk's count outlives the recursion, and CheckNames derives the
 * closing summary from it.
 */
#include "schema/schema.h"

#include "i18n/i18n.h"
#include "schema/names_gen.h"

namespace blv::schema {

namespace {

constexpr int kMaxWarnings = 50;

struct Walk {
  const std::unordered_map<std::string_view, NameSet>& known;
  const std::function<void(model::Finding)>& add;
  int count = 0;

  // Depth is bounded by the element tree's nesting limit.
  void visit(const xmlx::Node* n, bool inExtensions) {
    // Passed down by value, so the exemption covers this element and its descendants but not its
    // later siblings.
    if (n->Local() == "UBLExtensions") inExtensions = true;
    if (!inExtensions) {
      auto it = known.find(n->Space());
      if (it != known.end() && !it->second.contains(n->Local())) {
        if (count < kMaxWarnings) {
          add(model::Finding{
              model::Severity::Warning, "BLV-SCHEMA",
              i18n::T("Das Element „%s“ ist im Standard nicht vorgesehen; sein Inhalt erscheint unter "
                      "„Weitere Angaben“.",
                      {n->Local()}),
              xmlx::Path(n), n->Line()});
        }
        // Counts beyond the limit too: 60 undeclared elements give 50 findings and a summary
        // naming 10.
        ++count;
      }
    }
    for (const xmlx::Node* c : n->Children()) visit(c, inExtensions);
  }
};

}  // namespace

const std::unordered_map<std::string_view, NameSet>& KnownNames() {
  static const std::unordered_map<std::string_view, NameSet> names = [] {
    std::unordered_map<std::string_view, NameSet> m;
    for (const auto& set : internal::kGeneratedNames) m[set.space].insert(set.names.begin(), set.names.end());
    return m;
  }();
  return names;
}

void CheckNames(const xmlx::Node* root, const std::function<void(model::Finding)>& add) {
  if (root == nullptr) return;
  Walk w{KnownNames(), add};
  w.visit(root, false);
  if (w.count > kMaxWarnings) {
    add(model::Finding{model::Severity::Warning, "BLV-SCHEMA",
                       i18n::T("Weitere %d nicht vorgesehene Elemente.", {w.count - kMaxWarnings}), "", 0});
  }
}

}  // namespace blv::schema
