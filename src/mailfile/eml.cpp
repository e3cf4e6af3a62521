#include <fmt/format.h>

#include "i18n/i18n.h"
#include "mailfile/mailfile.h"
#include "mailfile/mime.h"

namespace blv::mailfile {

namespace {

using internal::Entity;
using internal::FieldValue;

// Entities deeper than this MIME level (the message is level 0) are ignored.
constexpr int kMaxLevel = 4;
// A multipart stops after the part that brings the message to this many attachments.
constexpr std::size_t kMaxAttachments = 100;
// Attached mails inside one another beyond this depth are ignored: each starts its own walk at
// level 0, so without this bound a crafted mail could nest them without end.
constexpr int kMaxAttachedDepth = 8;

Result<Message> parseEML(std::string_view data, int depth);

// The extension of the generated name of an unnamed leaf; empty when such a leaf is dropped.
std::string_view generatedExtension(std::string_view type) {
  if (type == "application/pdf") return ".pdf";
  if (type == "text/xml" || type == "application/xml") return ".xml";
  return {};
}

// The "filename" of a readable Content-Disposition, else the "name" of the Content-Type;
// encoded words decoded.
std::string attachmentName(const Entity& e, const internal::MediaType& type) {
  std::string name;
  std::string_view disposition = FieldValue(e.Header, "Content-Disposition");
  if (!disposition.empty()) {
    if (auto d = internal::ParseMediaType(disposition)) {
      if (auto it = d->Params.find("filename"); it != d->Params.end()) name = it->second;
    }
  }
  if (name.empty()) {
    if (auto it = type.Params.find("name"); it != type.Params.end()) name = it->second;
  }
  return internal::DecodeWords(name);
}

// Appends the attachments of entity e (at MIME level `level`, inside `depth` attached mails)
// to msg. Whatever cannot be used is left out.
void walk(const Entity& e, int level, int depth, Message& msg) {
  if (level > kMaxLevel) return;
  internal::MediaType type;
  std::string_view contentType = FieldValue(e.Header, "Content-Type");
  if (contentType.empty()) {
    type.Type = "text/plain";
  } else if (auto parsed = internal::ParseMediaType(contentType)) {
    type = std::move(*parsed);
  } else {
    type.Type = "application/octet-stream";
  }

  if (type.Type.starts_with("multipart/")) {
    auto boundary = type.Params.find("boundary");
    internal::PartReader parts(e.Body, boundary == type.Params.end() ? std::string_view() : boundary->second);
    while (auto part = parts.Next()) {
      auto entity = internal::ReadEntity(*part);
      if (!entity) break;  // the first part that cannot be read ends the multipart
      walk(*entity, level + 1, depth, msg);
      if (msg.Attachments.size() >= kMaxAttachments) break;
    }
    return;
  }

  bool attachedMail = type.Type == "message/rfc822";
  std::string name;
  if (!attachedMail) {
    name = attachmentName(e, type);
    if (name.empty() && generatedExtension(type.Type).empty()) return;  // e.g. the text body
  }
  auto content = internal::DecodeBody(FieldValue(e.Header, "Content-Transfer-Encoding"), e.Body, internal::kMaxPart);
  if (!content) return;
  if (attachedMail) {
    if (depth >= kMaxAttachedDepth) return;
    auto inner = parseEML(content->View(), depth + 1);
    if (!inner) return;
    for (auto& a : inner->Attachments) msg.Attachments.push_back(std::move(a));
    return;
  }
  if (name.empty()) name = fmt::format("Anhang{}{}", msg.Attachments.size() + 1, generatedExtension(type.Type));
  msg.Attachments.push_back(Attachment{std::move(name), std::move(type.Type), std::move(*content).Take()});
}

Result<Message> parseEML(std::string_view data, int depth) {
  auto entity = internal::ReadEntity(data);
  if (!entity) return Fail(i18n::Errorf("E-Mail nicht lesbar: %w", {entity.error()}));
  if (entity->Header.empty()) {
    return Fail(i18n::Errorf("E-Mail nicht lesbar: %w", {i18n::MakeError("keine Kopfzeilen gefunden")}));
  }
  Message msg;
  msg.From = internal::DecodeWords(FieldValue(entity->Header, "From"));
  msg.Subject = internal::DecodeWords(FieldValue(entity->Header, "Subject"));
  msg.Date = internal::FormatDate(FieldValue(entity->Header, "Date"));
  walk(*entity, 0, depth, msg);
  return msg;
}

}  // namespace

Result<Message> ParseEML(std::string_view data) { return parseEML(data, 0); }

}  // namespace blv::mailfile
