/*
 * Delivers one mail over SMTP in a single blocking call. SendSMTP has the message written first,
 * then dials, hands the socket to a Conn and runs the dialogue through a Client on it: greeting,
 * EHLO, STARTTLS with a second EHLO, login, sender and recipients, message, QUIT. Conn owns the
 * socket and ends a wait at its deadline or on a stop request, so Client needs no look at the
 * time. Client turns lines into replies and remembers the server's extensions, which decide the
 * later steps; an Auth object supplies the login answers. A dial hook and two time settings are
 * shared by the process under one mutex.
 */
#include "mail/smtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>

#include "applog/applog.h"
#include "base/base64.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "mail/internal.h"

namespace blv::mail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Guards the three overrides below, which the testing functions set. An empty dialer and times of
// zero stand for the built-in behaviour.
std::mutex seamMu;
std::function<Result<int>(const std::string&)> dialer;
milliseconds graceTime{0}, defaultTimeout{0};

// Time for the dialogue on top of the connect timeout: with a timeout of 10 s and the built-in 30
// s, the deadline lies 40 s after the start.
milliseconds grace() {
  std::lock_guard lock(seamMu);
  return graceTime.count() > 0 ? graceTime : milliseconds(30'000);
}

milliseconds defaultConnectTimeout() {
  std::lock_guard lock(seamMu);
  return defaultTimeout.count() > 0 ? defaultTimeout : milliseconds(30'000);
}

// Longest reply line and most lines of one reply that the client accepts.
constexpr std::size_t kMaxReplyLine = 4096;
constexpr int kMaxReplyLines = 1000;

// Takes errno as a value, so callers must use it before close or another call can change errno.
Error osError(int err) { return Error(std::error_code(err, std::system_category()).message(), std::error_code(err, std::system_category())); }

// The first queued OpenSSL error, or the verification result of the peer's certificate.
Error tlsError(SSL* ssl, int ret) {
  // Asked first, because it names what is wrong with the certificate, while the queue just says
  // that verification failed. Write and fill pass null: after a handshake with skipVerify the
  // stored result can still be a failure and would hide the real cause.
  if (ssl != nullptr) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
      return Error(fmt::format("TLS: {}", X509_verify_cert_error_string(verify)));
  }
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return Error(fmt::format("TLS: {}", buf));
  }
  // With an empty queue errno is left, which the handshake, read and write loops set to 0 before
  // their OpenSSL call; if it is still 0, the peer closed the connection.
  if (ret == 0 || errno == 0) return i18n::MakeError("die Verbindung wurde vom Server geschlossen");
  return osError(errno);
}

struct SSLCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SSLFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// One socket, plain or with TLS on it, whose every wait ends at the deadline or on a stop request.
class Conn {
 public:
  // Takes over fd. The eventfd must exist before the callback is registered, since a stop that was
  // requested earlier runs the callback at once, inside emplace.
  Conn(int fd, std::stop_token stop) : fd_(fd), stop_(std::move(stop)) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    onStop_.emplace(stop_, [w = wake_] {
      // An eventfd takes its counter as eight bytes. Nothing here reads it back, so it stays
      // readable and later polls return at once too.
      uint64_t one = 1;
      ssize_t ignored = ::write(w, &one, sizeof one);
      (void)ignored;
    });
  }
  ~Conn() {
    // Comes first: destroying the callback waits for one running on another thread, so none can
    // write to wake_ after it is closed. Freeing the SSL object leaves the socket open, as
    // SSL_set_fd doesn't pass on ownership, so the close below is the one that ends it.
    onStop_.reset();
    ssl_.reset();
    ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // A point in time, not a span per call: the waits that follow share it.
  void SetDeadline(Clock::time_point d) { deadline_ = d; }
  bool Encrypted() const { return ssl_ != nullptr; }
  // Bytes already received and not yet read.
  bool Buffered() const { return !buf_.empty(); }

  // Puts TLS on the connection: chain and host name verified unless skipVerify, TLS 1.2 at least.
  Result<void> StartTLS(std::string_view host, bool skipVerify) {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) return Fail(tlsError(nullptr, -1));
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    // Lets SSL_write return with part of the data sent, so that Write can cut that part off and go
    // on with the rest.
    SSL_CTX_set_mode(ctx_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!skipVerify) {
      SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
      // OpenSSL's default paths honour SSL_CERT_FILE and SSL_CERT_DIR.
      if (SSL_CTX_set_default_verify_paths(ctx_.get()) != 1) return Fail(tlsError(nullptr, -1));
    }
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1) return Fail(tlsError(nullptr, -1));
    std::string name(host);
    unsigned char ip[16];
    bool literal = ::inet_pton(AF_INET, name.c_str(), ip) == 1 || ::inet_pton(AF_INET6, name.c_str(), ip) == 1;
    if (literal) {
      // An address is checked against the certificate's IP entries and never sent as a server name.
      if (!skipVerify && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), name.c_str()) != 1)
        return Fail(tlsError(nullptr, -1));
    } else {
      // Sent with skipVerify as well, because a server with several names chooses its certificate
      // by it.
      if (SSL_set_tlsext_host_name(ssl_.get(), name.c_str()) != 1) return Fail(tlsError(nullptr, -1));
      if (!skipVerify && SSL_set1_host(ssl_.get(), name.c_str()) != 1) return Fail(tlsError(nullptr, -1));
    }
    while (true) {
      // SSL_get_error looks into the thread's error queue, so an old entry would distort its
      // answer. The socket doesn't block, so SSL_connect is called again after a wait until the
      // handshake is done.
      ERR_clear_error();
      errno = 0;
      int r = SSL_connect(ssl_.get());
      if (r == 1) return {};
      int e = SSL_get_error(ssl_.get(), r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (auto ok = wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !ok) return ok;
        continue;
      }
      // Built before the reset, because it reads the verification result out of the SSL object.
      Error err = tlsError(ssl_.get(), r);
      ssl_.reset();
      return Fail(err);
    }
  }

  Result<void> Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n;
      if (ssl_) {
        ERR_clear_error();
        errno = 0;
        // The length is an int in OpenSSL; slices of at most 1 MiB keep large data within its
        // range.
        int r = SSL_write(ssl_.get(), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
        if (r <= 0) {
          int e = SSL_get_error(ssl_.get(), r);
          // TLS may have to read before it can write, so the direction to wait for comes from
          // OpenSSL, not from the operation.
          if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (auto ok = wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !ok) return ok;
            continue;
          }
          return Fail(tlsError(nullptr, r));
        }
        n = r;
      } else {
        // With MSG_NOSIGNAL a closed peer gives an error here; without it the send would raise
        // SIGPIPE, which by default ends the process.
        n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno != EAGAIN) return Fail(osError(errno));
          if (auto ok = wait(POLLOUT); !ok) return ok;
          continue;
        }
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // One line without its CR LF (a bare LF ends a line too).
  Result<std::string> ReadLine() {
    // Bytes after the line end stay in buf_ for the next call, which is also what Buffered
    // reports. The length is tested before more is read, so with chunks of 4096 bytes an endless
    // line is given up at 8192 bytes at the latest.
    while (true) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (buf_.size() > kMaxReplyLine) return Fail(i18n::MakeError("Antwortzeile des Servers zu lang"));
      if (auto ok = fill(); !ok) return Fail(ok.error());
    }
  }

 private:
  // Adds at least one byte to buf_ or fails. Reading is tried before waiting, because OpenSSL may
  // hold decrypted bytes of which a poll on the socket shows nothing.
  Result<void> fill() {
    char chunk[4096];
    while (true) {
      if (ssl_) {
        ERR_clear_error();
        errno = 0;
        int r = SSL_read(ssl_.get(), chunk, sizeof chunk);
        if (r > 0) {
          buf_.append(chunk, static_cast<std::size_t>(r));
          return {};
        }
        int e = SSL_get_error(ssl_.get(), r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          if (auto ok = wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !ok) return ok;
          continue;
        }
        if (e == SSL_ERROR_ZERO_RETURN) return Fail(i18n::MakeError("die Verbindung wurde vom Server geschlossen"));
        return Fail(tlsError(nullptr, r));
      }
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        buf_.append(chunk, static_cast<std::size_t>(n));
        return {};
      }
      if (n == 0) return Fail(i18n::MakeError("die Verbindung wurde vom Server geschlossen"));
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Fail(osError(errno));
      if (auto ok = wait(POLLIN); !ok) return ok;
    }
  }

  Result<void> wait(short events) {
    while (true) {
      // Tested on each round, so a wake-up through wake_ ends here, and before the time, so a stop
      // wins over a timeout.
      if (stop_.stop_requested()) return Fail(i18n::MakeError("abgebrochen"));
      auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return Fail(i18n::MakeError("Zeitüberschreitung"));
      pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
      // The cap keeps the far-off default deadline within poll's int; after 60 s the loop simply
      // goes round again.
      int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000)));
      if (n < 0 && errno != EINTR) return Fail(osError(errno));
      // Errors and hang-ups count as ready too; the read or write that follows then reports the
      // cause.
      if (n > 0 && fds[0].revents != 0) return {};
    }
  }

  int fd_;
  int wake_ = -1;
  std::stop_token stop_;
  std::optional<std::stop_callback<std::function<void()>>> onStop_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::unique_ptr<SSL_CTX, SSLCtxFree> ctx_;
  std::unique_ptr<SSL, SSLFree> ssl_;
  std::string buf_;
};

// Connects to host:port before the deadline, trying each address the name resolves to.
Result<int> dial(std::string_view host, int port, Clock::time_point deadline, std::stop_token stop) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* res = nullptr;
  std::string h(host), p = std::to_string(port);
  int rc = ::getaddrinfo(h.c_str(), p.c_str(), &hints, &res);
  if (rc != 0) return Fail(Error(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(res, ::freeaddrinfo);
  // Overwritten by an address that fails, so the caller learns the cause of the last one tried.
  Error last = i18n::MakeError("Zeitüberschreitung");
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = osError(errno);
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
      last = osError(errno);
      ::close(fd);
      continue;
    }
    // Waits in short slices so that a stop request ends the connect soon.
    while (true) {
      if (stop.stop_requested()) {
        ::close(fd);
        return Fail(i18n::MakeError("abgebrochen"));
      }
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        ::close(fd);
        return Fail(i18n::MakeError("Zeitüberschreitung"));
      }
      pollfd pfd{fd, POLLOUT, 0};
      int n = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 50)));
      if (n < 0 && errno != EINTR) {
        last = osError(errno);
        break;
      }
      // The socket turns writable when the connect has ended, well or badly; SO_ERROR tells which,
      // and 0 means connected.
      if (n > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) return fd;
        last = osError(err);
        break;
      }
    }
    ::close(fd);
  }
  return Fail(last);
}

// After a successful ReadReply, Lines holds at least one entry, which Authenticate relies on when
// it takes the first.
struct Reply {
  int Code = 0;
  std::vector<std::string> Lines;
  // "code text" with the lines of a multi-line reply joined by line feeds.
  Error AsError() const {
    std::string text;
    for (const std::string& l : Lines) text += (text.empty() ? "" : "\n") + l;
    return Error(fmt::format("{} {}", Code, text));
  }
};

// The SMTP dialogue on one connection.
class Client {
 public:
  Client(Conn& c) : c_(c) {}

  Result<Reply> ReadReply() {
    Reply r;
    // "250-a", "250-b", "250 c" give code 250 and the lines a, b, c: a dash announces another
    // line, while a blank or nothing after the code ends the reply.
    for (int n = 0; n < kMaxReplyLines; ++n) {
      auto line = c_.ReadLine();
      if (!line) return Fail(line.error());
      const std::string& l = *line;
      if (l.size() < 3 || !std::isdigit(static_cast<unsigned char>(l[0])) ||
          !std::isdigit(static_cast<unsigned char>(l[1])) || !std::isdigit(static_cast<unsigned char>(l[2])) ||
          (l.size() > 3 && l[3] != ' ' && l[3] != '-'))
        return Fail(i18n::Errorf("ungültige Antwort des Servers: %q", {l}));
      int code = std::stoi(l.substr(0, 3));
      if (n > 0 && code != r.Code) return Fail(i18n::Errorf("ungültige Antwort des Servers: %q", {l}));
      r.Code = code;
      r.Lines.push_back(l.size() > 4 ? l.substr(4) : "");
      if (l.size() == 3 || l[3] == ' ') return r;
    }
    return Fail(i18n::MakeError("Antwort des Servers zu lang"));
  }

  // Sends line and reads the reply; a reply whose code does not start with expect is an error.
  Result<Reply> Cmd(std::string_view line, int expect) {
    // Adds just the line end, so line itself must hold no CR or LF, or the server would read two
    // commands.
    if (auto ok = c_.Write(fmt::format("{}\r\n", line)); !ok) return Fail(ok.error());
    auto r = ReadReply();
    if (!r) return r;
    if (!codeIs(r->Code, expect)) return Fail(r->AsError());
    return r;
  }

  // EHLO, or HELO when EHLO is refused; the extensions of an EHLO reply.
  Result<void> Hello(std::string_view name) {
    // The list from before STARTTLS came unencrypted and must not outlive it. After a HELO it
    // stays empty, so the server counts as offering neither STARTTLS nor a login.
    ext_.clear();
    if (auto ok = c_.Write(fmt::format("EHLO {}\r\n", name)); !ok) return ok;
    auto r = ReadReply();
    if (!r) return Fail(r.error());
    if (r->Code != 250) {
      if (auto h = Cmd(fmt::format("HELO {}", name), 250); !h) return Fail(h.error());
      return {};
    }
    // The first line is the server's greeting, not an extension. "AUTH PLAIN LOGIN" gives the key
    // AUTH with the value "PLAIN LOGIN", "STARTTLS" a key with an empty value.
    for (std::size_t i = 1; i < r->Lines.size(); ++i) {
      std::string_view l = r->Lines[i];
      auto sp = l.find(' ');
      ext_[AsciiUpper(l.substr(0, sp))] = sp == l.npos ? "" : std::string(l.substr(sp + 1));
    }
    return {};
  }

  // Null means not offered, an empty string offered without parameters. The name must be in
  // capitals, as the keys are, and the pointer holds until the next Hello.
  const std::string* Ext(std::string_view name) const {
    auto it = ext_.find(std::string(name));
    return it == ext_.end() ? nullptr : &it->second;
  }

  // Runs until the server accepts with 235 or something fails. A 334 brings a Base64 challenge,
  // which goes decoded to Next; its answer is sent, and the reply is judged at the top of the
  // loop.
  Result<void> Authenticate(Auth& a, const ServerInfo& info) {
    auto begin = a.Start(info);
    if (!begin) return Fail(begin.error());
    std::string line = "AUTH " + begin->Mechanism;
    // An empty first answer is sent as "=", because nothing after the mechanism means that no
    // answer came along. For user a and password b, PLAIN gives AGEAYg==.
    if (begin->Response) line += " " + (begin->Response->empty() ? std::string("=") : EncodeBase64(*begin->Response));
    if (auto ok = c_.Write(line + "\r\n"); !ok) return ok;
    while (true) {
      auto r = ReadReply();
      if (!r) return Fail(r.error());
      std::string challenge;
      if (r->Code == 334) {
        auto d = DecodeBase64(StripSpace(r->Lines.front()), Base64Mode::AllOrNothing);
        if (!d.ok) return Fail(Base64Error(d));
        challenge = std::move(d.data);
      } else if (r->Code == 235) {
        challenge = r->Lines.front();
      } else {
        return Fail(r->AsError());
      }
      auto resp = a.Next(challenge, r->Code == 334);
      if (!resp) return Fail(resp.error());
      if (!*resp) {
        if (r->Code == 235) return {};
        return Fail(r->AsError());
      }
      if (auto ok = c_.Write(EncodeBase64(**resp) + "\r\n"); !ok) return ok;
    }
  }

  // The message with dot-stuffing, CR LF line ends and the final "." line.
  Result<void> WriteData(std::string_view data) {
    // A line ".x" goes out as "..x", since a lone "." would end the message early. What came
    // before a character is taken from data and lineStart, not from out, so emptying out at 64 KiB
    // changes nothing.
    std::string out;
    out.reserve(1 << 16);
    bool lineStart = true;
    for (std::size_t i = 0; i < data.size(); ++i) {
      char ch = data[i];
      if (lineStart && ch == '.') out += '.';
      if (ch == '\n' && (i == 0 || data[i - 1] != '\r')) out += '\r';
      out += ch;
      lineStart = ch == '\n';
      if (out.size() >= (1 << 16)) {
        if (auto ok = c_.Write(out); !ok) return ok;
        out.clear();
      }
    }
    // The end mark needs a line of its own. For empty data lineStart is still true, so the end
    // mark is sent alone.
    if (!lineStart) out += "\r\n";
    out += ".\r\n";
    return c_.Write(out);
  }

 private:
  static bool codeIs(int code, int expect) {
    // expect 25 accepts 250 to 259, 250 only 250.
    return expect < 100 ? code / 10 == expect : code == expect;
  }

  Conn& c_;
  std::map<std::string, std::string> ext_;
};

std::string localName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  std::string n(name);
  // Only a plain host name goes into a command.
  for (char ch : n)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.')) return "localhost";
  return n;
}

}  // namespace

namespace testing {

// An empty function brings back dial. The hook gets host and port as one text, and the descriptor
// it returns is closed by Conn.
void SetDialer(std::function<Result<int>(const std::string& address)> dial) {
  std::lock_guard lock(seamMu);
  dialer = std::move(dial);
}

void SetTimes(milliseconds grace, milliseconds timeout) {
  std::lock_guard lock(seamMu);
  graceTime = grace;
  defaultTimeout = timeout;
}

}  // namespace testing

// Decides by the text alone, without resolving a name: localhost in any case, 127.x.x.x, ::1 and
// ::ffff:127.x.x.x.
bool isLocalHost(std::string_view host) {
  if (AsciiLower(host) == "localhost") return true;
  std::string h(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

namespace {

// Both mechanisms refuse to send credentials over a plain connection to another machine.
Result<void> mayLogIn(const ServerInfo& server) {
  if (server.TLS || isLocalHost(server.Name)) return {};
  return Fail(i18n::MakeError("die Verbindung ist nicht verschlüsselt – Anmeldedaten werden nicht gesendet"));
}

}  // namespace

Result<Auth::Begin> plainAuth::Start(const ServerInfo& server) {
  if (auto ok = mayLogIn(server); !ok) return Fail(ok.error());
  std::string resp;
  // Added as a character, since the literal "\0" would count as an empty string. The field before
  // this first NUL, the identity to act as, is left empty.
  resp += '\0';
  resp += user;
  resp += '\0';
  resp += pass;
  return Begin{"PLAIN", std::move(resp)};
}

Result<std::optional<std::string>> plainAuth::Next(std::string_view, bool more) {
  // PLAIN puts everything into its first answer, so a further question is an error.
  if (more) return Fail(i18n::MakeError("unerwartete Rückfrage des Servers"));
  return std::optional<std::string>();
}

Result<Auth::Begin> loginAuth::Start(const ServerInfo& server) {
  if (auto ok = mayLogIn(server); !ok) return Fail(ok.error());
  return Begin{"LOGIN", std::nullopt};
}

Result<std::optional<std::string>> loginAuth::Next(std::string_view challenge, bool more) {
  if (!more) return std::optional<std::string>();
  // The first question gets the user whatever its text; later ones get the password unless they
  // contain "user". The count makes an object good for one login.
  ++step;
  if (step == 1 || AsciiLower(challenge).find("user") != std::string::npos) return std::optional<std::string>(user);
  return std::optional<std::string>(pass);
}

Result<void> SendSMTP(std::stop_token stop, const Message& msg, std::string_view host, int port,
                      std::string_view security, std::string_view user, std::string_view password, bool skipVerify,
                      milliseconds timeout) {
  if (host.empty()) return Fail(i18n::MakeError("SMTP-Server ist nicht eingerichtet"));
  // Only "tls" and "none" are spelled out; anything else keeps STARTTLS required.
  const bool implicitTLS = security == "tls", plain = security == "none";
  if (port == 0) port = implicitTLS ? 465 : plain ? 25 : 587;
  if (timeout.count() <= 0) timeout = defaultConnectTimeout();
  // Written before connecting: a message that Bytes refuses causes no traffic, and its check for
  // CR, LF and NUL also covers the addresses put into the commands below.
  auto bytes = msg.Bytes(now());
  if (!bytes) return Fail(bytes.error());
  std::string address = host.find(':') != host.npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);

  auto start = Clock::now();
  auto deadline = start + timeout + grace();
  auto connectDeadline = std::min(deadline, start + timeout);
  auto connectError = [&](const Error& cause) {
    return Fail(i18n::Errorf("Verbindung zu %s fehlgeschlagen: %w", {address, cause}));
  };

  // Copied out, so that the mutex isn't held during a long connect.
  std::function<Result<int>(const std::string&)> hook;
  {
    std::lock_guard lock(seamMu);
    hook = dialer;
  }
  auto fd = hook ? hook(address) : dial(host, port, connectDeadline, stop);
  if (!fd) return connectError(fd.error());
  Conn conn(*fd, stop);
  conn.SetDeadline(connectDeadline);
  if (implicitTLS) {
    if (auto ok = conn.StartTLS(host, skipVerify); !ok) return connectError(ok.error());
  }
  conn.SetDeadline(deadline);

  Client c(conn);
  auto greeting = c.ReadReply();
  if (greeting && greeting->Code != 220) greeting = Fail(greeting->AsError());
  if (!greeting) return Fail(i18n::Errorf("SMTP-Server antwortet nicht wie erwartet: %w", {greeting.error()}));

  const std::string me = localName();
  if (auto ok = c.Hello(me); !ok) return ok;

  if (!implicitTLS && !plain) {
    if (c.Ext("STARTTLS") == nullptr)
      return Fail(i18n::MakeError(
          "der Server unterstützt kein STARTTLS – Sicherheit „SSL/TLS“ (Port 465) oder „keine“ wählen"));
    auto tls = [&]() -> Result<void> {
      if (auto r = c.Cmd("STARTTLS", 220); !r) return Fail(r.error());
      // Bytes sent before the handshake could be read as if they had come over TLS.
      if (conn.Buffered()) return Fail(i18n::MakeError("der Server hat vor dem TLS-Aufbau weitere Daten gesendet"));
      if (auto ok = conn.StartTLS(host, skipVerify); !ok) return ok;
      // The dialogue starts anew after TLS, and the server may offer other extensions than before,
      // such as AUTH.
      return c.Hello(me);
    }();
    if (!tls) return Fail(i18n::Errorf("STARTTLS fehlgeschlagen: %w", {tls.error()}));
  }

  if (!user.empty()) {
    const std::string* auth = c.Ext("AUTH");
    if (auth == nullptr)
      return Fail(i18n::MakeError(
          "der Server bietet keine Anmeldung an – Benutzername leer lassen oder Sicherheit prüfen"));
    ServerInfo info{std::string(host), conn.Encrypted(), {}};
    const std::string offers = AsciiUpper(*auth);
    for (std::string_view w : Words(offers)) info.Auth.emplace_back(w);
    std::unique_ptr<Auth> a;
    auto offered = [&](std::string_view m) { return std::find(info.Auth.begin(), info.Auth.end(), m) != info.Auth.end(); };
    // PLAIN wins when both are offered; it needs fewer round trips than LOGIN.
    if (offered("PLAIN"))
      a = std::make_unique<plainAuth>(std::string(user), std::string(password));
    else if (offered("LOGIN"))
      a = std::make_unique<loginAuth>(std::string(user), std::string(password));
    else
      return Fail(i18n::Errorf("kein unterstütztes Anmeldeverfahren (Server bietet: %s)", {*auth}));
    if (auto ok = c.Authenticate(*a, info); !ok)
      return Fail(i18n::Errorf("Anmeldung am SMTP-Server fehlgeschlagen: %w", {ok.error()}));
  }

  std::string mailFrom = fmt::format("MAIL FROM:<{}>", msg.From);
  if (c.Ext("8BITMIME") != nullptr) mailFrom += " BODY=8BITMIME";
  if (c.Ext("SMTPUTF8") != nullptr) mailFrom += " SMTPUTF8";
  if (auto r = c.Cmd(mailFrom, 250); !r) return Fail(i18n::Errorf("Absender abgelehnt: %w", {r.error()}));
  // One refused recipient ends the send before DATA, so nobody gets the mail.
  for (const std::string& rcpt : msg.Recipients()) {
    if (auto r = c.Cmd(fmt::format("RCPT TO:<{}>", rcpt), 25); !r)
      return Fail(i18n::Errorf("Empfänger %s abgelehnt: %w", {rcpt, r.error()}));
  }
  if (auto r = c.Cmd("DATA", 354); !r) return Fail(r.error());
  if (auto ok = c.WriteData(*bytes); !ok) return ok;
  // The server takes over the mail with this 250; an error up to here means that it has not
  // confirmed it.
  auto verdict = c.ReadReply();
  if (verdict && verdict->Code != 250) verdict = Fail(verdict->AsError());
  if (!verdict) return Fail(i18n::Errorf("Nachricht abgelehnt: %w", {verdict.error()}));

  // The message is delivered: a failed QUIT is only logged, so it is not recorded as failed and sent again.
  if (auto q = c.Cmd("QUIT", 221); !q)
    applog::Printf("SMTP {}: Nachricht angenommen, QUIT fehlgeschlagen: {}", address, q.error().Message());
  return {};
}

}  // namespace blv::mail
