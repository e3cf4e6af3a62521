/*
 * Runs real server programs as child processes for tests and prepares the certificates, accounts
 * and configuration they need. Each Start method looks up the program, writes a configuration into
 * the given folder, picks a port with FreePort and hands the command line to a Server, whose Why()
 * then becomes the result. Server runs the process on a background task and polls the port until
 * it answers, the process ends or the tries run out. Errors travel as text, with an empty string
 * for success. TestCA must have issued a certificate before DavServer starts, since the nginx
 * configuration names its files.
 */
#include "testsupport/servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace blv::testsupport {

using namespace std::chrono_literals;

// The port in the address stays 0, so bind lets the kernel choose a free one, and getsockname
// reads the choice back.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string Find(std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (::access(p, X_OK) == 0) return p;
  return "";
}

bool IsRoot() { return ::geteuid() == 0; }

// Backslashes turn into slashes before the trimming, so both kinds are stripped at the ends:
// "\belege\2024\" becomes "/belege/2024/" and then "belege/2024". A base of slashes alone ends up
// empty.
std::string CleanBase(const std::string& base) {
  std::string out;
  for (char c : base) out += c == '\\' ? '/' : c;
  while (out.starts_with("/")) out.erase(0, 1);
  while (out.ends_with("/")) out.pop_back();
  return out;
}

static bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

Server::Server(std::vector<std::string> argv, int port) {
  // The task outlives the constructor call, so it holds its own copy of argv. The token ties it to
  // stop_, through which the destructor ends the process.
  done_ = std::async(std::launch::async, [argv, stop = stop_.get_token()] {
    return platform::Run(argv, "", {0ms, 0, 1 << 20}, {platform::Keep::ErrorOutput, stop, true});
  });
  // 200 rounds with a pause of up to 50 ms give the server about 10 seconds to start listening.
  for (int i = 0; i < 200; ++i) {
    if (Accepts(port)) return;
    // This wait is both the pause between tries and the check for an early end, so a server that
    // exits over a bad configuration is reported at once rather than after all the rounds.
    if (done_.wait_for(50ms) == std::future_status::ready) {
      // get() leaves the future without a state, which is why the destructor asks valid() before
      // it waits.
      auto r = done_.get();
      why_ = !r ? r.error().Message() : argv[0] + " ended: " + r->Out;
      // An empty why_ means that the server listens, so an error without text still needs some
      // words here.
      if (why_.empty()) why_ = argv[0] + " ended";
      return;
    }
  }
  why_ = argv[0] + " does not listen on port " + std::to_string(port);
}

// The stop request has to come before the wait: a running server does not end by itself, and the
// wait would block.
Server::~Server() {
  stop_.request_stop();
  if (done_.valid()) done_.wait();
}

// Output of a failed run is dropped. *ok is written on success and on failure, so callers can use
// one flag for several runs in a row.
std::string RunTool(const std::vector<std::string>& argv, bool* ok, std::string_view input) {
  auto r = platform::Run(argv, input, {60s, 0, 1 << 20});
  bool good = r && r->Ok();
  if (ok != nullptr) *ok = good;
  return good ? r->Out : "";
}

std::string TestCA::Make(const fs::path& dir, TestCA& out) {
  out.key = dir / "ca.key";
  out.ca = dir / "ca.crt";
  bool ok = false;
  // The key is left unencrypted by -nodes, so Issue can sign without a passphrase. The two
  // extensions mark the certificate as an authority that may sign others, which clients check when
  // they verify a chain.
  RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", out.key.string(), "-out",
           out.ca.string(), "-days", "2", "-subj", "/CN=Belvaro test CA", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
          &ok);
  return ok ? "" : "openssl could not make the test CA";
}

// Works in two steps: a new key with a signing request, then the authority's signature over that
// request. Make must have filled ca and key before.
std::string TestCA::Issue(const fs::path& dir, const std::string& name, const std::string& altNames) const {
  const fs::path k = dir / (name + ".key"), csr = dir / (name + ".csr"), crt = dir / (name + ".crt"),
                 ext = dir / (name + ".ext");
  WriteText(ext, "subjectAltName=" + altNames + "\nextendedKeyUsage=serverAuth\n");
  bool ok = false;
  RunTool({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", k.string(), "-out", csr.string(),
           "-subj", "/CN=" + name},
          &ok);
  if (!ok) return "openssl could not make a request for " + name;
  // With -CAcreateserial openssl makes the authority's serial number file when there is none yet,
  // as on the first certificate.
  RunTool({"/usr/bin/openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.string(), "-CAkey", key.string(),
           "-CAcreateserial", "-days", "2", "-extfile", ext.string(), "-out", crt.string()},
          &ok);
  return ok ? "" : "openssl could not sign " + name;
}

// A file that cannot be opened reads as empty text, so callers cannot tell it from an empty file.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The parent folder must exist. The stream closes on return, so a server started afterwards finds
// the whole text.
void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string DavServer::Start(const fs::path& dir, const std::string& cert, const std::string& user,
                             const std::string& password) {
  const std::string nginx = Find({"/usr/sbin/nginx"});
  if (nginx.empty()) return "nginx is not installed (scripts/install-deps.sh)";
  // With root at dir/www, a PUT to /dav/a.pdf lands in dir/www/dav/a.pdf, where tests can read it
  // back.
  fs::create_directories(dir / "www" / "dav");
  // nginx creates the last folder of each temporary path itself, but not the parent.
  fs::create_directories(dir / "nginx-tmp");
  WriteText(dir / "htpasswd", user + ":{PLAIN}" + password + "\n");
  port = FreePort();
  const std::string d = dir.string();
  // nginx has to stay a single foreground process. If it went into the background, the started
  // process would end and Server would take that for a failed start.
  WriteText(dir / "nginx.conf",
            "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " + d + "/nginx-error.log info;\n"
            "pid " + d + "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n"
            "  access_log " + d + "/nginx-access.log;\n"
            "  client_body_temp_path " + d + "/nginx-tmp/body;\n  proxy_temp_path " + d + "/nginx-tmp/proxy;\n"
            "  fastcgi_temp_path " + d + "/nginx-tmp/fcgi;\n  uwsgi_temp_path " + d + "/nginx-tmp/uwsgi;\n"
            "  scgi_temp_path " + d + "/nginx-tmp/scgi;\n"
            "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n"
            "    ssl_certificate " + d + "/" + cert + ".crt;\n    ssl_certificate_key " + d + "/" + cert + ".key;\n"
            "    root " + d + "/www;\n"
            "    location /dav/ {\n      dav_methods PUT MKCOL;\n      dav_access user:rw group:r all:r;\n"
            "      auth_basic \"Belvaro test\";\n      auth_basic_user_file " + d + "/htpasswd;\n    }\n"
            "    location /gesperrt/ { return 403; }\n  }\n}\n");
  server = std::make_unique<Server>(
      std::vector<std::string>{nginx, "-p", d, "-c", (dir / "nginx.conf").string(), "-e", d + "/nginx-error.log"},
      port);
  return server->Why();
}

std::string ProxyServer::Start(const fs::path& dir, const std::string& user, const std::string& password) {
  const std::string tinyproxy = Find({"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"});
  if (tinyproxy.empty()) return "tinyproxy is not installed (scripts/install-deps.sh)";
  port = FreePort();
  log = dir / "tinyproxy.log";
  // Connects depends on LogLevel Info, at which tinyproxy logs its request lines. The BasicAuth
  // line is left out for an empty user.
  WriteText(dir / "tinyproxy.conf", "Port " + std::to_string(port) +
                                        "\nListen 127.0.0.1\nTimeout 60\nLogFile \"" + log.string() +
                                        "\"\nLogLevel Info\nMaxClients 10\nAllow 127.0.0.1\n" +
                                        (user.empty() ? "" : "BasicAuth " + user + " " + password + "\n"));
  server = std::make_unique<Server>(
      std::vector<std::string>{tinyproxy, "-d", "-c", (dir / "tinyproxy.conf").string()}, port);
  return server->Why();
}

// Reads the whole log anew on each call, so the count covers everything logged so far and not just
// what came since the last call.
int ProxyServer::Connects() const {
  const std::string text = ReadText(log);
  int n = 0;
  // Request lines read "Request (file descriptor 6): CONNECT 127.0.0.1:443 HTTP/1.1".
  for (size_t at = text.find("): CONNECT "); at != std::string::npos; at = text.find("): CONNECT ", at + 1)) ++n;
  return n;
}

// Only a missing sshd or missing root rights leave *skip true; any later error counts as a real
// failure. The lock is taken before the account is touched, and it is held until the destructor
// runs.
std::string SshServer::Start(const fs::path& dir, bool* skip) {
  *skip = true;
  const std::string sshd = Find({"/usr/sbin/sshd"});
  if (sshd.empty()) return "openssh-server is not installed (scripts/install-deps.sh)";
  if (!IsRoot()) return "the test sshd and its test user need root";
  *skip = false;
  fs::create_directories("/run/lock");
  // An flock belongs to the open file and is shared by inherited descriptors. O_CLOEXEC keeps
  // child processes such as sshd from holding the lock after this object has closed it.
  lock_ = ::open("/run/lock/belvaro-sftp-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) return "cannot take the sshd test lock";
  // The test user must be able to pass through dir to reach its home, and a folder made by mkdtemp
  // is open to its owner only.
  fs::permissions(dir, fs::perms(0755));
  home = dir / "home";
  fs::create_directories(home);
  bool ok = false;
  // The account is kept between runs and made only once. It needs no login shell, because
  // internal-sftp runs inside sshd.
  if (::getpwnam(kUser) == nullptr) {
    RunTool({"/usr/sbin/useradd", "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", kUser}, &ok);
    if (!ok) return std::string("useradd ") + kUser + " failed";
  }
  std::random_device rd;
  password = "pw-" + std::to_string(rd()) + std::to_string(rd());
  // chpasswd takes "user:password" lines from standard input, so the password does not appear on a
  // command line.
  RunTool({"/usr/sbin/chpasswd"}, &ok, std::string(kUser) + ":" + password + "\n");
  if (!ok) return "chpasswd failed";
  // The folder was made by root, so the test user could not write uploads into it without this.
  RunTool({"/bin/chown", kUser, home.string()}, &ok);
  if (!ok) return "chown of the home folder failed";
  RunTool({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "hostkey").string()}, &ok);
  if (!ok) return "ssh-keygen of the host key failed";
  RunTool({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "Schlüssel-Wort", "-f", (dir / "userkey").string()},
          &ok);
  if (!ok) return "ssh-keygen of the user key failed";
  fs::copy_file(dir / "userkey.pub", dir / "authorized_keys", fs::copy_options::overwrite_existing);
  fs::permissions(dir / "authorized_keys", fs::perms(0644));
  std::string line = RunTool({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", (dir / "hostkey.pub").string()}, &ok);
  if (!ok) return "ssh-keygen -l failed";
  // "256 SHA256:… comment (ED25519)"
  fingerprint = line.substr(line.find(' ') + 1);
  // For "256 SHA256:abc root@host (ED25519)" the cut above leaves "SHA256:abc root@host
  // (ED25519)", and this one leaves "SHA256:abc".
  fingerprint = fingerprint.substr(0, fingerprint.find(' '));

  port = FreePort();
  kbdPort = FreePort();
  log = dir / "sshd.log";
  // The Match block has to stay at the end, since it applies to everything after it. It turns
  // plain passwords off on kbdPort, while port keeps the general settings.
  WriteText(dir / "sshd_config",
            "Port " + std::to_string(port) + "\nPort " + std::to_string(kbdPort) + "\nListenAddress 127.0.0.1\nHostKey " +
                (dir / "hostkey").string() +
                "\nPidFile none\nUsePAM yes\nPasswordAuthentication yes\n"
                "KbdInteractiveAuthentication yes\nPubkeyAuthentication yes\nAuthorizedKeysFile " +
                (dir / "authorized_keys").string() + "\nStrictModes no\nAllowUsers " + kUser +
                "\nSubsystem sftp internal-sftp\nForceCommand internal-sftp -d " + home.string() +
                "\nLogLevel DEBUG1\n"
                "Match LocalPort " + std::to_string(kbdPort) + "\n  PasswordAuthentication no\n");
  fs::create_directories("/run/sshd");
  server = std::make_unique<Server>(
      std::vector<std::string>{sshd, "-D", "-f", (dir / "sshd_config").string(), "-E", log.string()}, port);
  // sshd writes its messages to the log because of -E, so the reason from Server is completed with
  // the log's text.
  if (!server->Why().empty()) return server->Why() + "\n" + ReadText(log);
  return "";
}

// The server goes first and the lock second, so that a waiting test cannot change the password
// while this sshd is still running. lock_ is still -1 when Start returned before opening the file.
SshServer::~SshServer() {
  server.reset();
  if (lock_ >= 0) ::close(lock_);
}

// The old value is copied, because the pointer from getenv may become invalid with the next
// setenv. had_ tells an unset variable from an empty one. The environment belongs to the whole
// process, so nested objects must end in reverse order.
TrustFile::TrustFile(const fs::path& ca) {
  if (const char* v = std::getenv("SSL_CERT_FILE")) {
    had_ = true;
    old_ = v;
  }
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
}

TrustFile::~TrustFile() {
  if (had_) ::setenv("SSL_CERT_FILE", old_.c_str(), 1);
  else ::unsetenv("SSL_CERT_FILE");
}

}  // namespace blv::testsupport
