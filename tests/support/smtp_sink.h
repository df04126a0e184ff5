// An SMTP sink on 127.0.0.1 for mail tests: aiosmtpd run by the system's
// Python, on a free port, keeping every message it accepts as a record that
// Python's own mail parser has decoded.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testsupport {

// A file part of a multipart message.
struct SinkAttachment {
  std::string name;         // the decoded file name
  std::string contentType;  // without parameters
  std::string disposition;  // "attachment", ...
  std::string sha256;       // of the decoded content, lower-case hex
  size_t size = 0;
};

struct SinkMessage {
  std::string from;
  std::vector<std::string> to;
  std::string login;        // the user name of AUTH, empty without it
  std::string mechanism;    // "PLAIN", ...
  bool tls = false;         // the message came over STARTTLS
  std::string subject;      // decoded
  std::map<std::string, std::string> headers;  // as received, by name
  std::string contentType;  // of the message: the single part, or "multipart/mixed; charset=None"
  std::string transferEncoding;  // of the HTML part
  std::string html;         // the decoded HTML part
  std::vector<std::string> partTypes;  // every leaf part's type, in order
  std::vector<SinkAttachment> attachments;
  std::string raw;          // the whole message as received
};

class SmtpSink {
 public:
  struct Options {
    // "user:password" enables AUTH and requires it; empty offers no AUTH.
    std::string auth;
    // PEM files; given, the sink offers STARTTLS.
    std::string certFile;
    std::string keyFile;
    // Answers every message with 554 and keeps nothing.
    bool refuse = false;
  };

  explicit SmtpSink(Options options);
  ~SmtpSink() = default;
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  bool Started() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  // The messages accepted so far, in arrival order.
  std::vector<SinkMessage> Messages() const;
  // Waits until at least n messages have arrived.
  bool WaitForMessages(size_t n, std::chrono::milliseconds timeout) const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  uint16_t port_ = 0;
};

// Writes a self-signed certificate for "localhost" and 127.0.0.1 with its key
// into the folder; gives false when openssl fails.
bool MakeTestCertificate(const std::filesystem::path& folder, std::string* certFile, std::string* keyFile);

}  // namespace testsupport
