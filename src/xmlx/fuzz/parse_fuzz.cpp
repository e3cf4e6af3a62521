// libFuzzer entry for xmlx::Parse. Besides not crashing, a read tree must hold together: parent and
// child links agree, limits hold, every text and name is valid UTF-8 and the node operations work.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "testsupport/fuzz_support.h"
#include "xmlx/xmlx.h"

namespace {

void checkTree(blv::xmlx::Node* root) {
  using namespace blv::xmlx;
  BLV_REQUIRE(root->Parent() == nullptr);
  struct Item {
    Node* n;
    int depth;
  };
  std::vector<Item> todo{{root, 1}};
  int64_t count = 0;
  int64_t lastLine = 0;
  while (!todo.empty()) {
    auto [n, depth] = todo.back();
    todo.pop_back();
    ++count;
    BLV_REQUIRE(depth <= MaxDepth && count <= MaxElements);
    BLV_REQUIRE(n->Line() >= lastLine);  // document order: start tags never end on an earlier line
    lastLine = n->Line();
    BLV_REQUIRE(blv::ValidUTF8(n->Local()) && !n->Local().empty() && blv::ValidUTF8(n->Space()));
    BLV_REQUIRE(blv::ValidUTF8(RawText(n)) && blv::ValidUTF8(Text(n)));
    for (const Attribute& a : n->Attr()) {
      BLV_REQUIRE(blv::ValidUTF8(a.Local) && blv::ValidUTF8(a.Space) && blv::ValidUTF8(a.Value));
      BLV_REQUIRE(blv::ValidUTF8(AttrValue(n, a.Local)));
    }
    std::string path = Path(n);
    BLV_REQUIRE(path.size() > n->Local().size() && path.ends_with(n->Local()));
    auto kids = n->Children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      BLV_REQUIRE((*it)->Parent() == n);
      BLV_REQUIRE(Child(n, (*it)->Local()) != nullptr);
      todo.push_back({*it, depth + 1});
    }
    if (!kids.empty() && kids[0]->Local().find(':') == std::string_view::npos) {
      BLV_REQUIRE(Find(n, kids[0]->Local()) == Child(n, kids[0]->Local()));
    }
  }
  int64_t unused = 0;
  Unused(root, [&](Node*) { return ++unused < 1000; });
  MarkUsed(root);
  Unused(root, [](Node*) {
    BLV_REQUIRE(false);
    return true;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto r = blv::xmlx::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r) {
    BLV_REQUIRE(!r.error().Message().empty());
    return 0;
  }
  BLV_REQUIRE(r->Root != nullptr && !r->Encoding.empty());
  for (const auto& f : r->Findings) BLV_REQUIRE(f.Rule == "BLV-XML" || f.Rule == "BLV-ENC");
  checkTree(r->Root);
  return 0;
}
