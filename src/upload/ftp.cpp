// FTP and FTPS target on one libcurl handle, so that a run keeps one control connection. Paths are
// absolute from the server's root.
#include <cstring>

#include "i18n/i18n.h"
#include "netx/proxy.h"
#include "upload/curl_handle.h"
#include "upload/dial.h"

namespace blv::upload::internal {
namespace {

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Keeps the last reply line of the server for error texts.
size_t OnReply(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.size() >= 4 && line[0] >= '1' && line[0] <= '5') *static_cast<std::string*>(out) = line;
  return size * n;
}

class FtpConn : public Conn {
 public:
  FtpConn(CurlPtr h, std::string root, std::string user, std::string pass, bool explicitTLS, bool insecure,
          std::string base)
      : h_(std::move(h)),
        root_(std::move(root)),
        user_(std::move(user)),
        pass_(std::move(pass)),
        explicit_(explicitTLS),
        insecure_(insecure),
        base_(std::move(base)) {}

  // Connects and logs in.
  Result<void> Login(std::stop_token stop) {
    Transfer t{.stop = stop};
    Prepare(t, root_ + "/");
    curl_easy_setopt(h_.get(), CURLOPT_NOBODY, 1L);
    return Perform(t);
  }

  Result<void> Close() override {
    // Cleaning up the handle sends QUIT on the open control connection.
    h_.reset();
    return {};
  }

  Result<bool> Exists(std::stop_token stop, const std::string& rel) override {
    const std::string path = Abs(rel);
    // SIZE in binary mode: some servers refuse it in ASCII mode.
    if (Command(stop, "TYPE I") && Command(stop, "SIZE " + path)) return true;
    if (stop.stop_requested()) return Fail(Cancelled());
    // No size (a folder, or a server without SIZE): look for the name in its folder's listing.
    const std::string clean = CleanDir(rel);
    size_t slash = path.rfind('/');
    const std::string parent = path.substr(0, slash + 1);
    const std::string leaf = clean.substr(clean.rfind('/') + 1);
    Transfer t{.stop = stop};
    std::string listing;
    Prepare(t, root_ + "/%2F" + EscapePath(parent));
    curl_easy_setopt(h_.get(), CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(h_.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h_.get(), CURLOPT_WRITEDATA, &listing);
    if (auto r = Perform(t); !r) {
      long code = 0;
      curl_easy_getinfo(h_.get(), CURLINFO_RESPONSE_CODE, &code);
      // 550: the folder is missing or cannot be listed, so nothing is there for us.
      if (code == 550) return false;
      return Fail(r.error());
    }
    size_t i = 0;
    while (i < listing.size()) {
      size_t j = listing.find('\n', i);
      if (j == std::string::npos) j = listing.size();
      std::string name = listing.substr(i, j - i);
      if (!name.empty() && name.back() == '\r') name.pop_back();
      // Some servers list names with their folder in front.
      if (size_t s = name.rfind('/'); s != std::string::npos) name = name.substr(s + 1);
      if (name == leaf) return true;
      i = j + 1;
    }
    return false;
  }

  Result<void> MkdirAll(std::stop_token stop, const std::string& rel) override {
    std::string cur;
    const std::string all = CleanDir(base_.empty() ? rel : base_ + "/" + rel);
    size_t i = 0;
    while (i < all.size()) {
      size_t j = all.find('/', i);
      if (j == std::string::npos) j = all.size();
      cur += "/" + all.substr(i, j - i);
      i = j + 1;
      if (Command(stop, "CWD " + cur)) continue;
      if (stop.stop_requested()) return Fail(Cancelled());
      if (auto r = Command(stop, "MKD " + cur); !r) return r;
    }
    return {};
  }

  Result<void> Put(std::stop_token stop, const std::string& rel, std::string_view bytes) override {
    Transfer t{.stop = stop};
    ByteSource src{bytes};
    Prepare(t, root_ + "/%2F" + EscapePath(Abs(rel)));
    curl_easy_setopt(h_.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h_.get(), CURLOPT_READFUNCTION, ReadBytes);
    curl_easy_setopt(h_.get(), CURLOPT_READDATA, &src);
    curl_easy_setopt(h_.get(), CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
    return Perform(t);
  }

 private:
  // "/" + base + "/" + the cleaned relative path.
  std::string Abs(const std::string& rel) const {
    std::string c = CleanDir(rel);
    if (base_.empty()) return "/" + c;
    return c.empty() ? "/" + base_ : "/" + base_ + "/" + c;
  }

  void Prepare(Transfer& t, const std::string& url) {
    CURL* h = h_.get();
    curl_easy_reset(h);  // keeps the open connection
    t.Install(h);
    reply_.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, pass_.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnReply);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply_);
    if (explicit_) curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    netx::Trust(h);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, insecure_ ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, insecure_ ? 0L : 2L);
  }

  Result<void> Perform(Transfer& t) {
    CURLcode rc = curl_easy_perform(h_.get());
    if (rc == CURLE_OK) return {};
    if (rc == CURLE_QUOTE_ERROR && !reply_.empty()) return Fail(Error(reply_));
    return Fail(t.Failure(rc));
  }

  // One command on the control connection; fails with the server's reply when it refuses. The
  // "*" lets libcurl keep the connection after a refusal.
  Result<void> Command(std::stop_token stop, const std::string& cmd) {
    Transfer t{.stop = stop};
    Prepare(t, root_ + "/");
    SlistPtr quote(curl_slist_append(nullptr, ("*" + cmd).c_str()));
    curl_easy_setopt(h_.get(), CURLOPT_QUOTE, quote.get());
    curl_easy_setopt(h_.get(), CURLOPT_NOBODY, 1L);
    if (auto r = Perform(t); !r) return r;
    if (reply_.starts_with("2")) return {};
    return Fail(Error(reply_.empty() ? cmd + ": no reply" : reply_));
  }

  CurlPtr h_;
  std::string root_;
  std::string user_, pass_;
  bool explicit_ = false, insecure_ = false;
  std::string base_;
  std::string reply_;
};

}  // namespace

Result<std::unique_ptr<Conn>> DialFTP(std::stop_token stop, const std::string& password, const Profile& p) {
  const std::string host = ServerName(p.Target, {"ftp://", "ftps://"});
  if (host.empty()) return Fail(i18n::MakeError("kein FTP-Server angegeben"));
  const bool implicitTLS = p.FTPTLS == "implicit";
  const int64_t port = p.Port != 0 ? p.Port : implicitTLS ? 990 : 21;
  const std::string addr = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string root = (implicitTLS ? "ftps://" : "ftp://") + addr + ":" + std::to_string(port);
  CurlPtr h = NewCurl();
  if (!h) return Fail(Error("out of memory"));
  const bool anonymous = p.User.empty();
  auto c = std::make_unique<FtpConn>(std::move(h), std::move(root), anonymous ? "anonymous" : p.User,
                                     anonymous ? "anonymous" : password, p.FTPTLS == "explicit", p.Insecure,
                                     CleanDir(p.BaseDir));
  if (auto r = c->Login(stop); !r) return Fail(r.error());
  return std::unique_ptr<Conn>(std::move(c));
}

}  // namespace blv::upload::internal
