// Test peers on 127.0.0.1: servers started by the test with their own configuration in a
// temporary folder (nginx WebDAV, tinyproxy, sshd), a certificate authority of the test's own,
// free ports and small file helpers.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <string_view>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/process.h"

namespace blv::testsupport {

namespace fs = std::filesystem;

// A port on 127.0.0.1 that was free a moment ago.
int FreePort();

// The first of the paths that is an executable file; empty when none is.
std::string Find(std::initializer_list<const char*> paths);

bool IsRoot();

// The relative folder a base folder setting names ("/belege/" → "belege").
std::string CleanBase(const std::string& base);

// A server process of the test: started with argv, ready once 127.0.0.1:port accepts a
// connection, stopped (with its process group) when the object goes.
class Server {
 public:
  // Empty why() when the server is listening; otherwise the reason (its standard error).
  Server(std::vector<std::string> argv, int port);
  ~Server();
  const std::string& Why() const { return why_; }

 private:
  std::stop_source stop_;
  std::future<blv::Result<platform::Exit>> done_;
  std::string why_;
};

// A certificate authority made with the openssl tool, and server certificates signed by it.
struct TestCA {
  fs::path ca;  // the authority's certificate (PEM)
  fs::path key;
  // Makes the authority in dir; empty error text on success.
  static std::string Make(const fs::path& dir, TestCA& out);
  // A key and certificate for the names (e.g. "IP:127.0.0.1,DNS:localhost") as dir/name.key and
  // dir/name.crt; empty error text on success.
  std::string Issue(const fs::path& dir, const std::string& name, const std::string& altNames) const;
};

// nginx serving WebDAV over TLS from dir/www: "/dav/" takes PUT and MKCOL behind Basic
// authentication with user and password, "/gesperrt/" answers 403. The certificate is
// dir/<cert>.crt with its key.
struct DavServer {
  int port = 0;
  std::unique_ptr<Server> server;
  // Empty on success, else why it did not start.
  std::string Start(const fs::path& dir, const std::string& cert, const std::string& user,
                    const std::string& password);
};

// tinyproxy asking for Basic authentication with user and password (none when user is empty);
// its log is dir/tinyproxy.log.
struct ProxyServer {
  int port = 0;
  fs::path log;
  std::unique_ptr<Server> server;
  std::string Start(const fs::path& dir, const std::string& user, const std::string& password);
  // How many CONNECT requests the log shows.
  int Connects() const;
};

// sshd on two free ports of 127.0.0.1 with its own host key, serving only SFTP to the test user
// (made when missing, a new random password per start) in dir/home. The first port takes
// passwords, the second only keyboard-interactive logins; both take the keys of dir/authorized_keys
// (the user key dir/userkey, passphrase "Schlüssel-Wort"). Needs root; holds a lock so that tests
// running at once do not change each other's password of the one test user.
struct SshServer {
  static constexpr const char* kUser = "blvsftp";
  int port = 0, kbdPort = 0;
  std::string password;
  // The host key's "SHA256:…" fingerprint as ssh-keygen -l -E sha256 shows it.
  std::string fingerprint;
  fs::path home, log;
  std::unique_ptr<Server> server;
  // Empty on success; else why it did not start. skip is set when the machine lacks what the
  // server needs (sshd, root), so the test skips rather than fails.
  std::string Start(const fs::path& dir, bool* skip);
  ~SshServer();

 private:
  int lock_ = -1;
};

// Runs argv and returns its standard output, or "" with *ok false.
std::string RunTool(const std::vector<std::string>& argv, bool* ok = nullptr, std::string_view input = "");

std::string ReadText(const fs::path& p);
void WriteText(const fs::path& p, const std::string& text);

// Points SSL_CERT_FILE at the file for the lifetime of the object.
class TrustFile {
 public:
  explicit TrustFile(const fs::path& ca);
  ~TrustFile();

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace blv::testsupport
