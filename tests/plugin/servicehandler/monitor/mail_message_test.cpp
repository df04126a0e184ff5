// The pieces of a mail: addresses, subject words, quoted-printable
// bodies, attached files, the mail account file and the order of rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "plugin/servicehandler/monitor/email_alarm_service.h"
#include "plugin/servicehandler/monitor/smtp_mail.h"
#include "support/temp_dir.h"

namespace pylora::monitor {
namespace {

using ::testing::HasSubstr;

TEST(MailAddressTest, RecipientsAreCheckedAndEmptyOnesSkipped) {
  EXPECT_EQ(CheckRecipients({"", "ops@example.com", ""}).value(), std::vector<std::string>{"ops@example.com"});
  for (const std::vector<std::string>& none : {std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
    EXPECT_EQ(CheckRecipients(none).error().Text(), "Must specify at least one From address and one To address");
  }
  for (const char* bad : {"nobody", "a@", "@b.c", "a b@c.d", "a@b..c", ".a@b.c", "a@b.c\r\nBcc: x@y.z", "<a@b.c>"}) {
    EXPECT_TRUE(ParseAddress(bad)) << bad;
    EXPECT_TRUE(CheckRecipients({"ok@b.c", bad}).error()) << bad;
  }
  for (const char* good : {"a@b.c", "first.last+tag@sub.example.com", "x@localhost", "用户@例子.中国"}) {
    EXPECT_FALSE(ParseAddress(good)) << good;
  }
}

TEST(MailMessageTest, SubjectsAreOneLineAndEncodedWhenNotAscii) {
  EXPECT_EQ(EncodeSubject("Hall 3 Alarm Notification"), "Hall 3 Alarm Notification");
  EXPECT_EQ(EncodeSubject("Hall\r\nBcc: x@y.z Alarm Notification"), "HallBcc: x@y.z Alarm Notification");
  EXPECT_EQ(EncodeSubject("Hall 告警通知"), "=?UTF-8?b?SGFsbCDlkYrorabpgJrnn6U=?=");
  // Long texts fold into several words, none splitting a character.
  std::string long_subject;
  for (int i = 0; i < 30; ++i) long_subject += "告警";
  std::string encoded = EncodeSubject(long_subject);
  EXPECT_THAT(encoded, HasSubstr("?=\r\n =?UTF-8?b?"));
  size_t start = 0;
  for (size_t end; (end = encoded.find("\r\n ", start)) != std::string::npos; start = end + 3) {
    EXPECT_LE(end - start, 75u);
  }
}

// The bytes a folded subject carries, word by word; each word's length too.
std::string DecodeWords(const std::string& encoded, std::vector<size_t>* lengths) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = encoded.find("\r\n ", start);
    std::string word = encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    lengths->push_back(word.size());
    EXPECT_TRUE(word.starts_with("=?UTF-8?b?") && word.ends_with("?=")) << word;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(json::detail::Base64Decode(word.substr(10, word.size() - 12), &bytes), "") << word;
    out.append(bytes.begin(), bytes.end());
    if (end == std::string::npos) return out;
    start = end + 3;
  }
}

TEST(MailMessageTest, SubjectWordsEndOnEveryCutOfInvalidUtf8) {
  // Runs of continuation bytes (no character at all) and stray lead bytes
  // put at every place against the 45-byte cut of a word.
  const std::string runs[] = {std::string(1, '\x80'), std::string(3, '\xbf'), std::string(4, '\x80'),
                              std::string(50, '\x80'), std::string(120, '\xa5'), "\xe5\xe5\xe5",
                              "\xf0\x9f\x98\x80\x80"};
  for (const std::string& run : runs) {
    for (size_t lead = 0; lead <= 92; ++lead) {
      const std::string subject = std::string(lead, 'a') + run + "z\xe5\x91\x8a";
      SCOPED_TRACE(::testing::Message() << "lead " << lead << ", run of " << run.size());
      std::vector<size_t> lengths;
      EXPECT_EQ(DecodeWords(EncodeSubject(subject), &lengths), subject);
      for (size_t n : lengths) EXPECT_LE(n, 75u);
    }
  }
  // Valid characters are still never split, wherever the cut falls.
  for (size_t lead = 0; lead <= 46; ++lead) {
    std::string subject = std::string(lead, 'a');
    for (int i = 0; i < 20; ++i) subject += "\xf0\x9f\x98\x80\xe5\x91\x8a";
    std::vector<size_t> lengths;
    const std::string encoded = EncodeSubject(subject);
    size_t start = 0;
    for (;;) {
      size_t end = encoded.find("\r\n ", start);
      std::vector<uint8_t> bytes;
      std::string word = encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
      ASSERT_EQ(json::detail::Base64Decode(word.substr(10, word.size() - 12), &bytes), "");
      ASSERT_FALSE(bytes.empty());
      EXPECT_NE(bytes.front() & 0xC0, 0x80) << "lead " << lead << ": a word begins inside a character";
      if (end == std::string::npos) break;
      start = end + 3;
    }
    EXPECT_EQ(DecodeWords(encoded, &lengths), subject);
  }
}

TEST(MailMessageTest, QuotedPrintableKeepsLinesShortAndBytesSafe) {
  EXPECT_EQ(QuotedPrintable("a=b"), "a=3Db");
  EXPECT_EQ(QuotedPrintable("tail \nnext"), "tail=20\r\nnext");
  EXPECT_EQ(QuotedPrintable("中"), "=E4=B8=AD");
  std::string longLine(200, 'x');
  std::string qp = QuotedPrintable(longLine);
  size_t start = 0;
  for (size_t end; (end = qp.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LE(end - start, 76u);
  }
  std::string back;
  for (size_t i = 0; i < qp.size(); ++i) {
    if (qp.compare(i, 3, "=\r\n") == 0) {
      i += 2;
      continue;
    }
    back += qp[i];
  }
  EXPECT_EQ(back, longLine);
}

TEST(MailMessageTest, MessageHasItsHeadersAndOneHtmlPart) {
  std::string m = BuildMessage("alarm@example.com", {"a@b.c", "d@e.f"}, "Hall 3 Alarm Notification", "<p>x</p>",
                               std::chrono::system_clock::now());
  EXPECT_THAT(m, HasSubstr("From: alarm@example.com\r\n"));
  EXPECT_THAT(m, HasSubstr("To: a@b.c, d@e.f\r\n"));
  EXPECT_THAT(m, HasSubstr("Subject: Hall 3 Alarm Notification\r\n"));
  EXPECT_THAT(m, ::testing::ContainsRegex("Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} [-+][0-9]{4}\r\n"));
  EXPECT_THAT(m, ::testing::ContainsRegex("Message-Id: <[0-9a-f]+\\.[0-9]+@example\\.com>\r\n"));
  EXPECT_THAT(m, HasSubstr("MIME-Version: 1.0\r\nContent-Type: text/html; charset=UTF-8\r\n"
                           "Content-Transfer-Encoding: quoted-printable\r\n\r\n<p>x</p>\r\n"));
}

std::string Unbase64(std::string_view text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == '\r' || c == '\n') continue;
    acc = (acc << 6) | static_cast<uint32_t>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// The whole stream, read in pieces of `step` bytes.
std::string ReadAll(MailStream& m, size_t step) {
  std::string out;
  std::string buffer(step, '\0');
  for (size_t n; (n = m.Read(buffer.data(), step)) > 0;) out.append(buffer, 0, n);
  return out;
}

// The base64 body of the attachment named `name`.
std::string AttachedBody(const std::string& message, const std::string& name) {
  size_t at = message.find("filename=\"" + name + "\"");
  if (at == std::string::npos) return "<missing>";
  size_t start = message.find("\r\n\r\n", at) + 4;
  size_t end = message.find("\r\n--=_", start - 2);
  return message.substr(start, end + 2 - start);
}

TEST(MailStreamTest, FilesOfEverySizeAreBase64LinesOfTheirBytes) {
  testsupport::TempDir dir;
  for (size_t size : {0, 1, 2, 3, 56, 57, 58, 3647, 3648, 3649, 100000}) {
    SCOPED_TRACE(size);
    const std::string content = Pattern(size);
    testsupport::WriteText(dir.Path() / "f.bin", content);
    for (size_t step : {1, 77, 4096}) {
      MailStream m("a@b.c", {"d@e.f"}, "s", "<p>x</p>", {(dir.Path() / "f.bin").string()},
                   std::chrono::system_clock::now());
      std::string message = ReadAll(m, step);
      ASSERT_FALSE(m.Failed());
      std::string body = AttachedBody(message, "f.bin");
      EXPECT_EQ(Unbase64(body), content);
      size_t lineStart = 0;
      for (size_t end; (end = body.find("\r\n", lineStart)) != std::string::npos; lineStart = end + 2) {
        ASSERT_LE(end - lineStart, 76u);
      }
      EXPECT_EQ(lineStart, body.size()) << "the part ends with a line end";
      EXPECT_THAT(message, ::testing::EndsWith("--\r\n"));
    }
  }
}

TEST(MailStreamTest, AttachmentsFollowTheHtmlPartInOrderAndUnreadableOnesAreLeftOut) {
  testsupport::TempDir dir;
  testsupport::WriteText(dir.Path() / "report.pdf", "%PDF-1.4 report");
  testsupport::WriteText(dir.Path() / "diff.csv", "a,b\n");
  std::filesystem::create_directories(dir.Path() / "folder.pdf");
  MailStream m("a@b.c", {"d@e.f"}, "s", "<p>x</p>",
               {"", (dir.Path() / "report.pdf").string(), (dir.Path() / "gone.pdf").string(),
                (dir.Path() / "folder.pdf").string(), (dir.Path() / "diff.csv").string()},
               std::chrono::system_clock::now());
  EXPECT_EQ(m.Attached(), (std::vector<std::string>{"report.pdf", "diff.csv"}));
  std::string message = ReadAll(m, 512);
  EXPECT_THAT(message, ::testing::ContainsRegex("Content-Type: multipart/mixed; boundary=\"=_[0-9a-f]{24}\"\r\n"));
  size_t html = message.find("Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable");
  size_t pdf = message.find("Content-Type: application/pdf; name=\"report.pdf\"\r\n"
                            "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n");
  size_t csv = message.find("Content-Type: text/csv; name=\"diff.csv\"");
  ASSERT_NE(html, std::string::npos);
  ASSERT_NE(pdf, std::string::npos);
  ASSERT_NE(csv, std::string::npos);
  EXPECT_LT(html, pdf);
  EXPECT_LT(pdf, csv);
  EXPECT_EQ(message.find("text/plain"), std::string::npos);
  EXPECT_EQ(Unbase64(AttachedBody(message, "diff.csv")), "a,b\n");
}

TEST(MailStreamTest, WithoutAFileLeftTheMailIsTheSingleHtmlPart) {
  MailStream m("a@b.c", {"d@e.f"}, "s", "<p>x</p>", {"", "/nonexistent/report.pdf"}, std::chrono::system_clock::now());
  EXPECT_TRUE(m.Attached().empty());
  std::string message = ReadAll(m, 100);
  EXPECT_THAT(message, HasSubstr("MIME-Version: 1.0\r\nContent-Type: text/html; charset=UTF-8\r\n"
                                 "Content-Transfer-Encoding: quoted-printable\r\n\r\n<p>x</p>\r\n"));
  EXPECT_EQ(message.find("multipart"), std::string::npos);
}

TEST(MailStreamTest, ALargeFileIsReadInChunksNotHeldWhole) {
  testsupport::TempDir dir;
  testsupport::WriteText(dir.Path() / "big.pdf", Pattern(4 << 20));
  MailStream m("a@b.c", {"d@e.f"}, "s", "<p>x</p>", {(dir.Path() / "big.pdf").string()},
               std::chrono::system_clock::now());
  std::string buffer(16384, '\0');
  size_t total = 0;
  for (size_t n; (n = m.Read(buffer.data(), buffer.size())) > 0;) total += n;
  EXPECT_GT(total, size_t{4 << 20} * 4 / 3);
  EXPECT_LE(m.PeakBuffered(), 8192u);
}

TEST(MailStreamTest, FileNamesOutsidePlainAsciiAreEncodedParameters) {
  struct Case {
    const char* name;
    const char* parameter;
  } cases[] = {
      {"report.pdf", "filename=\"report.pdf\""},
      {"Hall 3Diagnosis Report_20240305140709.pdf", "filename=\"Hall 3Diagnosis Report_20240305140709.pdf\""},
      {"Hall 3诊断报告_1.pdf", "filename*=UTF-8''Hall%203%E8%AF%8A%E6%96%AD%E6%8A%A5%E5%91%8A_1.pdf"},
      {"a\"b.csv", "filename*=UTF-8''a%22b.csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileNameParameter("filename", c.name), c.parameter) << c.name;
  EXPECT_EQ(AttachmentType("x.PDF"), "application/pdf");
  EXPECT_EQ(AttachmentType("x.csv"), "text/csv");
  EXPECT_EQ(AttachmentType("x"), "application/octet-stream");
}

TEST(MailAccountTest, TheShippedExampleHasEveryKeyAndANameNeverRead) {
  const std::string example = PYLORA_SOURCE_DIR "/config/common/mailAccount.example.json";
  EXPECT_NE(std::filesystem::path(example).filename(), kMailAccountFileName);
  testsupport::TempDir dir;
  std::string copy = dir / "mailAccount.json";
  testsupport::WriteText(copy, testsupport::ReadText(example));
  ::chmod(copy.c_str(), 0600);
  // Copied into place unchanged it reads as an account of the example's values.
  auto account = LoadMailAccount(copy);
  ASSERT_TRUE(account.ok()) << account.error().Text();
  EXPECT_EQ(account.value().Host, "smtp.example.com");
  EXPECT_EQ(account.value().Sender, "alarms@example.com");
  const std::string text = testsupport::ReadText(example);
  for (const char* key : {"\"host\"", "\"sender\"", "\"password\"", "\"connectTimeout\"", "\"timeout\""}) {
    EXPECT_THAT(text, HasSubstr(key));
  }
  EXPECT_THAT(text, HasSubstr("UserConfig"));
  EXPECT_THAT(text, HasSubstr("chmod 600"));
}

TEST(MailAccountTest, TheAccountFileMustBeTheOwnersAlone) {
  testsupport::TempDir dir;
  std::string path = dir / "mailAccount.json";
  testsupport::WriteText(path, R"({"host":"smtp.example.com","sender":"alarm@example.com","password":"secret"})");
  ::chmod(path.c_str(), 0644);
  auto loose = LoadMailAccount(path);
  ASSERT_FALSE(loose.ok());
  EXPECT_THAT(loose.error().Text(), HasSubstr("it must be 0600"));
  EXPECT_THAT(loose.error().Text(), ::testing::Not(HasSubstr("secret")));

  ::chmod(path.c_str(), 0600);
  auto account = LoadMailAccount(path);
  ASSERT_TRUE(account.ok()) << account.error().Text();
  EXPECT_EQ(account.value().Host, "smtp.example.com");
  EXPECT_EQ(account.value().ConnectTimeout, 30);
  EXPECT_EQ(account.value().Timeout, 120);

  for (const char* text : {R"({"host":"h"})", R"({"sender":"a@b.c"})", R"({"host":"h","sender":"bad"})", "{"}) {
    testsupport::WriteText(path, text);
    EXPECT_FALSE(LoadMailAccount(path).ok()) << text;
  }
  EXPECT_FALSE(LoadMailAccount(dir / "missing.json").ok());

  // A password of the wrong kind is not quoted back.
  testsupport::WriteText(path, R"({"host":"h","sender":"a@b.c","password":987654321})");
  auto wrong = LoadMailAccount(path);
  ASSERT_FALSE(wrong.ok());
  EXPECT_THAT(wrong.error().Text(), ::testing::Not(HasSubstr("987654321")));
}

TEST(MailRowsOrderTest, FaultsFirstThenNewestFirstWithUnreadableDatesLast) {
  auto row = [](const char* date, uint8_t status) {
    screen::Alarm a;
    a.Date = date;
    a.AlarmStatus = status;
    return a;
  };
  std::vector<screen::Alarm> rows{row("2024-03-05 14:07:09", 0), row("2024-03-05 14:07:10", 1),
                                  row("garbage", 2),             row("2024-03-06 00:00:00", 2),
                                  row("2024-03-05 14:07:09", 2), row("2024-01-01 00:00:00", 1)};
  EmailAlarmService::sortAlarms(rows);
  std::vector<std::string> order;
  for (const auto& a : rows) order.push_back(std::to_string(a.AlarmStatus) + " " + a.Date);
  EXPECT_THAT(order, ::testing::ElementsAre("2 2024-03-06 00:00:00", "2 2024-03-05 14:07:09", "2 garbage",
                                            "1 2024-03-05 14:07:10", "1 2024-01-01 00:00:00",
                                            "0 2024-03-05 14:07:09"));
}

}  // namespace
}  // namespace pylora::monitor
