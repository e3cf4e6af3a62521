#include "xmlx/xmlx.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/text.h"
#include "i18n/i18n.h"
#include "xmlx/encoding.h"
#include "xmlx/tokenizer.h"

namespace blv::xmlx {

namespace internal {

// Bump allocator for the trivially destructible parts of a tree; freed as a whole.
class Arena {
 public:
  void* Alloc(std::size_t n, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(cur_) % align) % align;
    if (cur_ && pad + n <= static_cast<std::size_t>(end_ - cur_)) {
      char* p = cur_ + pad;
      cur_ = p + n;
      return p;
    }
    if (n > next_ / 4) return block(n);  // large pieces get a block of their own
    char* p = block(next_);
    cur_ = p + n;
    end_ = p + next_;
    next_ = std::min<std::size_t>(next_ * 2, kMaxBlock);
    return p;
  }

  template <typename T>
  T* Array(std::size_t n) {
    return static_cast<T*>(Alloc(sizeof(T) * n, alignof(T)));
  }

  const char* Copy(std::string_view s) {
    if (s.empty()) return nullptr;
    char* p = Array<char>(s.size());
    std::memcpy(p, s.data(), s.size());
    return p;
  }

 private:
  static constexpr std::size_t kMaxBlock = 1u << 20;

  char* block(std::size_t n) {
    // Blocks come from new[] and so are aligned for every fundamental type.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(n));
    return blocks_.back().get();
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_ = 64u << 10;
};

// Everything a tree's nodes point into: the decoded text (names and most texts are views into it)
// and the arena of nodes, attribute and child arrays and joined texts.
class Tree {
 public:
  std::string Buf;
  internal::Arena Arena;
};

struct Access {
  static std::string_view RawText(const Node* n) { return {n->text_, n->textLen_}; }
  static bool& Used(Node* n) { return n->used_; }

  static Node* Make(Arena& a, std::string_view space, std::string_view local, Node* parent, int64_t line) {
    Node* n = new (a.Alloc(sizeof(Node), alignof(Node))) Node();
    n->space_ = space;
    n->local_ = local;
    n->parent_ = parent;
    n->line_ = static_cast<uint32_t>(line);
    return n;
  }
  static void SetAttrs(Node* n, const Attribute* a, std::size_t count) {
    n->attrs_ = a;
    n->nattrs_ = static_cast<uint32_t>(count);
  }
  static void SetChildren(Node* n, Node* const* c, std::size_t count) {
    n->children_ = c;
    n->nchildren_ = static_cast<uint32_t>(count);
  }
  static void SetText(Node* n, const char* p, std::size_t len) {
    n->text_ = p;
    n->textLen_ = static_cast<uint32_t>(len);
  }
};

}  // namespace internal

using internal::Access;

std::string_view Text(Node* n) {
  if (!n) return {};
  Access::Used(n) = true;
  return TrimSpace(Access::RawText(n));
}

std::string_view RawText(Node* n) {
  if (!n) return {};
  Access::Used(n) = true;
  return Access::RawText(n);
}

void MarkUsed(Node* n) {
  if (!n) return;
  std::vector<Node*> todo{n};
  while (!todo.empty()) {
    Node* m = todo.back();
    todo.pop_back();
    Access::Used(m) = true;
    for (Node* c : m->Children()) todo.push_back(c);
  }
}

std::string_view AttrValue(const Node* n, std::string_view name) {
  if (!n) return {};
  for (const Attribute& a : n->Attr()) {
    if (a.Local == name) return TrimSpace(a.Value);
  }
  return {};
}

Node* Child(const Node* n, std::string_view name) {
  if (!n) return nullptr;
  for (Node* c : n->Children()) {
    if (c->Local() == name) return c;
  }
  return nullptr;
}

Node* Find(const Node* n, std::string_view path) {
  if (!n) return nullptr;
  Node* cur = const_cast<Node*>(n);
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (piece.empty()) continue;
    if (std::size_t colon = piece.find(':'); colon != std::string_view::npos) piece = piece.substr(colon + 1);
    cur = Child(cur, piece);
    if (!cur) return nullptr;
  }
  return cur;
}

ChildRange All(const Node* n, std::string_view name) {
  if (!n) return {};
  return ChildRange(n->Children(), name);
}

std::string Path(const Node* n) {
  std::vector<std::string_view> names;
  std::size_t size = 0;
  for (const Node* m = n; m; m = m->Parent()) {
    names.push_back(m->Local());
    size += m->Local().size() + 1;
  }
  std::string out;
  out.reserve(size);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    out += '/';
    out += *it;
  }
  return out;
}

void Unused(Node* n, const std::function<bool(Node*)>& visit) {
  // Children are pushed in reverse so that they come off the stack in document order.
  std::vector<Node*> todo{n};
  while (!todo.empty()) {
    Node* m = todo.back();
    todo.pop_back();
    auto kids = m->Children();
    if (kids.empty()) {
      if (!m->Used() && !TrimSpace(Access::RawText(m)).empty() && !visit(m)) return;
      continue;
    }
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(*it);
  }
}

namespace {

constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";

model::Finding finding(model::Severity sev, std::string rule, std::string message, int64_t line = 0) {
  return model::Finding{sev, std::move(rule), std::move(message), "", line};
}

// Builds the tree from the tokens of one decoded text.
class Builder {
 public:
  Builder(internal::Tree& tree, std::vector<model::Finding>& findings)
      : tree_(tree), arena_(tree.Arena), findings_(findings) {}

  // The root, or an error that ends Parse.
  blv::Result<Node*> Run() {
    internal::Tokenizer tok(tree_.Buf.data(), tree_.Buf.size());
    internal::Token t;
    bool damaged = false;
    for (bool reading = true; reading;) {
      tok.Next(t);
      switch (t.Kind) {
        case internal::TokKind::Text:
          if (!open_.empty()) appendText(t.Text);
          break;
        case internal::TokKind::Start:
          if (++count_ > MaxElements) return Fail(i18n::MakeError("zu viele Elemente"));
          if (open_.size() >= static_cast<std::size_t>(MaxDepth)) {
            return Fail(i18n::MakeError("Verschachtelung zu tief"));
          }
          if (open_.empty() && root_) {
            findings_.push_back(
                finding(model::Severity::Error, "BLV-XML",
                        i18n::T("Nach dem Ende des Belegs folgen weitere Elemente; sie werden ignoriert."), t.Line));
            damaged = true;
            reading = false;
            break;
          }
          start(t, tok.Attrs());
          if (t.SelfClosing) close();
          break;
        case internal::TokKind::End:
          if (!end(internal::LocalOf(t.Name))) {
            t.Kind = internal::TokKind::Error;
            t.Err = internal::ErrKind::Other;
            t.ErrText = i18n::T("End-Tag </%s> ohne offenes Element dieses Namens", {std::string(t.Name)});
            if (auto e = tokenError(t); !e) return Fail(e.error());
            damaged = true;
            reading = false;
          }
          break;
        case internal::TokKind::Eof:
          if (!open_.empty()) {
            t.Err = internal::ErrKind::Eof;
            if (auto e = tokenError(t); !e) return Fail(e.error());
            damaged = true;
          }
          reading = false;
          break;
        case internal::TokKind::Error:
          if (auto e = tokenError(t); !e) return Fail(e.error());
          damaged = true;
          reading = false;
          break;
      }
    }
    if (!open_.empty() && !damaged) {
      findings_.push_back(finding(model::Severity::Error, "BLV-XML",
                                  i18n::T("Die Datei endet, bevor alle Elemente geschlossen sind (abgeschnitten?). "
                                          "Angezeigt wird der lesbare Teil.")));
    }
    while (!open_.empty()) close();
    if (!root_) return Fail(i18n::MakeError("die Datei enthält kein XML-Element"));
    return root_;
  }

 private:
  struct Open {
    Node* node;
    std::size_t children;  // start of its children in pending_
    std::size_t bindings;  // start of its namespace declarations in ns_
    int textState;         // 0 no text, 1 one piece (text), 2 joined in joined_[depth]
    std::string_view text;
  };
  struct Binding {
    std::string_view prefix;
    std::string_view uri;
  };

  // A tokenizer error before the root is an error of Parse; later it becomes a damage finding.
  blv::Result<void> tokenError(const internal::Token& t) {
    std::string desc = t.Err == internal::ErrKind::Eof       ? i18n::T("unerwartetes Dateiende")
                       : t.Err == internal::ErrKind::BadUTF8 ? i18n::T("ungültige Zeichenkodierung")
                                                             : t.ErrText;
    if (open_.empty() && !root_) return Fail(i18n::Errorf("kein lesbares XML (Zeile %d): %s", {t.Line, desc}));
    findings_.push_back(
        finding(model::Severity::Error, "BLV-XML",
                i18n::T("Die Datei ist ab Zeile %d beschädigt oder unvollständig: %s. Angezeigt wird der lesbare Teil.",
                        {t.Line, desc}),
                t.Line));
    return {};
  }

  std::string_view resolve(std::string_view prefix) const {
    for (auto it = ns_.rbegin(); it != ns_.rend(); ++it) {
      if (it->prefix == prefix) return it->uri;
    }
    if (prefix == "xml") return kXMLNamespace;
    return prefix;  // unbound: the prefix itself (empty for no default namespace)
  }

  void start(const internal::Token& t, const std::vector<internal::RawAttr>& raw) {
    std::size_t bindings = ns_.size();
    for (const auto& a : raw) {
      if (a.Name == "xmlns") {
        ns_.push_back({{}, a.Value});
      } else if (internal::PrefixOf(a.Name) == "xmlns") {
        ns_.push_back({internal::LocalOf(a.Name), a.Value});
      }
    }
    Node* parent = open_.empty() ? nullptr : open_.back().node;
    Node* n = Access::Make(arena_, resolve(internal::PrefixOf(t.Name)), internal::LocalOf(t.Name), parent, t.Line);
    if (!raw.empty()) {
      Attribute* attrs = arena_.Array<Attribute>(raw.size());
      for (std::size_t i = 0; i < raw.size(); ++i) {
        std::string_view prefix = internal::PrefixOf(raw[i].Name);
        new (&attrs[i]) Attribute{prefix.empty() ? std::string_view() : resolve(prefix), internal::LocalOf(raw[i].Name),
                                  raw[i].Value};
      }
      Access::SetAttrs(n, attrs, raw.size());
    }
    if (parent) {
      pending_.push_back(n);
    } else {
      root_ = n;
    }
    open_.push_back(Open{n, pending_.size(), bindings, 0, {}});
  }

  // Closes open elements up to and including the innermost one named local; false (all closed)
  // when none is.
  bool end(std::string_view local) {
    std::size_t i = open_.size();
    while (i > 0 && open_[i - 1].node->Local() != local) --i;
    std::size_t keep = i == 0 ? 0 : i - 1;
    while (open_.size() > keep) close();
    return i > 0;
  }

  void appendText(std::string_view s) {
    if (s.empty()) return;
    Open& o = open_.back();
    if (o.textState == 0) {
      o.textState = 1;
      o.text = s;
      return;
    }
    std::string& j = joined(open_.size() - 1);
    if (o.textState == 1) {
      j.assign(o.text);
      o.textState = 2;
    }
    j.append(s);
  }

  std::string& joined(std::size_t depth) {
    if (joined_.size() <= depth) joined_.resize(depth + 1);
    return joined_[depth];
  }

  void close() {
    Open& o = open_.back();
    std::size_t nkids = pending_.size() - o.children;
    if (nkids > 0) {
      Node** kids = arena_.Array<Node*>(nkids);
      std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(o.children), pending_.end(), kids);
      Access::SetChildren(o.node, kids, nkids);
      pending_.resize(o.children);
    }
    if (o.textState == 1) {
      Access::SetText(o.node, o.text.data(), o.text.size());
    } else if (o.textState == 2) {
      std::string& j = joined(open_.size() - 1);
      Access::SetText(o.node, arena_.Copy(j), j.size());
      j.clear();
    }
    ns_.resize(o.bindings);
    open_.pop_back();
  }

  internal::Tree& tree_;
  internal::Arena& arena_;
  std::vector<model::Finding>& findings_;
  Node* root_ = nullptr;
  int64_t count_ = 0;
  std::vector<Open> open_;
  std::vector<Node*> pending_;       // children of the open elements, innermost last
  std::vector<Binding> ns_;          // namespace declarations in scope, innermost last
  std::vector<std::string> joined_;  // texts of several pieces, by depth
};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

blv::Result<Result> Parse(std::string_view data) {
  if (data.size() > MaxBytes) return Fail(i18n::Errorf("Datei ist größer als %d MB", {64}));
  if (data.size() >= 3 && data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  if (data.size() >= 2 && (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF"))) {
    return Fail(i18n::MakeError("UTF-16-kodierte Dateien werden noch nicht unterstützt"));
  }

  Result res;
  std::string declared = internal::DeclaredEncoding(data);
  if (declared.empty()) declared = "UTF-8";
  res.Encoding = upper(declared);
  auto tree = std::make_shared<internal::Tree>();

  std::string name = lower(declared);
  static constexpr std::string_view kLatin[] = {"windows-1252", "cp1252",  "iso-8859-1", "iso8859-1",
                                                "latin1",       "latin-1", "iso-8859-15"};
  if (name == "utf-8" || name == "utf8") {
    if (ValidUTF8(data)) {
      tree->Buf.assign(data);
    } else {
      tree->Buf = internal::DecodeWindows1252(data);
      res.Encoding = i18n::T("Windows-1252 (als UTF-8 deklariert)");
      res.Findings.push_back(finding(model::Severity::Warning, "BLV-ENC",
                                     i18n::T("Die Datei ist als UTF-8 deklariert, enthält aber Zeichen im Format "
                                             "ISO-8859-1/Windows-1252. Umlaute wurden automatisch korrigiert.")));
    }
  } else if (std::find(std::begin(kLatin), std::end(kLatin), name) != std::end(kLatin)) {
    tree->Buf = internal::DecodeWindows1252(data);
  } else {
    res.Findings.push_back(
        finding(model::Severity::Warning, "BLV-ENC",
                i18n::T("Unbekannter Zeichensatz „%s“; die Datei wird als UTF-8 gelesen.", {declared})));
    tree->Buf.assign(data);
  }

  Builder b(*tree, res.Findings);
  auto root = b.Run();
  if (!root) return Fail(root.error());
  res.Root = *root;
  res.Owner = std::move(tree);
  return res;
}

}  // namespace blv::xmlx
