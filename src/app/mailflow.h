// Sending documents by e-mail: the preview and the send of the mail dialog through the SMTP server
// of the settings or the Thunderbird mail client, the files that stand for a shared document,
// the outbox of copies handed to Thunderbird and the settings dialog's test message.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core.h"
#include "base/error.h"
#include "mail/message.h"
#include "settings/settings.h"

namespace blv::app {

// The mail dialog's request. Empty texts take the mail settings' values (fillMail).
struct MailRequest {
  std::vector<Ref> Refs;
  // Recipient texts as typed (commas, semicolons or line breaks between addresses).
  std::string To;
  std::string Cc;
  // Templates with placeholders in braces.
  std::string Subject;
  std::string Body;
  // "original", "pdf" or "both".
  std::string Attach;
  // "single" (one mail per document) or "combined".
  std::string Mode;
};

// What sending the request would do.
struct MailPreview {
  MailRequest Request;  // with its empty fields filled
  std::string Method;   // "smtp", "thunderbird" or empty
  std::string MethodLabel;
  bool Ready = false;
  std::string Problem;  // translated; empty when ready
  int64_t Mails = 0;
  std::vector<std::string> Titles;
  std::string Subject;
  std::string Body;
  std::vector<std::string> Files;
  std::string Size;
  std::vector<std::string> Warnings;
};

struct MailResult {
  int64_t Sent = 0;
  std::vector<std::string> Errors;
};

// JSON forms with the page's keys in order; lists are never null.
void to_json(nlohmann::ordered_json& j, const MailRequest& r);
void from_json(const nlohmann::ordered_json& j, MailRequest& r);
void to_json(nlohmann::ordered_json& j, const MailPreview& p);
void to_json(nlohmann::ordered_json& j, const MailResult& r);

// The media type by the extension after the last "." behind the last "/" or "\": ".pdf", ".xml",
// ".zip" (any case), else "application/octet-stream".
std::string mimeByExt(std::string_view path);

// Gives the k-th attachment whose name (ignoring case) was seen before the name "stem (k)ext";
// a numbered name that is itself taken moves on to the next number.
void uniqueNames(std::vector<mail::Attachment>& files);

// A new folder (mode 0700) of one mail's copies below the outbox folder, named by the local time
// t as "YYYY-MM-DD hhmmss.mmm"; "… (2)", "… (3)", … when two mails meet in one millisecond.
Result<std::string> MakeMailFolder(const std::string& outbox, std::chrono::system_clock::time_point t);

// The outbox of the data folder: datadir's folder joined with "Versand".
std::string OutboxDir();
// Removes every entry of the outbox folder dir (judged by lstat, links never followed) whose
// modification time lies more than 7 days before now, with its content. Nothing happens for a
// missing folder; unreadable entries and removal errors are skipped.
void CleanupOutbox(const std::string& dir, std::chrono::system_clock::time_point now);
// The same for the data folder's outbox.
void CleanupOutbox(std::chrono::system_clock::time_point now);

// Sends the test message of the settings dialog with the dialog's (unsaved) mail settings: to the
// recipients of the text, else to the sender, with the plain password.
Result<void> TestSMTP(std::stop_token stop, const std::string& password, const std::string& to,
                      const settings::Mail& m);

// The password the settings dialog's test uses: typed as it stands; for the mask "********" the
// stored password opened, only while host (ignoring case) and user are the stored ones and the
// security is not newly "none"; else "Server oder Benutzer geändert – bitte das Kennwort neu
// eingeben".
Result<std::string> SMTPTestPassword(const std::string& typed, const settings::SMTP& dialog,
                                     const settings::Settings& stored);

}  // namespace blv::app
