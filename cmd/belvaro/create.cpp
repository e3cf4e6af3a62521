// Page calls of invoice creation and the outgoing book: thin doors into the core that add the
// native dialogs, the profile's save folder for new created documents, the booking of a created
// invoice after one of its files was saved, and the next-number proposal.
#include <fmt/format.h>

#include "app/filenames.h"
#include "applog/applog.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "service_methods.h"

namespace blv::belvaro {

using nlohmann::ordered_json;

// Setup, profile and draft.

app::CreateSetup Service::CreateInit() { return core_->CreateSetupFor({}); }

Result<void> Service::CreateSaveProfile(app::CreateProfile profile) {
  // Read, change and write as one step, so a booking's last number is never undone.
  return app::UpdateCreateProfile([&](app::CreateProfile& stored) {
    profile.LastNumber = stored.LastNumber;
    profile.SaveDir = stored.SaveDir;
    stored = profile;
  });
}

Result<void> Service::CreateSaveDraft(std::optional<xrgen::Invoice> form) {
  if (form) form->Attachments.clear();
  return app::SaveCreateDraft(form);
}

// The outgoing book.

Result<std::vector<register_::Outgoing>> Service::OutgoingList(const register_::OutQuery& q) {
  return core_->ListOutgoing({}, q);
}

Result<xrgen::Invoice> Service::OutgoingLoad(int64_t bookID, bool asNew) { return core_->LoadOutgoing({}, bookID, asNew); }

Result<app::Info> Service::OutgoingOpen(int64_t bookID) { return core_->OpenOutgoing({}, bookID); }

Result<register_::Outgoing> Service::OutgoingFinalize(int64_t bookID) { return core_->FinalizeOutgoing({}, bookID); }

Result<void> Service::OutgoingDelete(int64_t bookID) { return core_->DeleteOutgoing({}, bookID); }

namespace {

using Args = MethodArgs;

// The form as the page sends it; a member of the wrong type fails the call with its path.
Result<xrgen::Invoice> formArg(Args a) {
  xrgen::Invoice inv;
  if (auto err = xrgen::ReadJSON(a, inv)) return Fail(*err);
  return inv;
}

Result<ordered_json> formJSON(Result<xrgen::Invoice> r) {
  if (!r) return Fail(r.error());
  return xrgen::ToJSON(*r);
}

}  // namespace

void AddCreateMethods(MethodTable& m) {
  // Setup, profile and draft.
  m.insert({"CreateInit", {0, [](Service& s, Args) -> Result<ordered_json> { return ordered_json(s.CreateInit()); }}});
  m.insert({"CreateSaveProfile", {1, [](Service& s, Args a) {
                                    app::CreateProfile p;
                                    app::ReadProfile(a[0], p);
                                    return wrap(s.CreateSaveProfile(std::move(p)));
                                  }}});
  m.insert({"CreateSaveDraft", {1, [](Service& s, Args a) -> Result<ordered_json> {
                                  if (a[0].is_null()) return wrap(s.CreateSaveDraft(std::nullopt));
                                  auto form = formArg(a[0]);
                                  if (!form) return Fail(form.error());
                                  return wrap(s.CreateSaveDraft(std::move(*form)));
                                }}});
  // The outgoing book.
  m.insert({"OutgoingList", {1, [](Service& s, Args a) -> Result<ordered_json> {
                               auto q = register_::OutQueryFromJSON(a[0]);
                               if (!q) return Fail(q.error());
                               return wrap(s.OutgoingList(*q));
                             }}});
  m.insert({"OutgoingLoad",
            {2, [](Service& s, Args a) { return formJSON(s.OutgoingLoad(a[0].get<int64_t>(), a[1].get<bool>())); }}});
  m.insert({"OutgoingOpen", {1, [](Service& s, Args a) { return wrap(s.OutgoingOpen(a[0].get<int64_t>())); }}});
  m.insert({"OutgoingFinalize", {1, [](Service& s, Args a) { return wrap(s.OutgoingFinalize(a[0].get<int64_t>())); }}});
  m.insert({"OutgoingDelete", {1, [](Service& s, Args a) { return wrap(s.OutgoingDelete(a[0].get<int64_t>())); }}});
}

}  // namespace blv::belvaro
