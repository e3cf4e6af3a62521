#include "xmlx/xmlx.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/text.h"
#include "i18n/i18n.h"
#include "xmlx/encoding.h"
#include "xmlx/tokenizer.h"

namespace blv::xmlx {

static_assert(sizeof(Node) == 56, "nodes are kept compact: 2,000,000 of them fit in little memory");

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

  // Gives back the unused end of the last allocation p of size bytes, of which used are kept.
  void Trim(char* p, std::size_t size, std::size_t used) {
    if (p + size == cur_) cur_ = p + used;
  }

  // raw decoded as flags ask, in the arena.
  std::string_view Decoded(std::string_view raw, unsigned flags) {
    if (raw.empty()) return {};
    char* p = Array<char>(raw.size());
    std::size_t n = Decode(raw, flags, p);
    Trim(p, raw.size(), n);
    return {p, n};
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

// Everything a tree's nodes point into: nodes, interned names, attribute and child arrays, texts.
class Tree {
 public:
  internal::Arena Arena;
};

struct Access {
  static std::string_view RawText(const Node* n) { return {n->text_, n->textLen_}; }
  static void SetUsed(Node* n) { n->used_ = 1; }

  static Node* Make(Arena& a, const QName* name, Node* parent, int64_t line) {
    Node* n = new (a.Alloc(sizeof(Node), alignof(Node))) Node();
    n->name_ = name;
    n->parent_ = parent;
    n->line_ = static_cast<uint32_t>(line) & 0x7FFFFFFFu;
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
  static void SetText(Node* n, std::string_view text) {
    n->text_ = text.data();
    n->textLen_ = static_cast<uint32_t>(text.size());
  }
};

// Interned names of one tree: each distinct pair of namespace and local name is stored once.
// Namespaces are compared by identity, so they must come from Str (or be empty or static).
class Names {
 public:
  explicit Names(Arena& a) : arena_(a), slots_(1024) {}

  const QName* Get(std::string_view space, std::string_view local) {
    uint64_t h = 1469598103934665603ull ^ (reinterpret_cast<std::uintptr_t>(space.data()) * 0x9E3779B97F4A7C15ull);
    for (char c : local) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.name) {
        auto* q = new (arena_.Alloc(sizeof(QName), alignof(QName))) QName{space, copy(local)};
        s = {h, q};
        if (++count_ * 2 > slots_.size()) grow();
        return q;
      }
      if (s.hash == h && s.name->Space.data() == space.data() && s.name->Space.size() == space.size() &&
          s.name->Local == local) {
        return s.name;
      }
    }
  }

  // The interned copy of s; empty for an empty s.
  std::string_view Str(std::string_view s) { return s.empty() ? std::string_view() : Get({}, s)->Local; }

 private:
  struct Slot {
    uint64_t hash = 0;
    const QName* name = nullptr;
  };

  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = arena_.Array<char>(s.size());
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (!s.name) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].name) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  Arena& arena_;
  std::vector<Slot> slots_;  // open addressing, at most half full
  std::size_t count_ = 0;
};

}  // namespace internal

using internal::Access;

std::string_view Text(Node* n) {
  if (!n) return {};
  Access::SetUsed(n);
  return TrimSpace(Access::RawText(n));
}

std::string_view RawText(Node* n) {
  if (!n) return {};
  Access::SetUsed(n);
  return Access::RawText(n);
}

void MarkUsed(Node* n) {
  if (!n) return;
  std::vector<Node*> todo{n};
  while (!todo.empty()) {
    Node* m = todo.back();
    todo.pop_back();
    Access::SetUsed(m);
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
  // With stopOnBadUTF8, invalid UTF-8 ends the reading at once (SawBadUTF8) instead of being damage.
  Builder(std::string_view text, internal::Tree& tree, std::vector<model::Finding>& findings, bool stopOnBadUTF8)
      : arena_(tree.Arena), names_(tree.Arena), findings_(findings), tok_(text), stopOnBadUTF8_(stopOnBadUTF8) {}

  bool SawBadUTF8() const { return sawBadUTF8_; }
  // Length of the leading part of the text that was read and found valid UTF-8.
  std::size_t Checked() const { return tok_.Pos(); }

  // The root, or an error that ends Parse.
  blv::Result<Node*> Run() {
    internal::Token t;
    bool damaged = false;
    for (bool reading = true; reading;) {
      tok_.Next(t);
      switch (t.Kind) {
        case internal::TokKind::Text:
          if (!open_.empty()) appendText(t.Text, t.Flags);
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
          start(t, tok_.Attrs());
          if (t.SelfClosing) close();
          break;
        case internal::TokKind::End:
          if (t.Expected) {
            close();
          } else if (!end(t.Name.Local)) {
            t.Kind = internal::TokKind::Error;
            t.Err = internal::ErrKind::Other;
            t.ErrText = i18n::T("End-Tag </%s> ohne offenes Element dieses Namens", {std::string(t.Name.Raw)});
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
          if (t.Err == internal::ErrKind::BadUTF8 && stopOnBadUTF8_) {
            sawBadUTF8_ = true;
            return Fail(i18n::MakeError("ungültige Zeichenkodierung"));
          }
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
    internal::QualifiedName name;  // as written in the start tag
    std::size_t children;          // start of its children in pending_
    std::size_t bindings;          // start of its namespace declarations in ns_
    int textState;                 // 0 no text, 1 one raw piece (text, flags), 2 decoded into joined_[depth]
    std::string_view text;
    unsigned flags;
  };
  struct Binding {
    std::string_view prefix;  // as written in the input
    std::string_view uri;     // interned
  };

  // A tokenizer error before the root is an error of Parse; later it becomes a damage finding.
  blv::Result<void> tokenError(const internal::Token& t) {
    std::string desc = internal::Describe(t);
    if (open_.empty() && !root_) return Fail(i18n::Errorf("kein lesbares XML (Zeile %d): %s", {t.Line, desc}));
    findings_.push_back(
        finding(model::Severity::Error, "BLV-XML",
                i18n::T("Die Datei ist ab Zeile %d beschädigt oder unvollständig: %s. Angezeigt wird der lesbare Teil.",
                        {t.Line, desc}),
                t.Line));
    return {};
  }

  // The interned namespace of a prefix; the prefix itself when nothing binds it.
  std::string_view resolve(std::string_view prefix) {
    for (auto it = ns_.rbegin(); it != ns_.rend(); ++it) {
      if (it->prefix == prefix) return it->uri;
    }
    if (prefix == "xml") return kXMLNamespace;
    return names_.Str(prefix);
  }

  void start(const internal::Token& t, const std::vector<internal::RawAttr>& raw) {
    std::size_t bindings = ns_.size();
    values_.clear();
    for (const auto& a : raw) {
      bool decl = a.Name.Raw == "xmlns" || a.Name.Prefix == "xmlns";
      if (!decl) {
        values_.push_back(arena_.Decoded(a.Value, a.Flags));
        continue;
      }
      scratch_.resize(a.Value.size());
      scratch_.resize(internal::Decode(a.Value, a.Flags, scratch_.data()));
      std::string_view uri = names_.Str(scratch_);
      values_.push_back(uri);
      ns_.push_back({a.Name.Prefix.empty() ? std::string_view() : a.Name.Local, uri});
    }
    Node* parent = open_.empty() ? nullptr : open_.back().node;
    Node* n = Access::Make(arena_, names_.Get(resolve(t.Name.Prefix), t.Name.Local), parent, t.Line);
    if (!raw.empty()) {
      Attribute* attrs = arena_.Array<Attribute>(raw.size());
      for (std::size_t i = 0; i < raw.size(); ++i) {
        std::string_view p = raw[i].Name.Prefix;
        new (&attrs[i])
            Attribute{p.empty() ? std::string_view() : resolve(p), names_.Str(raw[i].Name.Local), values_[i]};
      }
      Access::SetAttrs(n, attrs, raw.size());
    }
    if (parent) {
      pending_.push_back(n);
    } else {
      root_ = n;
    }
    open_.push_back(Open{n, t.Name, pending_.size(), bindings, 0, {}, 0});
    tok_.ExpectEnd(t.Name);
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

  void appendText(std::string_view raw, unsigned flags) {
    if (raw.empty()) return;
    Open& o = open_.back();
    if (o.textState == 0) {
      o.textState = 1;
      o.text = raw;
      o.flags = flags;
      return;
    }
    std::string& j = joined(open_.size() - 1);
    if (o.textState == 1) {
      j.clear();
      appendDecoded(j, o.text, o.flags);
      o.textState = 2;
    }
    appendDecoded(j, raw, flags);
  }

  static void appendDecoded(std::string& to, std::string_view raw, unsigned flags) {
    std::size_t old = to.size();
    to.resize(old + raw.size());
    to.resize(old + internal::Decode(raw, flags, to.data() + old));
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
      Access::SetText(o.node, arena_.Decoded(o.text, o.flags));
    } else if (o.textState == 2) {
      std::string& j = joined(open_.size() - 1);
      Access::SetText(o.node, arena_.Decoded(j, 0));
      j.clear();
    }
    ns_.resize(o.bindings);
    open_.pop_back();
    tok_.ExpectEnd(open_.empty() ? internal::QualifiedName() : open_.back().name);
  }

  internal::Arena& arena_;
  internal::Names names_;
  std::vector<model::Finding>& findings_;
  internal::Tokenizer tok_;
  bool stopOnBadUTF8_;
  bool sawBadUTF8_ = false;
  Node* root_ = nullptr;
  int64_t count_ = 0;
  std::vector<Open> open_;
  std::vector<Node*> pending_;            // children of the open elements, innermost last
  std::vector<Binding> ns_;               // namespace declarations in scope, innermost last
  std::vector<std::string> joined_;       // texts of several pieces, by depth
  std::vector<std::string_view> values_;  // attribute values of the current start tag
  std::string scratch_;
};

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
  res.Encoding = AsciiUpper(declared);
  auto tree = std::make_shared<internal::Tree>();

  std::string name = AsciiLower(declared);
  static constexpr std::string_view kLatin[] = {"windows-1252", "cp1252",  "iso-8859-1", "iso8859-1",
                                                "latin1",       "latin-1", "iso-8859-15"};
  bool latin = std::find(std::begin(kLatin), std::end(kLatin), name) != std::end(kLatin);
  bool utf8 = name == "utf-8" || name == "utf8";
  if (!utf8 && !latin) {
    res.Findings.push_back(
        finding(model::Severity::Warning, "BLV-ENC",
                i18n::T("Unbekannter Zeichensatz „%s“; die Datei wird als UTF-8 gelesen.", {declared})));
  }
  std::string latinText;
  if (latin) latinText = internal::DecodeWindows1252(data);
  std::string_view text = latin ? std::string_view(latinText) : data;

  // Text declared as UTF-8 is read as it is; the tokenizer checks it while reading, and only when
  // it is not valid UTF-8 after all is it read again, decoded as Windows-1252.
  blv::Result<Node*> root;
  bool repair = false;
  {
    Builder b(text, *tree, res.Findings, utf8);
    root = b.Run();
    repair = utf8 && (b.SawBadUTF8() || !ValidUTF8(data.substr(b.Checked())));
  }
  if (repair) {
    res.Findings.clear();
    tree = std::make_shared<internal::Tree>();
    latinText = internal::DecodeWindows1252(data);
    res.Encoding = i18n::T("Windows-1252 (als UTF-8 deklariert)");
    res.Findings.push_back(finding(model::Severity::Warning, "BLV-ENC",
                                   i18n::T("Die Datei ist als UTF-8 deklariert, enthält aber Zeichen im Format "
                                           "ISO-8859-1/Windows-1252. Umlaute wurden automatisch korrigiert.")));
    Builder b(latinText, *tree, res.Findings, false);
    root = b.Run();
  }
  if (!root) return Fail(root.error());
  res.Root = *root;
  res.Owner = std::move(tree);
  return res;
}

}  // namespace blv::xmlx
