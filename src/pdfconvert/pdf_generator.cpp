#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "common/util/file.h"
#include "pdfconvert/pdfconvert.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora::pdfconvert {

namespace {

// The converter path shared by all jobs, under a lock of its own.
class stringStore {
 public:
  std::string Get() {
    std::lock_guard lock(mu_);
    return val_;
  }
  void Set(std::string v) {
    std::lock_guard lock(mu_);
    val_ = std::move(v);
  }

 private:
  std::mutex mu_;
  std::string val_;
};

stringStore& binPath() {
  static stringStore store;
  return store;
}

void Append(std::vector<std::string>& out, std::vector<std::string> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Empty when the path names a file with an execute bit, else why not.
std::string ExecutableProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if ((st.st_mode & 0111) == 0) return "permission denied";
  return {};
}

}  // namespace

vyx::Result<size_t> BytesReader::Read(char* buffer, size_t size) {
  size_t n = std::min(size, bytes_.size() - pos_);
  std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

void SetPath(std::string path) { binPath().Set(std::move(path)); }
std::string GetPath() { return binPath().Get(); }

const vyx::Error& ErrContextCanceled() {
  static const vyx::Error& err = vyx::Error::Sentinel("context canceled");
  return err;
}

vyx::Result<std::string> LookPath(const std::string& file) {
  if (file.find('/') != std::string::npos) {
    std::string problem = ExecutableProblem(file);
    if (!problem.empty()) return vyx::Error::New(fmt::format("exec: {:?}: {}", file, problem));
    return file;
  }
  // Relative entries (and the empty one, meaning ".") would run whatever
  // lies in the current folder: they are skipped.
  const char* env = std::getenv("PATH");
  std::string_view dirs = env != nullptr ? env : "";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string path = std::string(dir) + "/" + file;
    if (ExecutableProblem(path).empty()) return path;
  }
  return vyx::Error::New(fmt::format("exec: {:?}: executable file not found in $PATH", file));
}

vyx::Error PDFGenerator::findPath() {
  std::string path = GetPath();
  if (!path.empty()) {
    binPath_ = std::move(path);
    return {};
  }
  vyx::Result<std::string> exe = vyx::platform::ExecutablePath();
  if (!exe.ok()) return exe.error();
  std::string folder = std::filesystem::path(exe.value()).parent_path().string();

  std::vector<std::string> candidates{folder + "/" + kProgramName, kProgramName};
  if (const char* env = std::getenv(kPathEnv); env != nullptr && *env != '\0') {
    candidates.push_back((std::filesystem::path(env) / kProgramName).string());
  }
  for (const std::string& candidate : candidates) {
    vyx::Result<std::string> found = LookPath(candidate);
    if (found.ok() && !found.value().empty()) {
      SetPath(found.value());
      binPath_ = std::move(found.value());
      return {};
    }
  }
  return vyx::Error::New(fmt::format("{} not found", kProgramName));
}

vyx::Result<PDFGenerator> NewPDFGenerator() {
  PDFGenerator job = NewPDFPreparer();
  vyx::Error err = job.findPath();
  return {std::move(job), std::move(err)};
}

std::vector<std::string> PDFGenerator::Args() const {
  std::vector<std::string> args = globalOptions::Args();
  Append(args, outlineOptions::Args());
  if (!Cover.Input.empty()) {
    args.push_back("cover");
    args.push_back(Cover.Input);
    Append(args, Cover.pageOptions::Args());
  }
  if (TOC.Include) {
    args.push_back("toc");
    Append(args, TOC.pageOptions::Args());
    Append(args, TOC.tocOptions::Args());
    Append(args, TOC.headerAndFooterOptions::Args());
  }
  for (const PageProviderPtr& page : pages_) {
    args.push_back("page");
    args.push_back(page->InputFile());
    Append(args, page->Args());
  }
  args.push_back(OutputFile.empty() ? "-" : OutputFile);
  return args;
}

std::string PDFGenerator::ArgString() const { return fmt::format("{}", fmt::join(Args(), " ")); }

// Only the global options are checked: a flag repeated in a page's options
// is the converter's business.
vyx::Error PDFGenerator::checkDuplicateFlags() const {
  std::set<std::string> seen;
  for (const std::string& arg : globalOptions::Args()) {
    if (arg.rfind("--", 0) != 0) continue;
    if (!seen.insert(arg).second) return vyx::Error::New(fmt::format("duplicate argument: {}", arg));
  }
  return {};
}

vyx::Error PDFGenerator::WriteFile(const std::string& filename) const { return WriteFileAtomic(filename, outbuf_); }

}  // namespace pylora::pdfconvert
