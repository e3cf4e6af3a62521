// Rendering options of open documents and the user's receipt-stamp values.
#include <nlohmann/json.hpp>

#include "app/core.h"
#include "base/text.h"

namespace blv::app {

namespace {

// SetStamp's limits: the number of labels kept, and the length of a value in code points rather
// than bytes.
constexpr std::size_t kMaxStampValues = 24;
constexpr std::size_t kMaxStampRunes = 80;

}  // namespace

render::Options Core::Options(const model::Document& doc) {
  settings::Settings s = Settings->Get();
  render::ZonedTime now = Now();
  render::Options o;
  // A kind without a template in the settings keeps the default stamp.
  if (auto it = s.Stamps.find(render::StampKey(doc.Kind)); it != s.Stamps.end()) o.Stamp = it->second.Expand(now);
  o.HideStamp = !s.ShowStamp;
  o.Carry = s.Carry;
  o.Compact = !s.Extras;
  o.ColorPrint = s.ColorPrint;
  o.Now = now;
  o.Lang = s.DocLanguage();
  return o;
}

render::Options Core::optionsFor(const entry& e) {
  render::Options o = Options(*e.doc);
  // The entry's values replace the register's as a whole. A label missing from them falls back to
  // prefill and template, not to the register's value.
  const StampValues* values = e.stamp ? &*e.stamp : e.reg ? &e.reg->Stamp : nullptr;
  std::map<std::string, std::string> prefill = o.Stamp.Prefill(*e.doc);
  for (render::StampField& f : o.Stamp.Fields) {
    if (f.Kind == "sign" || f.Kind == "fixed") continue;
    if (values != nullptr) {
      if (auto it = values->find(f.Label); it != values->end()) {
        f.Value = it->second;  // also when the user emptied it
        continue;
      }
    }
    if (auto it = prefill.find(f.Label); it != prefill.end() && !it->second.empty()) f.Value = it->second;
  }
  if (e.created) {
    o.HideStamp = true;
    o.Draft = !e.created->Final;
  }
  // No payment code while the register holds the bank account for new and unconfirmed.
  settings::Settings s = Settings->Get();
  o.GiroCode = s.GiroPrint && !(e.reg && e.reg->Bank && e.reg->Bank->Status == "neu");
  return o;
}

Result<InfoWithError> Core::SetStamp(std::stop_token stop, const std::string& id,
                                     const std::vector<std::pair<std::string, std::string>>& values) {
  StampValues m;
  for (const auto& [label, value] : values) {
    // Once 24 labels are held, later pairs are dropped, even one that repeats a held label. Before
    // that, a repeated label overwrites.
    if (label.empty() || m.size() >= kMaxStampValues) continue;
    std::string v = ToValidUTF8(TrimSpace(value));
    // Trimmed again because the cut can end on blanks; the first trim keeps leading blanks from
    // using up the 80.
    m[ToValidUTF8(label)] = std::string(TrimSpace(CutRunes(v, kMaxStampRunes)));
  }
  settings::Settings s = Settings->Get();
  entry snap;
  {
    std::lock_guard lock(mu_);
    auto it = docs_.find(id);
    if (it == docs_.end()) return Fail(ErrNotFound());
    entry& e = it->second;
    e.stamp = m;
    ++e.rev;
    // Keeps the entry's register view equal to its stamp, and the snapshot then carries both out
    // of the lock.
    if (e.reg) e.reg->Stamp = m;
    snap = e;
  }
  InfoWithError out{infoOf(snap, s), std::nullopt};
  // Runs after mu_ is released. A failed save leaves the new values in the entry and is reported
  // in Err beside the Info.
  if (snap.reg && Register) {
    auto saved = Register->SetStamp(std::move(stop), snap.reg->ID, nlohmann::json(m).dump());
    if (!saved) out.Err = saved.error();
  }
  return out;
}

}  // namespace blv::app
