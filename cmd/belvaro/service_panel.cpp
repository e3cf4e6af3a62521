// Page calls of the side panel: register status, payment and bank check, register actions, saved
// outputs shown in their folder, and saving the settings.
#include "desktop.h"
#include "i18n/i18n.h"
#include "secret/secret.h"
#include "service_methods.h"
#include "settings/store.h"

namespace blv::belvaro {

using nlohmann::ordered_json;

// Carries out the side panel's actions: changes to a register row go to the core, the action log
// is read from the register store, and a settings save merges the page's record into the stored
// one. AddPanelMethods binds these methods to their call names; each lambda decodes the JSON
// arguments, runs the method and turns its result or error into the answer.
Result<app::RegInfo> Service::RegisterSetStatus(int64_t id, const std::string& status, const std::string& note) {
  return core_->SetRegisterStatus({}, id, status, note);
}

Result<app::RegInfo> Service::RegisterSetPayment(int64_t id, const std::string& payStatus,
                                                 const std::string& paidDate, const std::string& paidAmount) {
  return core_->SetPayment({}, id, payStatus, paidDate, paidAmount);
}

Result<app::RegInfo> Service::RegisterConfirmBank(int64_t id) { return core_->ConfirmBank({}, id); }

Result<std::vector<register_::Action>> Service::RegisterActions(int64_t id) {
  auto r = reg();
  if (!r) return Fail(r.error());
  return (*r)->Actions({}, id);
}

Result<void> Service::RevealOutput(const std::string& path) {
  // Checked before anything is shown, and the spelling counts: for a recorded out/Daten.csv,
  // out/./Daten.csv is unknown.
  if (!isOutput(path)) return Fail(i18n::MakeError("unbekannte Datei"));
  return reveal(path);
}

Result<settings::Settings> Service::SaveSettings(settings::Settings page) {
  // One snapshot serves both the kept fields and the password merge below.
  const settings::Settings stored = core_->Settings->Get();
  // The page's copy is older than what the program itself keeps.
  page.Window = stored.Window;
  page.LastDir = stored.LastDir;
  page.PDFDir = stored.PDFDir;
  // A password equal to the mask keeps the stored sealed value, a new one is sealed. This comes
  // before Set so that no typed password reaches the file.
  auto [merged, sealErr] = settings::MergeSecrets(
      [](std::string_view password) { return secret::Seal(password); }, std::move(page), stored);
  if (sealErr) return Fail(*sealErr);
  auto [saved, saveErr] = core_->Settings->Set(std::move(merged));
  if (saveErr) return Fail(*saveErr);
  // Saved: changes that take effect at once follow here.
  return settings::ForUI(saved);
}

namespace {

using Args = MethodArgs;

Result<ordered_json> settingsJSON(Result<settings::Settings> r) {
  if (!r) return Fail(r.error());
  return settings::ToJSON(*r);
}

}  // namespace

// Each number is the argument count, checked before the lambda runs, so the indexes must stay
// below it: RegisterSetPayment has 4 and reads a[0] to a[3].
void AddPanelMethods(MethodTable& m) {
  m.insert({
      {"RegisterSetStatus",
       {3, [](Service& s, Args a) {
          return wrap(s.RegisterSetStatus(a[0].get<int64_t>(), a[1].get<std::string>(), a[2].get<std::string>()));
        }}},
      {"RegisterSetPayment",
       {4, [](Service& s, Args a) {
          return wrap(s.RegisterSetPayment(a[0].get<int64_t>(), a[1].get<std::string>(), a[2].get<std::string>(),
                                           a[3].get<std::string>()));
        }}},
      {"RegisterConfirmBank", {1, [](Service& s, Args a) { return wrap(s.RegisterConfirmBank(a[0].get<int64_t>())); }}},
      {"RegisterActions", {1, [](Service& s, Args a) { return wrap(s.RegisterActions(a[0].get<int64_t>())); }}},
      {"RevealOutput", {1, [](Service& s, Args a) { return wrap(s.RevealOutput(a[0].get<std::string>())); }}},
      {"SaveSettings",
       {1, [](Service& s, Args a) -> Result<ordered_json> {
          // A field of the wrong type ends the call here, before anything is merged or stored.
          auto page = settings::FromJSON(a[0]);
          if (!page) return Fail(page.error());
          return settingsJSON(s.SaveSettings(std::move(*page)));
        }}},
  });
}

}  // namespace blv::belvaro
