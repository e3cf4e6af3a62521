// SFTP target over libssh on a socket of our own (so that a stop request can end a blocked call).
// No ssh configuration file, agent or default key file is used; the server's key is checked
// against the stored fingerprint before any authentication method is tried.
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "upload/dial.h"

namespace blv::upload::internal {
namespace {

// Used twice: as the deadline for the TCP connect over all addresses, and in seconds as libssh's
// own time-out.
constexpr auto kTimeout = std::chrono::seconds(60);

// One deleter for three libssh handle types. An sftp_session refers to its ssh_session, so the
// SftpPtr has to be released before the SessionPtr.
struct SshFree {
  void operator()(ssh_session s) const {
    if (ssh_is_connected(s)) ssh_disconnect(s);
    ssh_free(s);
  }
  void operator()(sftp_session s) const { sftp_free(s); }
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SshFree>;
using SftpPtr = std::unique_ptr<sftp_session_struct, SshFree>;
using KeyPtr = std::unique_ptr<ssh_key_struct, SshFree>;

// A socket descriptor closed with its owner; libssh does not close a socket it was handed.
struct Socket {
  int fd = -1;
  Socket() = default;
  explicit Socket(int f) : fd(f) {}
  // The source is left with -1, so just one of the two objects closes the descriptor.
  Socket(Socket&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  // Swapping hands the old descriptor to the source, whose destructor closes it; assigning a
  // temporary therefore closes the old one at once.
  Socket& operator=(Socket&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Ends blocked socket calls of a session when a stop is requested.
struct StopGuard {
  // If the stop was requested earlier, the callback runs right here in the constructor. The
  // descriptor is shut down but not closed, so its number cannot be reused while the owner still
  // holds it. The guard must end before the socket does; its destructor waits for a callback
  // running in another thread.
  StopGuard(std::stop_token stop, int fd)
      : cb(stop, [fd] { ::shutdown(fd, SHUT_RDWR); }) {}
  std::stop_callback<std::function<void()>> cb;
};

// After a stop the socket is shut down and libssh reports a plain connection error, so the stop is
// checked first to give the caller the cancellation instead.
Error SshError(ssh_session s, std::stop_token stop) {
  if (stop.stop_requested()) return Cancelled();
  return Error(ssh_get_error(s));
}

// A TCP connection to host:port within the time-out, ended early by a stop request.
Result<int> ConnectTCP(std::stop_token stop, const std::string& host, int64_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0)
    return Fail(Error("dial tcp " + host + ":" + service + ": " + gai_strerror(rc)));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> own(res, freeaddrinfo);
  // One deadline is shared by all addresses of the host: if the first uses up the 60 seconds, the
  // next gets no waiting time of its own.
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  int lastErr = ETIMEDOUT;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    // Non-blocking, so that connect returns at once and the loop below can watch both the stop
    // token and the deadline.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) {
      // Saved before close, which may overwrite errno.
      lastErr = errno;
      ::close(fd);
      continue;
    }
    // Entered only while the connect is pending; rc turns 0 on success, and a break leaves it
    // non-zero so that the next address is tried.
    while (rc != 0) {
      if (stop.stop_requested()) {
        ::close(fd);
        return Fail(Cancelled());
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        lastErr = ETIMEDOUT;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      // Waits in slices of 100 ms, which bounds how long a stop request goes unnoticed. A slice
      // that ends without an event, or with EINTR, simply starts the next round.
      int n = ::poll(&p, 1, 100);
      if (n < 0 && errno != EINTR) {
        lastErr = errno;
        break;
      }
      if (n > 0) {
        // A writable socket only means that the attempt has ended; SO_ERROR tells whether it
        // succeeded or, for example, was refused.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) rc = 0;
        else {
          lastErr = err;
          break;
        }
      }
    }
    if (rc != 0) {
      ::close(fd);
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Blocking again, as the session expects. The caller now owns the descriptor and has to close
    // it.
    return fd;
  }
  return Fail(Error("dial tcp " + host + ":" + service, std::error_code(lastErr, std::generic_category())));
}

// Returns "SHA256:" plus the base64 hash without padding, the form in which OpenSSH shows
// fingerprints: 32 hash bytes give 44 characters, of which the final "=" is dropped. Returns "" on
// failure, which the caller must treat as an error and not compare.
std::string Fingerprint(ssh_session s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return "";
  KeyPtr own(key);
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0) return "";
  std::string b64 = EncodeBase64(std::string_view(reinterpret_cast<const char*>(hash), len));
  ssh_clean_pubkey_hash(&hash);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

// An open SFTP session that owns socket, SSH session and SFTP channel. Each operation sets up its
// own StopGuard, since the one used while dialling ends with DialSFTP. A stop shuts the socket
// down for good, so the connection is of no use afterwards.
class SftpConn : public Conn {
 public:
  SftpConn(Socket sock, SessionPtr ssh, SftpPtr c, std::string base)
      : sock_(std::move(sock)), ssh_(std::move(ssh)), c_(std::move(c)), fd_(sock_.fd), base_(std::move(base)) {}
  ~SftpConn() override { (void)Close(); }

  Result<void> Close() override {
    // Makes a second Close harmless, which the destructor relies on. The order below is fixed:
    // channel, session, then socket. The other methods need the channel, so none may follow Close.
    if (!ssh_) return {};
    c_.reset();
    ssh_disconnect(ssh_.get());
    ssh_.reset();
    sock_ = Socket();
    return {};
  }

  Result<bool> Exists(std::stop_token stop, const std::string& rel) override {
    StopGuard g(stop, fd_);
    // lstat does not follow links, so a link with a missing target still counts as a taken name.
    sftp_attributes a = sftp_lstat(c_.get(), Path(rel).c_str());
    if (a != nullptr) {
      sftp_attributes_free(a);
      return true;
    }
    // Only this status means "free"; a lack of permission, for example, is an error and not a
    // "no".
    if (sftp_get_error(c_.get()) == SSH_FX_NO_SUCH_FILE) return false;
    return Fail(Failure(stop));
  }

  // Creates the levels from the top down, because SFTP makes one folder at a time. With base "/in"
  // and rel "2025/01" it tries "/in", "/in/2025" and "/in/2025/01". An empty path or "/" needs no
  // call and succeeds.
  Result<void> MkdirAll(std::stop_token stop, const std::string& rel) override {
    StopGuard g(stop, fd_);
    const std::string full = Path(rel);
    std::string cur = full.starts_with("/") ? "/" : "";
    size_t i = cur.size();
    while (i < full.size()) {
      size_t j = full.find('/', i);
      if (j == std::string::npos) j = full.size();
      cur += (cur.empty() || cur == "/" ? "" : "/") + full.substr(i, j - i);
      i = j + 1;
      // Creation is tried first and the folder looked up only on failure, so a folder made by
      // someone else in the meantime does no harm. The stat below follows links, so a link to a
      // folder is accepted too.
      if (sftp_mkdir(c_.get(), cur.c_str(), 0755) == 0) continue;
      // An existing folder is fine.
      sftp_attributes a = sftp_stat(c_.get(), cur.c_str());
      if (a != nullptr) {
        bool dir = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
        sftp_attributes_free(a);
        if (dir) continue;
      }
      return Fail(Failure(stop));
    }
    return {};
  }

  Result<void> Put(std::stop_token stop, const std::string& rel, std::string_view bytes) override {
    StopGuard g(stop, fd_);
    // O_EXCL makes the server refuse an existing name, so a file there is never overwritten, even
    // if it appeared after an Exists call.
    sftp_file f = sftp_open(c_.get(), Path(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (f == nullptr) return Fail(Failure(stop));
    size_t at = 0;
    while (at < bytes.size()) {
      size_t n = std::min<size_t>(bytes.size() - at, 32768);
      // The server may take fewer bytes than offered, so the position moves by the count returned.
      ssize_t w = sftp_write(f, bytes.data() + at, n);
      if (w <= 0) {
        // Read before sftp_close, which could replace the session's error state.
        Error e = Failure(stop);
        sftp_close(f);
        return Fail(e);
      }
      at += size_t(w);
    }
    // The close has its own status from the server, so the upload counts as done only after it
    // succeeds.
    if (sftp_close(f) != SSH_NO_ERROR) return Fail(Failure(stop));
    return {};
  }

 private:
  // An empty base leaves the path relative, and the server resolves it from the login's start
  // folder. The root is handled apart to avoid "//2025".
  std::string Path(const std::string& rel) const {
    std::string c = CleanDir(rel);
    if (base_.empty()) return c;
    if (base_ == "/") return "/" + c;
    return c.empty() ? base_ : base_ + "/" + c;
  }

  Error Failure(std::stop_token stop) const {
    if (stop.stop_requested()) return Cancelled();
    int code = sftp_get_error(c_.get());
    // Indexed by the SFTP status code, so the order must stay: code 3 gives "permission denied".
    // Code 0 and codes past the end fall back to the session's text alone.
    static const char* names[] = {"ok",
                                  "end of file",
                                  "file does not exist",
                                  "permission denied",
                                  "failure",
                                  "bad message",
                                  "no connection",
                                  "connection lost",
                                  "operation unsupported",
                                  "invalid handle",
                                  "no such path",
                                  "file already exists",
                                  "write protected",
                                  "no media"};
    if (code > 0 && code < int(std::size(names)))
      return Error(std::string("sftp: ") + names[code] + " (" + ssh_get_error(ssh_.get()) + ")");
    return Error(ssh_get_error(ssh_.get()));
  }

  Socket sock_;  // outlives the session
  SessionPtr ssh_;
  SftpPtr c_;
  // Copy of the number for the stop guards. It is initialised from sock_, which must therefore be
  // declared before it.
  int fd_;
  std::string base_;
};

// Answers every question of a keyboard-interactive login with the password.
int KeyboardInteractive(ssh_session s, const std::string& password) {
  int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
  // A server may ask in several rounds, some without any question; these are answered too. The
  // limit of 10 keeps a server that goes on asking from holding the login forever; SSH_AUTH_INFO
  // is then returned and counts as a failure.
  for (int round = 0; rc == SSH_AUTH_INFO && round < 10; ++round) {
    int n = ssh_userauth_kbdint_getnprompts(s);
    for (int i = 0; i < n; ++i) ssh_userauth_kbdint_setanswer(s, unsigned(i), password.c_str());
    rc = ssh_userauth_kbdint(s, nullptr, nullptr);
  }
  return rc;
}

}  // namespace

Result<std::unique_ptr<Conn>> DialSFTP(std::stop_token stop, const std::string& password, const Profile& p,
                                       std::string* hostKey) {
  const std::string host = ServerName(p.Target, {"sftp://"});
  if (host.empty()) return Fail(i18n::MakeError("kein SFTP-Server angegeben"));
  const int64_t port = p.Port != 0 ? p.Port : 22;

  // The key is read before anything is sent.
  KeyPtr key;
  if (!p.KeyFile.empty()) {
    auto text = ReadFile(p.KeyFile);
    if (!text) return Fail(i18n::Errorf("Schlüsseldatei: %w", {text.error()}));
    ssh_key k = nullptr;
    // With a key file, the password serves as its passphrase and is not tried as a login password.
    if (ssh_pki_import_privkey_base64(text->c_str(), password.empty() ? nullptr : password.c_str(), nullptr,
                                      nullptr, &k) != SSH_OK) {
      return Fail(i18n::Errorf("Schlüsseldatei: %w", {Error("the key cannot be read")}));
    }
    key.reset(k);
  }

  Socket sock;  // declared first: closed after the session is freed
  SessionPtr s(ssh_new());
  if (!s) return Fail(Error("out of memory"));
  bool no = false;
  int timeout = int(kTimeout.count());
  ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s.get(), SSH_OPTIONS_HOST, host.c_str());
  if (!p.User.empty()) ssh_options_set(s.get(), SSH_OPTIONS_USER, p.User.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &timeout);
  // libssh's own known-hosts files play no part; the comparison with p.HostKey below decides
  // alone.
  ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");

  auto fd = ConnectTCP(stop, host, port);
  if (!fd) return Fail(fd.error());
  // Taken over at once, so that every return from here on closes the descriptor.
  sock = Socket(*fd);
  ssh_options_set(s.get(), SSH_OPTIONS_FD, &*fd);
  // Declared after sock and therefore destroyed before it, while the descriptor is still open.
  StopGuard guard(stop, *fd);

  if (ssh_connect(s.get()) != SSH_OK) return Fail(SshError(s.get(), stop));
  const std::string seen = Fingerprint(s.get());
  if (seen.empty()) return Fail(SshError(s.get(), stop));
  if (p.HostKey.empty()) {
    // First contact: nothing leaves the program until the user has confirmed the key.
    if (hostKey != nullptr) *hostKey = seen;
    return Fail(ErrHostKeyUnconfirmed());
  }
  // Exact text comparison; both sides need the form that Fingerprint produces.
  if (seen != p.HostKey) return Fail(ErrHostKeyChanged());

  int rc = SSH_AUTH_DENIED;
  if (key) {
    rc = ssh_userauth_publickey(s.get(), nullptr, key.get());
  } else if (!password.empty()) {
    rc = ssh_userauth_password(s.get(), nullptr, password.c_str());
    // Some servers refuse the "password" method but take the same password as an interactive
    // answer. Other results, such as a lost connection, are not retried.
    if (rc == SSH_AUTH_DENIED) rc = KeyboardInteractive(s.get(), password);
  } else {
    rc = ssh_userauth_none(s.get(), nullptr);
  }
  if (rc != SSH_AUTH_SUCCESS) {
    if (stop.stop_requested()) return Fail(Cancelled());
    std::string why = ssh_get_error(s.get());
    return Fail(Error("ssh: " + (why.empty() ? std::string("unable to authenticate") : why)));
  }

  SftpPtr c(sftp_new(s.get()));
  if (!c || sftp_init(c.get()) != SSH_OK) return Fail(SshError(s.get(), stop));

  std::string base = CleanDir(p.BaseDir);
  // CleanDir drops the leading slash, which marks an absolute path here, so it is put back: "
  // /in/" becomes "/in", while "in" stays relative to the login folder.
  if (TrimSpace(p.BaseDir).starts_with("/")) base = "/" + base;
  return std::unique_ptr<Conn>(std::make_unique<SftpConn>(std::move(sock), std::move(s), std::move(c), std::move(base)));
}

}  // namespace blv::upload::internal
