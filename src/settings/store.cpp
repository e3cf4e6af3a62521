#include "settings/store.h"

#include <filesystem>

#include "base/atomic_file.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "settings/proxy_secret.h"

namespace blv::settings {

namespace {

constexpr const char* kFileName = "settings.json";
constexpr const char* kTempPattern = "settings-*.tmp";

// The password to store for one sent back from the page (see MergeSecrets).
std::string mergeOne(const std::function<Result<std::string>(std::string_view)>& seal,
                     const std::string& sent, const std::string& previous,
                     std::optional<Error>& err) {
  if (sent.empty()) return {};
  if (sent == kPasswordMask) return previous;
  auto sealed = seal(sent);
  if (!sealed) {
    err = sealed.error();
    return previous;
  }
  return std::move(*sealed);
}

// Moves the proxy password out of next.Proxy into next.ProxyPassword, sealed: a typed one is
// sealed, the mask keeps prev's password while scheme, host, port and user stay, and everything
// else drops it.
void mergeProxy(const std::function<Result<std::string>(std::string_view)>& seal, Settings& next,
                const Settings& prev, std::optional<Error>& err) {
  const ProxyText sent = SplitProxyPassword(next.Proxy);
  next.Proxy = sent.Text;
  next.ProxyPassword.clear();
  if (!sent.HasPassword || sent.Password.empty()) return;
  if (sent.Password != kPasswordMask) {
    auto sealed = seal(sent.Password);
    if (sealed) next.ProxyPassword = std::move(*sealed);
    else err = sealed.error();
    return;
  }
  if (!SameProxyLogin(sent.Text, prev.Proxy)) return;
  if (!prev.ProxyPassword.empty()) {
    next.ProxyPassword = prev.ProxyPassword;
    return;
  }
  // A password stored in the clear by an older version is sealed now.
  const ProxyText old = SplitProxyPassword(prev.Proxy);
  if (!old.HasPassword || old.Password.empty()) return;
  auto sealed = seal(old.Password);
  if (sealed) next.ProxyPassword = std::move(*sealed);
  else err = sealed.error();
}

}  // namespace

std::string DefaultPath() {
  std::string dir = datadir::Dir();
  if (dir.empty()) return {};
  return dir + "/" + kFileName;
}

std::pair<std::shared_ptr<Store>, std::optional<Error>> Store::Open(const std::string& path) {
  auto store = std::make_shared<Store>(path);
  if (path.empty()) return {store, std::nullopt};
  auto text = ReadFile(path);
  if (!text) {
    if (text.error().Code() == std::errc::no_such_file_or_directory) return {store, std::nullopt};
    store->keepOld_ = true;
    return {store, i18n::Errorf("Einstellungen können nicht gelesen werden: %w", {text.error()})};
  }
  auto s = Decode(*text);
  if (!s) {
    store->keepOld_ = true;
    return {store, s.error()};
  }
  s->Normalize();
  store->cur_ = std::move(*s);
  return {store, std::nullopt};
}

Settings Store::getLocked() {
  Settings copy = cur_;
  if (Enforce) {
    Enforce(copy);
    copy.Normalize();
  }
  i18n::SetUI(copy.UILang());
  return copy;
}

Settings Store::Get() {
  std::lock_guard lock(mu_);
  return getLocked();
}

std::pair<Settings, std::optional<Error>> Store::Set(Settings s) {
  s.Normalize();
  std::optional<Error> err;
  {
    std::lock_guard lock(mu_);
    cur_ = std::move(s);
    if (auto saved = saveLocked(); !saved) err = saved.error();
  }
  return {Get(), err};
}

Result<void> Store::Update(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(mu_);
  Settings copy = cur_;
  change(copy);
  copy.Normalize();
  cur_ = std::move(copy);
  return saveLocked();
}

Result<void> Store::UpdateFromFile(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(mu_);
  Settings copy = cur_;
  if (!path_.empty()) {
    if (auto text = ReadFile(path_)) {
      auto s = Decode(*text);
      keepOld_ = !s;  // a file mended meanwhile needs no backup
      if (s) copy = std::move(*s);
    } else if (text.error().Code() != std::errc::no_such_file_or_directory) {
      keepOld_ = true;
    }
  }
  change(copy);
  copy.Normalize();
  cur_ = std::move(copy);
  return saveLocked();
}

Result<void> Store::saveLocked() {
  if (path_.empty()) return {};
  std::string text = Encode(cur_);
  if (auto made = MakeDirs(std::filesystem::path(path_).parent_path(), 0700); !made) return made;
  if (auto kept = keepUnreadableLocked(); !kept) return kept;
  return WriteFileAtomic(path_, text, kTempPattern);
}

// Copies a file that could not be read to BackupPath() once, before the first write over it.
// When it cannot be copied nothing is written, so that it is never lost.
Result<void> Store::keepUnreadableLocked() {
  if (!keepOld_) return {};
  auto old = ReadFile(path_);
  if (!old) {
    if (old.error().Code() != std::errc::no_such_file_or_directory) {
      return Fail(i18n::Errorf("Die unlesbaren Einstellungen können nicht gesichert werden: %w", {old.error()}));
    }
  } else if (auto kept = WriteFileAtomic(BackupPath(), *old, kTempPattern); !kept) {
    return Fail(i18n::Errorf("Die unlesbaren Einstellungen können nicht gesichert werden: %w", {kept.error()}));
  }
  keepOld_ = false;
  return {};
}

Settings ForUI(const Settings& s) {
  Settings out = s;
  // The page sees the proxy text with the mask where its password is.
  if (ProxyText t = SplitProxyPassword(out.Proxy); t.HasPassword || !out.ProxyPassword.empty())
    out.Proxy = WithProxyMask(t.Text);
  out.ProxyPassword.clear();
  if (!out.Mail.SMTP.Password.empty()) out.Mail.SMTP.Password = kPasswordMask;
  for (auto& p : out.Uploads) {
    if (!p.Password.empty()) p.Password = kPasswordMask;
  }
  return out;
}

std::pair<Settings, std::optional<Error>> MergeSecrets(
    const std::function<Result<std::string>(std::string_view)>& seal, Settings next,
    const Settings& prev) {
  std::optional<Error> err;
  next.Mail.SMTP.Password = mergeOne(seal, next.Mail.SMTP.Password, prev.Mail.SMTP.Password, err);
  for (auto& p : next.Uploads) {
    std::string previous;
    for (const auto& q : prev.Uploads) {
      if (q.ID == p.ID) {
        previous = q.Password;
        break;
      }
    }
    p.Password = mergeOne(seal, p.Password, previous, err);
  }
  mergeProxy(seal, next, prev, err);
  return {std::move(next), err};
}

std::string Store::RequestProxy(const std::function<Result<std::string>(std::string_view)>& open) {
  std::lock_guard lock(mu_);
  const Settings stored = cur_;
  const Settings applied = getLocked();
  // A proxy fixed by policy is used as it stands.
  if (applied.Proxy != stored.Proxy || stored.ProxyPassword.empty()) return applied.Proxy;
  auto password = open(stored.ProxyPassword);
  if (!password) return applied.Proxy;  // without it the proxy asks and the request fails there
  return WithProxyPassword(stored.Proxy, *password);
}

}  // namespace blv::settings
