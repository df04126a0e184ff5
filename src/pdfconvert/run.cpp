// Runs the converter: one child process with an argument vector (never a
// shell), standard input fed from the first stream page, both outputs
// collected, all three pipes served at once on the caller's thread.
#include <sys/wait.h>

#include <cctype>

#include <fmt/format.h>

#include "pdfconvert/pdfconvert.h"
#include "vyxcbb/vyxcore/run_child.h"

namespace pylora::pdfconvert {

namespace {

// Where one output of the child goes: the caller's writer or a buffer that
// keeps the last kOutputKept bytes. A writer that fails gets nothing more;
// the child's output is still drained.
class Sink {
 public:
  explicit Sink(vyx::IWriter* writer, std::string* buffer) : writer_(writer), buffer_(buffer) {}
  void Put(std::string_view bytes) {
    if (writer_ == nullptr) {
      Keep(bytes);
      return;
    }
    if (error_) return;
    vyx::Result<size_t> n = writer_->Write(bytes);
    if (!n.ok()) {
      error_ = n.error();
    } else if (n.value() != bytes.size()) {
      error_ = vyx::Error::New("short write");
    }
  }
  const vyx::Error& error() const { return error_; }
  // Bytes were dropped from the front of the buffer.
  bool overflowed() const { return overflowed_; }

 private:
  void Keep(std::string_view bytes) {
    if (bytes.size() >= kOutputKept) {
      overflowed_ = overflowed_ || bytes.size() > kOutputKept || !buffer_->empty();
      buffer_->assign(bytes.substr(bytes.size() - kOutputKept));
      return;
    }
    size_t total = buffer_->size() + bytes.size();
    if (total > kOutputKept) {
      buffer_->erase(0, total - kOutputKept);
      overflowed_ = true;
    }
    buffer_->append(bytes);
  }

  vyx::IWriter* writer_;
  std::string* buffer_;
  vyx::Error error_;
  bool overflowed_ = false;
};

struct ChildRun {
  vyx::Error failure;  // not started, or ended with another status than 0
  vyx::Error ioError;  // the page stream could not be read
};

ChildRun RunChild(const std::string& path, const std::vector<std::string>& args, IReader* input, Sink& out, Sink& err,
                  std::stop_token stop) {
  ChildRun run;
  vyx::platform::ChildOptions options;
  if (input != nullptr) {
    options.input = [input](char* buffer, size_t size) { return input->Read(buffer, size); };
  }
  options.onOutput = [&out](std::string_view bytes) { out.Put(bytes); };
  options.onErrors = [&err](std::string_view bytes) { err.Put(bytes); };
  options.stop = std::move(stop);
  vyx::Result<vyx::platform::ChildOutcome> outcome = vyx::platform::RunChild(path, args, options);
  if (!outcome.ok()) {
    run.failure = outcome.error();
    return run;
  }
  run.ioError = outcome.value().inputError;
  const int status = outcome.value().status;
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) run.failure = vyx::Error::New(vyx::platform::ExitText(status));
  return run;
}

bool Blank(std::string_view text) {
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

vyx::Error PDFGenerator::Create() { return CreateContext(std::stop_token()); }

vyx::Error PDFGenerator::CreateContext(std::stop_token stop) {
  if (vyx::Error err = checkDuplicateFlags()) return err;
  std::vector<std::string> args = Args();
  if (stop.stop_requested()) return ErrContextCanceled();

  std::string errBuf;
  Sink errSink(stdErr_.get(), &errBuf);
  if (!outWriter_) outbuf_.clear();
  Sink outSink(outWriter_.get(), &outbuf_);
  ReaderPtr input;
  for (const PageProviderPtr& page : pages_) {
    if ((input = page->Reader())) break;
  }

  ChildRun run = RunChild(binPath_, args, input.get(), outSink, errSink, stop);
  if (run.failure) {
    if (stop.stop_requested()) return ErrContextCanceled();
    if (!stdErr_ && !Blank(errBuf)) return vyx::Error::New(fmt::format("{}\n{}", errBuf, run.failure.Text()));
    return run.failure;
  }
  if (run.ioError) return run.ioError;
  if (outSink.overflowed()) {
    return vyx::Error::New(
        fmt::format("the converter wrote more than {} bytes to standard output; only the last were kept", kOutputKept));
  }
  if (outSink.error()) return outSink.error();
  if (errSink.error()) return errSink.error();
  return {};
}

}  // namespace pylora::pdfconvert
