#include <cstdint>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>
#include <unicode/unistr.h>

#include "i18n/i18n.h"
#include "mailfile/mailfile.h"
#include "mailfile/mime.h"

namespace blv::mailfile {

std::string internal::UTF16LE(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  std::string out;
  // toUTF8String writes unpaired surrogates as U+FFFD.
  icu::UnicodeString(false, units.data(), static_cast<int32_t>(units.size())).toUTF8String(out);
  return out;
}

namespace {

// All streams of one Outlook message together are read up to this many bytes.
constexpr uint64_t kMaxTotal = 209'715'200;
// Attachment storages are numbered 0 to 99.
constexpr int kMaxAttachments = 100;
// Storages nested deeper than this are a structure that is not followed.
constexpr int kMaxStorageDepth = 32;

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// Also sets up the classes of the objects read, once: GObject publishes a class under its own lock,
// which ThreadSanitizer cannot see, and this guard shows it to every later reader.
void initGsf() {
  static const bool ready = [] {
    gsf_init();
    for (GType t : {GSF_INPUT_MEMORY_TYPE, GSF_INFILE_MSOLE_TYPE}) g_type_class_unref(g_type_class_ref(t));
    return true;
  }();
  (void)ready;
}

// Reads every stream below the root into Streams, keyed by its storage path ("a/b/name").
class StreamCollector {
 public:
  explicit StreamCollector(std::size_t fileSize) : fileSize_(fileSize) {}

  // Visits the entries of dir; false when the visit has ended (total reached or a fault).
  bool Visit(GsfInfile* dir, const std::string& prefix, int depth) {
    int n = gsf_infile_num_children(dir);
    for (int i = 0; i < n; ++i) {
      GPtr<GsfInput> child(gsf_infile_child_by_index(dir, i));
      if (!child) continue;  // an entry libgsf cannot open is a stream that cannot be read
      const char* name = gsf_input_name(child.get());
      std::string key = prefix.empty() ? std::string(name ? name : "") : prefix + "/" + (name ? name : "");
      if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
        if (depth >= kMaxStorageDepth) {
          Fault = i18n::T("Speicherbereiche zu tief verschachtelt");
          return false;
        }
        if (!Visit(GSF_INFILE(child.get()), key, depth + 1)) return false;
        continue;
      }
      gsf_off_t size = gsf_input_size(child.get());
      if (size <= 0 || static_cast<uint64_t>(size) > internal::kMaxPart) continue;
      total_ += static_cast<uint64_t>(size);
      if (total_ > kMaxTotal) return false;
      // A stream larger than the whole file cannot be read; spare the allocation.
      if (static_cast<uint64_t>(size) > fileSize_) continue;
      std::string bytes(static_cast<std::size_t>(size), '\0');
      if (gsf_input_read(child.get(), bytes.size(), reinterpret_cast<guint8*>(bytes.data())) == nullptr) continue;
      Streams[std::move(key)] = std::move(bytes);
    }
    return true;
  }

  std::map<std::string, std::string> Streams;
  // Set when the structure could not be followed.
  std::optional<std::string> Fault;

 private:
  std::size_t fileSize_;
  uint64_t total_ = 0;
};

Message fromStreams(std::map<std::string, std::string>& streams) {
  auto text = [&](const std::string& key) {
    auto it = streams.find(key);
    return it == streams.end() ? std::string() : internal::UTF16LE(it->second);
  };
  Message msg;
  msg.Subject = text("__substg1.0_0037001F");
  std::string name = text("__substg1.0_0C1A001F");
  std::string address = text("__substg1.0_0C1F001F");
  if (!name.empty() && !address.empty() && address.find('@') != std::string::npos) {
    msg.From = name + " <" + address + ">";
  } else {
    msg.From = !name.empty() ? name : address;
  }

  for (int n = 0; n < kMaxAttachments; ++n) {
    std::string storage = fmt::format("__attach_version1.0_#{:08X}/", n);
    std::string shortName = storage + "__substg1.0_3704001F";
    auto data = streams.find(storage + "__substg1.0_37010102");
    if (data == streams.end()) {
      // No data: an attached item or a gap. A gap without a short name ends the list (not at 0).
      if (n > 0 && !streams.contains(shortName)) break;
      continue;
    }
    Attachment a;
    a.Name = text(storage + "__substg1.0_3707001F");
    if (a.Name.empty()) a.Name = text(shortName);
    if (a.Name.empty()) a.Name = fmt::format("Anhang{}", n + 1);
    a.Type = text(storage + "__substg1.0_370E001F");
    a.Data = std::move(data->second);
    msg.Attachments.push_back(std::move(a));
  }
  return msg;
}

}  // namespace

Result<Message> ParseMSG(std::string_view data) {
  initGsf();
  GPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(data.data()),
                                            static_cast<gsf_off_t>(data.size()), FALSE));
  GError* rawError = nullptr;
  GPtr<GsfInfile> root(gsf_infile_msole_new(input.get(), &rawError));
  std::unique_ptr<GError, ErrorFree> error(rawError);
  if (!root) {
    Error cause = error && error->message ? Error(error->message) : i18n::MakeError("keine Verbunddatei");
    return Fail(i18n::Errorf("Outlook-Nachricht nicht lesbar: %w", {cause}));
  }
  StreamCollector collector(data.size());
  collector.Visit(root.get(), "", 0);
  if (collector.Fault) return Fail(i18n::Errorf("Outlook-Nachricht nicht lesbar: %v", {*collector.Fault}));
  return fromStreams(collector.Streams);
}

}  // namespace blv::mailfile
