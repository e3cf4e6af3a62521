/*
 * Turns the tokenizer's tokens into raw tokens that keep their byte span and undecoded text;
 * decoding is a separate step for callers that want it.
 */
#include "xmlx/raw.h"

#include "i18n/i18n.h"

namespace blv::xmlx {

std::string Decoded(const RawToken& t) {
  // Decoding never lengthens the text, so its raw size is enough room; the buffer is then cut to
  // the length written.
  std::string out(t.Raw.size(), '\0');
  out.resize(internal::Decode(t.Raw, t.Flags, out.data()));
  return out;
}

blv::Result<bool> RawReader::Next(RawToken& t) {
  tok_.Next(cur_);
  switch (cur_.Kind) {
    case internal::TokKind::Eof:
      // t is left as the previous call filled it.
      return false;
    case internal::TokKind::Error:
      return Fail(i18n::Errorf("Zeile %d: %s", {cur_.Line, internal::Describe(cur_)}));
    case internal::TokKind::Start:
    case internal::TokKind::End:
      t.Kind = cur_.Kind == internal::TokKind::Start ? RawKind::Start : RawKind::End;
      t.Local = cur_.Name.Local;
      t.Raw = {};
      t.Flags = 0;
      break;
    case internal::TokKind::Text:
      t.Kind = RawKind::Text;
      t.Local = {};
      t.Raw = cur_.Text;
      t.Flags = cur_.Flags;
      break;
  }
  t.SelfClosing = cur_.SelfClosing;
  t.Begin = cur_.Begin;
  // The tokenizer now stands just past the token.
  t.End = tok_.Pos();
  return true;
}

}  // namespace blv::xmlx
