#include "plugin/protocolhandler/http/proxy/v1_0/device/download.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace pylora::proxy::v1_0 {

namespace {

struct Sink {
  int fd = -1;
  int writeErrno = 0;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(sink->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      sink->writeErrno = errno;
      return 0;  // ends the transfer
    }
    done += static_cast<size_t>(w);
  }
  return n;
}

}  // namespace

DeviceDownload DeviceDownload::Fetch(const std::string& url, std::chrono::milliseconds timeout) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  DeviceDownload out;
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "pylora-download-XXXXXX").string();
  if (ec) pattern = "/tmp/pylora-download-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Sink sink;
  sink.fd = ::mkstemp(name.data());
  if (sink.fd < 0) {
    out.failure_ = vyx::Error::New(fmt::format("temporary file: {}", std::strerror(errno)));
    return out;
  }
  out.path_ = name.data();

  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    ::close(sink.fd);
    out.failure_ = vyx::Error::New("curl_easy_init failed");
    return out;
  }
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // Devices are on the local network: never through a proxy of the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  ::close(sink.fd);

  out.status_ = static_cast<int>(status);
  if (rc != CURLE_OK) {
    std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    if (sink.writeErrno != 0) text = fmt::format("temporary file: {}", std::strerror(sink.writeErrno));
    out.failure_ = vyx::Error::New(text);
  }
  return out;
}

DeviceDownload::DeviceDownload(DeviceDownload&& other) noexcept
    : status_(other.status_), failure_(std::move(other.failure_)), path_(std::move(other.path_)) {
  other.path_.clear();
}

DeviceDownload& DeviceDownload::operator=(DeviceDownload&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    status_ = other.status_;
    failure_ = std::move(other.failure_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

DeviceDownload::~DeviceDownload() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace pylora::proxy::v1_0
