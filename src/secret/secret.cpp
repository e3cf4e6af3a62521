#include "secret/secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "platform/registry.h"

namespace blv::secret {

namespace {

constexpr std::string_view kDPAPI = "dpapi:";
constexpr std::string_view kAES = "aes:";
constexpr std::string_view kB64 = "b64:";

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Associated data of the "dpapi:" scheme: a fixed value, the same for sealing and opening.
constexpr std::string_view kEntropy{
    "\x4f\x76\x6e\x2d\x9a\x11\xe3\x5c\x27\xb8\x40\xd1\x6a\x93\x0e\xf5\x72", 17};

std::mutex keyMu;  // serialises reading and making key files

// Raw key bytes, wiped when they go.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key(Key&& o) noexcept : bytes(o.bytes) { OPENSSL_cleanse(o.bytes.data(), o.bytes.size()); }
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

Error cannotOpen() {
  return i18n::MakeError(
      "das gespeicherte Kennwort kann nicht entschlüsselt werden (anderer Benutzer oder "
      "Rechner?) – bitte neu eingeben");
}

Error sslError(std::string_view what) {
  char buf[256] = "";
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  ERR_clear_error();
  return Error(std::string(what) + ": " + buf);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Nonce, ciphertext and tag of plain under key with the associated data aad.
Result<std::string> gcmSeal(const Key& key, std::string_view plain, std::string_view aad) {
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(p, kNonceSize) != 1) return Fail(sslError("RAND_bytes"));
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), p) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytesOf(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), p + kNonceSize, &n, bytesOf(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), p + kNonceSize + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          p + kNonceSize + plain.size()) != 1) {
    return Fail(sslError("AES-GCM"));
  }
  return out;
}

// The plain text of nonce, ciphertext and tag; nothing when data is short or fails to
// authenticate under key and aad.
std::optional<std::string> gcmOpen(const Key& key, std::string_view data, std::string_view aad) {
  if (data.size() < kNonceSize + kTagSize) return std::nullopt;
  std::string_view nonce = data.substr(0, kNonceSize);
  std::string_view body = data.substr(kNonceSize, data.size() - kNonceSize - kTagSize);
  std::string tag(data.substr(data.size() - kTagSize));
  std::string out(body.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), bytesOf(nonce)) ==
          1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), o, &n, bytesOf(body), static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), o + n, &n) == 1;
  ERR_clear_error();
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

// Reads a key file of exactly 32 bytes; a file of any other size (or not a regular file) is
// damaged. Called with keyMu held.
Result<Key> readKey(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(SysError("stat", path, errno));
  Key key;
  // One byte more than a key, so that a file grown since the fstat is noticed too.
  std::array<unsigned char, kKeySize + 1> buf{};
  std::size_t got = 0;
  if (S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeySize)) {
    while (got < buf.size()) {
      ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(SysError("read", path, errno));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  if (got != kKeySize) return Fail(i18n::Errorf("Schlüsseldatei %s beschädigt", {path}));
  std::copy_n(buf.begin(), kKeySize, key.bytes.begin());
  OPENSSL_cleanse(buf.data(), buf.size());
  return key;
}

// Makes a new random key at path: written to a private temporary file, flushed, then linked into
// place, so that no reader ever sees a partial key. When another task or process made one first,
// that key wins. Called with keyMu held.
Result<Key> makeKey(const std::string& path) {
  std::string dir = FolderOf(path);
  if (auto made = MakeDirs(dir, 0700); !made) return Fail(made.error());
  Key key;
  if (RAND_bytes(key.bytes.data(), kKeySize) != 1) return Fail(sslError("RAND_bytes"));
  auto tmp = CreateTemp(dir, ".benutzerschluessel-*.tmp");
  if (!tmp) return Fail(tmp.error());
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{tmp->Path()};
  ssize_t n;
  do {
    n = ::write(tmp->Fd(), key.bytes.data(), kKeySize);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(kKeySize)) {
    return Fail(SysError("write", tmp->Path(), n < 0 ? errno : EIO));
  }
  if (::fsync(tmp->Fd()) != 0) return Fail(SysError("sync", tmp->Path(), errno));
  if (auto closed = tmp->Close(); !closed) return Fail(closed.error());
  if (::link(tmp->Path().c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return readKey(path);
    return Fail(SysError("link", path, errno));
  }
  // The key's name must last as long as the texts sealed with it.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Fail(SysError("open", dir, errno));
  int err = ::fsync(dfd) != 0 ? errno : 0;
  ::close(dfd);
  if (err != 0) return Fail(SysError("sync", dir, err));
  return key;
}

// The user's key; made when missing and make is set.
Result<Key> userKey(const std::string& path, bool make) {
  if (path.empty()) return Fail(i18n::MakeError("kein Ordner für den Kennwortschlüssel"));
  std::lock_guard lock(keyMu);
  auto key = readKey(path);
  if (key || !make || key.error().Code() != std::errc::no_such_file_or_directory) return key;
  return makeKey(path);
}

// The decoded rest of a sealed text, or the decoder's own error.
Result<std::string> decode(std::string_view rest) {
  auto d = DecodeBase64(rest, Base64Mode::AllOrNothing);
  if (!d.ok) return Fail(Base64Error(d));
  return std::move(d.data);
}

}  // namespace

namespace internal {

std::string UserKeyPath() {
  std::string cfg = platform::UserConfigDir();
  return cfg.empty() ? std::string() : cfg + "/belvaro/benutzerschluessel";
}

std::string LegacyKeyPath() { return datadir::Dir() + "/.kennwortschluessel"; }

Result<std::string> Seal(std::string_view password, const Keys& keys) {
  if (password.empty()) return std::string();
  auto key = userKey(keys.User, /*make=*/true);
  if (!key) return Fail(key.error());
  auto sealed = gcmSeal(*key, password, kEntropy);
  if (!sealed) return Fail(sealed.error());
  return std::string(kDPAPI) + EncodeBase64(*sealed);
}

Result<std::string> Open(std::string_view sealed, const Keys& keys) {
  if (sealed.empty()) return std::string();
  if (sealed.starts_with(kDPAPI)) {
    auto data = decode(sealed.substr(kDPAPI.size()));
    if (!data) return data;
    auto key = userKey(keys.User, /*make=*/false);
    if (!key) return Fail(cannotOpen());
    auto plain = gcmOpen(*key, *data, kEntropy);
    if (!plain) return Fail(cannotOpen());
    return std::move(*plain);
  }
  if (sealed.starts_with(kAES)) {
    auto data = decode(sealed.substr(kAES.size()));
    if (!data) return data;
    Result<Key> key = [&] {
      std::lock_guard lock(keyMu);
      return readKey(keys.Legacy);
    }();
    // Whatever failed, the user can only enter the password again.
    if (!key) return Fail(cannotOpen());
    auto plain = gcmOpen(*key, *data, {});
    if (!plain) return Fail(cannotOpen());
    return std::move(*plain);
  }
  if (sealed.starts_with(kB64)) return decode(sealed.substr(kB64.size()));
  return Fail(i18n::MakeError("unbekanntes Kennwortformat"));
}

}  // namespace internal

Result<std::string> Seal(std::string_view password) {
  if (password.empty()) return std::string();
  return internal::Seal(password, {internal::UserKeyPath(), ""});
}

Result<std::string> Open(std::string_view sealed) {
  if (sealed.empty()) return std::string();
  // Only the legacy scheme needs the data folder.
  internal::Keys keys{internal::UserKeyPath(), ""};
  if (sealed.starts_with(kAES)) keys.Legacy = internal::LegacyKeyPath();
  return internal::Open(sealed, keys);
}

}  // namespace blv::secret
