// Mail submission: the sender account, the Internet message (one HTML part)
// and the SMTP session on the submission port. The header holds no curl.
#pragma once

#include <chrono>
#include <cstdint>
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

// Submits one mail: EHLO localhost, STARTTLS when offered (required unless
// the server is this machine), AUTH PLAIN with the sender as user, then the
// message. A server that offers no authentication fails the mail.
vyx::Error SendMail(const MailAccount& account, const SmtpTarget& target, std::string_view subject,
                    const std::vector<std::string>& recipients, std::string_view html);

}  // namespace pylora::monitor
