#include "plugin/servicehandler/monitor/smtp_mail.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/util/file.h"

namespace pylora::monitor {

namespace {

constexpr const char* kNoRecipients = "Must specify at least one From address and one To address";

bool IsAtext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr && c != '\0';
}

// A dot-atom: atext runs joined by single dots.
bool IsDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      if (s[i + 1] == '.') return false;
      continue;
    }
    // UTF-8 letters are allowed in both parts.
    if (!IsAtext(c) && c < 0x80) return false;
  }
  return true;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

std::string DateHeader(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 3600,
                     (off % 3600) / 60);
}

std::string MessageId(const std::string& from) {
  std::random_device rd;
  std::string domain = from.substr(from.find('@') + 1);
  return fmt::format("<{:016x}{:08x}.{}@{}>", (uint64_t{rd()} << 32) | rd(), rd(),
                     std::chrono::system_clock::now().time_since_epoch().count(), domain);
}

void CurlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// From, To, Subject, Date, Message-Id and MIME-Version.
std::string HeaderBlock(const std::string& from, const std::vector<std::string>& to, std::string_view subject,
                        std::chrono::system_clock::time_point date) {
  std::string m;
  m += "From: " + from + "\r\n";
  m += "To: ";
  for (size_t i = 0; i < to.size(); ++i) m += (i ? ", " : "") + to[i];
  m += "\r\n";
  m += "Subject: " + EncodeSubject(subject) + "\r\n";
  m += "Date: " + DateHeader(date) + "\r\n";
  m += "Message-Id: " + MessageId(from) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  return m;
}

// 57 bytes make one base64 line of 76 characters; a read takes 64 lines.
constexpr size_t kBase64LineBytes = 57;
constexpr size_t kFileChunk = kBase64LineBytes * 64;

struct Session {
  MailStream* message = nullptr;
  bool authSent = false;
  bool noAuth = false;
};

size_t ReadMessage(char* buffer, size_t size, size_t count, void* user) {
  auto* s = static_cast<Session*>(user);
  // The message goes only after a successful login: a server that offered
  // no authentication would otherwise get it unauthenticated.
  if (!s->authSent) {
    s->noAuth = true;
    return CURL_READFUNC_ABORT;
  }
  size_t n = s->message->Read(buffer, size * count);
  if (s->message->Failed()) return CURL_READFUNC_ABORT;
  return n;
}

// Watches the commands the client sends; nothing of them is logged.
int Watch(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type == CURLINFO_HEADER_OUT && size >= 5 && std::memcmp(data, "AUTH ", 5) == 0) {
    static_cast<Session*>(user)->authSent = true;
  }
  return 0;
}

}  // namespace

vyx::Result<MailAccount> LoadMailAccount(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return vyx::Error::New(fmt::format(
          "no mail account: {} does not exist; no mail can be sent until it holds host, sender and password "
          "(mode 0600)",
          path));
    }
    return vyx::Error::New(fmt::format("mail account file {}: {}", path, std::strerror(errno)));
  }
  if ((st.st_mode & 077) != 0) {
    return vyx::Error::New(
        fmt::format("mail account file {} is open to other users (mode {:04o}); it must be 0600", path, st.st_mode & 07777));
  }
  MailAccount account;
  vyx::Result<std::string> text = ReadFile2Bytes(path);
  if (!text.ok()) return text.error();
  // The decoder's own text may quote a value, and a value may be the password.
  if (json::Decode(text.value(), &account)) {
    return vyx::Error::New(fmt::format(
        "mail account file {} is not a JSON object of host, sender, password, connectTimeout and timeout", path));
  }
  if (account.Host.empty() || account.Sender.empty()) {
    return vyx::Error::New(fmt::format("mail account file {} lacks \"host\" or \"sender\"", path));
  }
  if (vyx::Error e = ParseAddress(account.Sender)) return e;
  return account;
}

vyx::Error ParseAddress(std::string_view address) {
  size_t at = address.rfind('@');
  if (at == std::string_view::npos) return vyx::Error::New(fmt::format("mail: missing '@' in address {:?}", address));
  std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
  if (!IsDotAtom(local)) return vyx::Error::New(fmt::format("mail: invalid local part in address {:?}", address));
  if (!IsDotAtom(domain)) return vyx::Error::New(fmt::format("mail: invalid domain in address {:?}", address));
  return {};
}

vyx::Result<std::vector<std::string>> CheckRecipients(const std::vector<std::string>& recipients) {
  std::vector<std::string> out;
  for (const std::string& r : recipients) {
    if (r.empty()) continue;
    if (vyx::Error e = ParseAddress(r)) return e;
    out.push_back(r);
  }
  if (out.empty()) return vyx::Error::New(kNoRecipients);
  return out;
}

std::string EncodeSubject(std::string_view subject) {
  std::string clean;
  bool ascii = true;
  for (char c : subject) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;  // no header injection through a screen name
    ascii = ascii && u < 0x80;
    clean += c;
  }
  if (ascii && clean.find("=?") == std::string::npos) return clean;
  // Base64 encoded words of at most 75 characters, never splitting a character.
  constexpr size_t kMaxRaw = 45;  // 60 base64 characters + "=?UTF-8?b?" + "?="
  std::string out;
  size_t pos = 0;
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(clean[i]) & 0xC0) == 0x80; };
  while (pos < clean.size()) {
    size_t end = std::min(clean.size(), pos + kMaxRaw);
    // Back to the start of a character, at most the three continuation bytes
    // a UTF-8 character has; a longer run is no character and is cut where
    // it stands, so every word holds at least one byte.
    size_t back = end;
    while (back < clean.size() && back > pos + 1 && end - back < 3 && continuation(back)) --back;
    if (back == clean.size() || !continuation(back)) end = back;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?b?" + json::detail::Base64Encode(std::string_view(clean).substr(pos, end - pos)) + "?=";
    pos = end;
  }
  return out;
}

std::string QuotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t lineLen = 0;
  auto put = [&](std::string_view piece) {
    if (lineLen + piece.size() > 75) {
      out += "=\r\n";
      lineLen = 0;
    }
    out += piece;
    lineLen += piece.size();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF ends the line
    if (c == '\n') {
      out += "\r\n";
      lineLen = 0;
      continue;
    }
    bool lineEnd = i + 1 == text.size() || text[i + 1] == '\n' || text[i + 1] == '\r';
    bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnd);
    if (plain) {
      char one[1] = {static_cast<char>(c)};
      put(std::string_view(one, 1));
    } else {
      char enc[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      put(std::string_view(enc, 3));
    }
  }
  return out;
}

std::string BuildMessage(const std::string& from, const std::vector<std::string>& to, std::string_view subject,
                         std::string_view html, std::chrono::system_clock::time_point date) {
  std::string m = HeaderBlock(from, to, subject, date);
  m += "Content-Type: text/html; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: quoted-printable\r\n";
  m += "\r\n";
  m += QuotedPrintable(html);
  m += "\r\n";
  return m;
}

std::string MakeBoundary() {
  std::random_device rd;
  return fmt::format("=_{:08x}{:08x}{:08x}", rd(), rd(), rd());
}

std::string FileNameParameter(std::string_view parameter, std::string_view fileName) {
  bool plain = true;
  for (unsigned char c : fileName) plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  if (plain) return fmt::format("{}=\"{}\"", parameter, fileName);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = fmt::format("{}*=UTF-8''", parameter);
  for (unsigned char c : fileName) {
    bool attrChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr("!#$&+-.^_`|~", c) != nullptr;
    if (attrChar && c != '\0') {
      out += static_cast<char>(c);
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

std::string AttachmentType(std::string_view fileName) {
  size_t dot = fileName.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos) {
    for (char c : fileName.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (ext == "pdf") return "application/pdf";
  if (ext == "csv") return "text/csv";
  return "application/octet-stream";
}

MailStream::MailStream(const std::string& from, const std::vector<std::string>& to, std::string_view subject,
                       std::string_view html, const std::vector<std::string>& attachments,
                       std::chrono::system_clock::time_point date) {
  const std::string boundary = MakeBoundary();
  for (const std::string& path : attachments) {
    if (path.empty()) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    std::FILE* file = nullptr;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) file = ::fdopen(fd, "rb");
    if (file == nullptr) {
      ::close(fd);
      continue;
    }
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::string head = "--" + boundary + "\r\n";
    head += "Content-Type: " + AttachmentType(name) + "; " + FileNameParameter("name", name) + "\r\n";
    head += "Content-Disposition: attachment; " + FileNameParameter("filename", name) + "\r\n";
    head += "Content-Transfer-Encoding: base64\r\n\r\n";
    parts_.push_back(Part{std::move(head), file});
    attached_.push_back(std::move(name));
  }
  if (parts_.empty()) {
    text_ = BuildMessage(from, to, subject, html, date);
    return;
  }
  text_ = HeaderBlock(from, to, subject, date);
  text_ += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  text_ += "--" + boundary + "\r\n";
  text_ += "Content-Type: text/html; charset=UTF-8\r\n";
  text_ += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  text_ += QuotedPrintable(html);
  text_ += "\r\n";
  tail_ = "--" + boundary + "--\r\n";
}

MailStream::~MailStream() {
  for (Part& p : parts_) {
    if (p.file != nullptr) std::fclose(p.file);
  }
}

bool MailStream::Refill() {
  text_.clear();
  offset_ = 0;
  while (text_.empty()) {
    if (done_ || failed_) return false;
    if (next_ == parts_.size()) {
      text_ = std::move(tail_);
      tail_.clear();
      done_ = true;
      return !text_.empty();
    }
    Part& part = parts_[next_];
    if (!inFile_) {
      text_ = std::move(part.head);
      inFile_ = true;
      continue;
    }
    char chunk[kFileChunk];
    size_t n = std::fread(chunk, 1, sizeof chunk, part.file);
    for (size_t i = 0; i < n; i += kBase64LineBytes) {
      text_ += json::detail::Base64Encode(std::string_view(chunk + i, std::min(kBase64LineBytes, n - i)));
      text_ += "\r\n";
    }
    peak_ = std::max(peak_, text_.size());
    if (n < sizeof chunk) {
      if (std::ferror(part.file)) {
        failed_ = true;
        return false;
      }
      std::fclose(part.file);
      part.file = nullptr;
      inFile_ = false;
      ++next_;
      // An empty file still ends its part with a line end.
      if (text_.empty()) text_ = "\r\n";
    }
  }
  return true;
}

size_t MailStream::Read(char* buffer, size_t size) {
  size_t copied = 0;
  while (copied < size) {
    if (offset_ == text_.size() && !Refill()) break;
    size_t n = std::min(size - copied, text_.size() - offset_);
    std::memcpy(buffer + copied, text_.data() + offset_, n);
    offset_ += n;
    copied += n;
  }
  return copied;
}

vyx::Error SendMail(const MailAccount& account, const SmtpTarget& target, std::string_view subject,
                    const std::vector<std::string>& recipients, std::string_view html) {
  return SendMail(account, target, subject, recipients, html, {});
}

vyx::Error SendMail(const MailAccount& account, const SmtpTarget& target, std::string_view subject,
                    const std::vector<std::string>& recipients, std::string_view html,
                    const std::vector<std::string>& attachments) {
  vyx::Result<std::vector<std::string>> to = CheckRecipients(recipients);
  if (!to.ok()) return to.error();
  CurlInit();
  MailStream message(account.Sender, to.value(), subject, html, attachments, std::chrono::system_clock::now());
  Session session{&message};

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return vyx::Error::New("smtp: cannot make a session");
  std::string host = account.Host.find(':') != std::string::npos ? "[" + account.Host + "]" : account.Host;
  // The path of the URL is the name the client greets with.
  std::string url = fmt::format("smtp://{}:{}/localhost", host, target.port);
  std::string from = "<" + account.Sender + ">";
  curl_slist* rcpt = nullptr;
  for (const std::string& r : to.value()) rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(account.ConnectTimeout, 1) * 1000));
  // At least a second: curl reads 0 as no limit at all.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(account.Timeout, 1) * 1000));
  // The password travels only encrypted, or to this machine.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, IsLoopbackHost(account.Host) ? CURLUSESSL_TRY : CURLUSESSL_ALL);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!target.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, target.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, account.Sender.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, account.Password.c_str());
  curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadMessage);
  curl_easy_setopt(curl, CURLOPT_READDATA, &session);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Watch);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &session);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);

  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  if (session.noAuth) {
    return vyx::Error::New(fmt::format("smtp {}:{}: the server offers no authentication", account.Host, target.port));
  }
  if (message.Failed()) {
    return vyx::Error::New(fmt::format("smtp {}:{}: an attached file could not be read", account.Host, target.port));
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    return vyx::Error::New(fmt::format("smtp {}:{}: {}", account.Host, target.port, detail));
  }
  return {};
}

}  // namespace pylora::monitor
