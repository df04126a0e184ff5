// Mail submission: the sender account, the Internet message (one HTML part,
// or that part and files in a multipart/mixed mail) and the SMTP session on
// the submission port. The header holds no curl.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::monitor {

// The sender account, a deployment file of its own that only its owner may
// read. The password never appears in a log line or an error text.
struct MailAccount {
  std::string Host;
  std::string Sender;
  std::string Password;
  int64_t ConnectTimeout = 30;  // seconds until the server has answered the greeting
  int64_t Timeout = 120;        // seconds for the whole session
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("host", &MailAccount::Host), json::Field("sender", &MailAccount::Sender),
                        json::Field("password", &MailAccount::Password),
                        json::Field("connectTimeout", &MailAccount::ConnectTimeout),
                        json::Field("timeout", &MailAccount::Timeout));
  }
};

// Reads the account file. Refused when the file is open to the group or to
// others, when it does not decode, or when host or sender is missing.
vyx::Result<MailAccount> LoadMailAccount(const std::string& path);

// Where and how the session goes; tests point it elsewhere.
struct SmtpTarget {
  uint16_t port = 587;
  std::string caFile;  // empty: the system's trusted certificates
};

// The recipients that are not empty, each checked; "Must specify at least
// one From address and one To address" when none is left.
vyx::Result<std::vector<std::string>> CheckRecipients(const std::vector<std::string>& recipients);
// An addr-spec (local@domain) without display name.
vyx::Error ParseAddress(std::string_view address);

// The subject without control characters, as RFC 2047 encoded words when it
// is not plain ASCII.
std::string EncodeSubject(std::string_view subject);
// Quoted-printable with CRLF line ends and lines of at most 76 characters.
std::string QuotedPrintable(std::string_view text);
// The whole message: From, To, Subject, Date, Message-Id, MIME-Version and
// one text/html part in quoted-printable.
std::string BuildMessage(const std::string& from, const std::vector<std::string>& to, std::string_view subject,
                         std::string_view html, std::chrono::system_clock::time_point date);

// The boundary of a multipart mail: it begins with "=_", which neither a
// quoted-printable nor a base64 body can hold.
std::string MakeBoundary();
// The MIME parameter that names a file: name="..." when plain ASCII, else
// name*=UTF-8''<percent-encoded> (RFC 2231).
std::string FileNameParameter(std::string_view parameter, std::string_view fileName);
// The media type by the file name's extension; application/octet-stream for
// any other.
std::string AttachmentType(std::string_view fileName);

// A mail read out in pieces: its header and HTML part, then each attached
// file as a base64 part read from the file as it goes, so a file is never
// held in memory whole.
class MailStream {
 public:
  // The files are opened here; one that cannot be opened (or an empty path)
  // is left out. With no file left the mail is the single HTML part of
  // BuildMessage.
  MailStream(const std::string& from, const std::vector<std::string>& to, std::string_view subject,
             std::string_view html, const std::vector<std::string>& attachments,
             std::chrono::system_clock::time_point date);
  ~MailStream();
  MailStream(const MailStream&) = delete;
  MailStream& operator=(const MailStream&) = delete;

  // Up to `size` bytes of the message; 0 at its end. A file that fails to
  // read ends the mail with Failed() set.
  size_t Read(char* buffer, size_t size);
  bool Failed() const { return failed_; }
  // The base names of the files that are attached, in order.
  const std::vector<std::string>& Attached() const { return attached_; }
  // The most bytes held at once for the files' parts (tests bound it).
  size_t PeakBuffered() const { return peak_; }

 private:
  struct Part {
    std::string head;     // boundary line and part header
    std::FILE* file = nullptr;
  };
  bool Refill();

  std::string text_;      // what is waiting to be read
  size_t offset_ = 0;
  std::vector<Part> parts_;
  size_t next_ = 0;       // the part being read
  bool inFile_ = false;
  std::string tail_;      // the closing boundary
  bool done_ = false;
  bool failed_ = false;
  size_t peak_ = 0;
  std::vector<std::string> attached_;
};

// Submits one mail: EHLO localhost, STARTTLS when offered (required unless
// the server is this machine), AUTH PLAIN with the sender as user, then the
// message. A server that offers no authentication fails the mail.
vyx::Error SendMail(const MailAccount& account, const SmtpTarget& target, std::string_view subject,
                    const std::vector<std::string>& recipients, std::string_view html);
// The same with the files attached in order, under their base names; a file
// that cannot be opened is left out.
vyx::Error SendMail(const MailAccount& account, const SmtpTarget& target, std::string_view subject,
                    const std::vector<std::string>& recipients, std::string_view html,
                    const std::vector<std::string>& attachments);

}  // namespace pylora::monitor
