#include "support/smtp_sink.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/wait.h"

namespace testsupport {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The sink: one message per pair of files N.json (decoded) and N.eml (raw),
// each written under a temporary name first.
constexpr const char* kScript = R"PY(
import asyncio, email, email.policy, hashlib, json, os, socket, ssl, sys
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

folder, auth, cert, key, refuse = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == '1'
count = 0

class Handler:
    async def handle_DATA(self, server, session, envelope):
        global count
        if refuse:
            return '554 5.7.1 Message refused'
        count += 1
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        part = msg.get_body(preferencelist=('html', 'plain')) if msg.is_multipart() else msg
        body = (part.get_payload(decode=True) if part is not None else None) or b''
        attachments = []
        for a in (msg.iter_attachments() if msg.is_multipart() else []):
            data = a.get_payload(decode=True) or b''
            attachments.append({'name': a.get_filename() or '', 'contentType': a.get_content_type(),
                                'disposition': a.get_content_disposition() or '',
                                'sha256': hashlib.sha256(data).hexdigest(), 'size': len(data)})
        login = getattr(session, 'user', '')
        record = {
            'from': envelope.mail_from, 'to': list(envelope.rcpt_tos), 'login': login,
            'mechanism': getattr(session, 'mechanism', '') or '', 'tls': session.ssl is not None,
            'subject': str(msg.get('Subject', '')),
            'headers': {k: str(v) for k, v in email.message_from_bytes(envelope.content).items()},
            'contentType': msg.get_content_type() + '; charset=' + str(msg.get_content_charset()),
            'transferEncoding': str(part.get('Content-Transfer-Encoding', '')) if part is not None else '',
            'partTypes': [p.get_content_type() for p in msg.walk() if not p.is_multipart()],
            'attachments': attachments,
            'html': body.decode('utf-8', 'replace').replace('\r\n', '\n'),
            'raw': envelope.content.decode('utf-8', 'replace'),
        }
        for ext, data in (('eml', envelope.content), ('json', json.dumps(record).encode())):
            tmp = os.path.join(folder, '%05d.%s.tmp' % (count, ext))
            with open(tmp, 'wb') as f:
                f.write(data)
            os.rename(tmp, os.path.join(folder, '%05d.%s' % (count, ext)))
        return '250 OK'

def authenticator(server, session, envelope, mechanism, data):
    session.mechanism = mechanism
    user, password = auth.split(':', 1)
    ok = isinstance(data, LoginPassword) and data.login.decode() == user and data.password.decode() == password
    if ok:
        session.user = user
    return AuthResult(success=ok)

tls = None
if cert:
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cert, key)

def factory():
    # Without an account the sink offers no AUTH: it would offer it only
    # after STARTTLS, which it lacks then.
    return SMTP(Handler(), hostname='localhost', tls_context=tls,
                authenticator=authenticator if auth else None, auth_required=bool(auth),
                auth_require_tls=not auth)

loop = asyncio.new_event_loop()
sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.bind(('127.0.0.1', 0))
sock.listen(16)
loop.run_until_complete(loop.create_server(factory, sock=sock))
with open(os.path.join(folder, 'port.tmp'), 'w') as f:
    f.write(str(sock.getsockname()[1]))
os.rename(os.path.join(folder, 'port.tmp'), os.path.join(folder, 'port'))
loop.run_forever()
)PY";

std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

SmtpSink::SmtpSink(Options options) {
  ChildProcess::Options o;
  o.args = {"-c", kScript, dir_.Path().string(), options.auth, options.certFile, options.keyFile,
            options.refuse ? "1" : "0"};
  o.stderrPath = (dir_.Path() / "stderr.txt").string();
  process_ = std::make_unique<ChildProcess>(kPython, o);
  const auto portFile = dir_.Path() / "port";
  if (!WaitFor([&] { return std::filesystem::exists(portFile); }, std::chrono::seconds(20))) return;
  port_ = static_cast<uint16_t>(std::stoi(Read(portFile)));
}

std::vector<SinkMessage> SmtpSink::Messages() const {
  std::vector<SinkMessage> out;
  for (int i = 1;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.json", i);
    auto path = dir_.Path() / name;
    if (!std::filesystem::exists(path)) break;
    nlohmann::json j = nlohmann::json::parse(Read(path), nullptr, false);
    if (j.is_discarded()) break;
    SinkMessage m;
    m.from = j.value("from", "");
    m.to = j.value("to", std::vector<std::string>{});
    m.login = j.value("login", "");
    m.mechanism = j.value("mechanism", "");
    m.tls = j.value("tls", false);
    m.subject = j.value("subject", "");
    m.headers = j.value("headers", std::map<std::string, std::string>{});
    m.contentType = j.value("contentType", "");
    m.transferEncoding = j.value("transferEncoding", "");
    m.html = j.value("html", "");
    m.raw = j.value("raw", "");
    m.partTypes = j.value("partTypes", std::vector<std::string>{});
    for (const nlohmann::json& a : j.value("attachments", nlohmann::json::array())) {
      m.attachments.push_back({a.value("name", ""), a.value("contentType", ""), a.value("disposition", ""),
                               a.value("sha256", ""), a.value("size", size_t{0})});
    }
    out.push_back(std::move(m));
  }
  return out;
}

bool SmtpSink::WaitForMessages(size_t n, std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return Messages().size() >= n; }, timeout);
}

bool MakeTestCertificate(const std::filesystem::path& folder, std::string* certFile, std::string* keyFile) {
  *certFile = (folder / "cert.pem").string();
  *keyFile = (folder / "key.pem").string();
  ChildProcess::Options o;
  o.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", *keyFile, "-out", *certFile, "-days", "2",
            "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"};
  ChildProcess p("/usr/bin/openssl", o);
  std::optional<int> rc = p.Wait(std::chrono::seconds(60));
  return rc && *rc == 0 && std::filesystem::exists(*certFile);
}

}  // namespace testsupport
