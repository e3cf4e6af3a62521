// JSON forms of the core's records as the page receives them.
#include "app/core.h"

namespace blv::app {

using nlohmann::ordered_json;

// Writes each key even when its value is empty or false, in this order, which ordered_json keeps.
void to_json(ordered_json& j, const DupInfo& d) {
  j = ordered_json{{"id", d.ID},
                   {"fileName", d.FileName},
                   {"path", d.Path},
                   {"firstSeen", d.FirstSeen},
                   {"statusLabel", d.StatusLabel},
                   {"payable", d.Payable},
                   {"fileExists", d.FileExists}};
}

void to_json(ordered_json& j, const RegInfo& r) {
  j = ordered_json::object();
  j["id"] = r.ID;
  j["status"] = r.Status;
  j["statusLabel"] = r.StatusLabel;
  j["note"] = r.Note;
  j["firstSeen"] = r.FirstSeen;
  j["openCount"] = r.OpenCount;
  j["pdfPath"] = r.PDFPath;
  j["exported"] = r.Exported;
  // The array is created before the loop so that a record without duplicates gives [] and not
  // null.
  j["duplicates"] = ordered_json::array();
  for (const DupInfo& d : r.Duplicates) j["duplicates"].push_back(d);
  j["payStatus"] = r.PayStatus;
  j["payStatusLabel"] = r.PayStatusLabel;
  j["paidDate"] = r.PaidDate;
  j["paidAmount"] = r.PaidAmount;
  j["lastSent"] = r.LastSent;
  // The key is missing altogether when Bank holds nothing.
  if (r.Bank) j["bank"] = *r.Bank;
  j["stamp"] = ordered_json::object();
  for (const auto& [k, v] : r.Stamp) j["stamp"][k] = v;
}

void to_json(ordered_json& j, const Info& i) {
  j = ordered_json::object();
  j["id"] = i.ID;
  j["fileName"] = i.FileName;
  j["path"] = i.Path;
  j["rev"] = i.Rev;
  j["summary"] = i.Summary;
  j["pdfName"] = i.PDFName;
  // From here on, several keys appear only when they carry something: an empty text, a false flag,
  // a zero BookID or an unset Register leaves its key out.
  if (!i.Exported.empty()) j["exported"] = i.Exported;
  if (i.Reopened) j["reopened"] = true;
  j["openedAt"] = i.OpenedAt;
  j["fileStamp"] = i.FileStamp;
  if (i.Register) j["register"] = *i.Register;
  if (!i.StampPrefill.empty()) {
    j["stampPrefill"] = ordered_json::object();
    for (const auto& [k, v] : i.StampPrefill) j["stampPrefill"][k] = v;
  }
  if (i.Created) j["created"] = true;
  if (i.BookID != 0) j["bookId"] = i.BookID;
  if (i.Final) j["final"] = true;
  if (!i.Finalized.empty()) j["finalized"] = i.Finalized;
}

void to_json(ordered_json& j, const Ref& r) {
  // Starting from an object gives {} and not null when neither id is set.
  j = ordered_json::object();
  if (!r.DocID.empty()) j["docId"] = r.DocID;
  if (r.RegID != 0) j["regId"] = r.RegID;
}

// Resets r first, so a missing key or one of the wrong type leaves the default and nothing throws.
// For example {"docId": 5, "regId": 7} gives an empty DocID and RegID 7; a regId of 7.0 is no
// integer and stays 0.
void from_json(const ordered_json& j, Ref& r) {
  r = Ref{};
  if (auto it = j.find("docId"); it != j.end() && it->is_string()) r.DocID = it->get<std::string>();
  if (auto it = j.find("regId"); it != j.end() && it->is_number_integer()) r.RegID = it->get<int64_t>();
}

}  // namespace blv::app
