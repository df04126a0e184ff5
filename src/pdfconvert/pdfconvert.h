// The HTML-to-PDF converter driver: a conversion job holds typed option sets
// and pages, builds the converter's command line from them, runs the outside
// converter as a child process and collects the PDF it writes.
//
//   SetPath(converterPath);                     // once, by the owner of the setting
//   auto job = NewPDFGenerator();               // the job comes with the lookup's error
//   if (!job.ok()) ...
//   job->MarginTop.Set(16);
//   auto page = NewPage("/tmp/report/page1.html");
//   page->EnableLocalFileAccess.Set(true);
//   job->AddPage(page);
//   if (auto err = job->CreateContext(stopToken)) ...
//   job->WriteFile("/tmp/report/report.pdf");
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pdfconvert/options.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::pdfconvert {

// The converter's program name, looked up where no path is set.
inline constexpr const char* kProgramName = "wkhtmltopdf";
// Names the folder that holds the converter.
inline constexpr const char* kPathEnv = "WKHTMLTOPDF_PATH";

// A byte stream, read once from its start to its end.
class IReader {
 public:
  virtual ~IReader() = default;
  // Up to `size` bytes into `buffer`; 0 at the end of the stream.
  virtual vyx::Result<size_t> Read(char* buffer, size_t size) = 0;
};
using ReaderPtr = std::shared_ptr<IReader>;

// A stream over bytes held in memory.
class BytesReader final : public IReader {
 public:
  explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}
  vyx::Result<size_t> Read(char* buffer, size_t size) override;

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

// One input document of a job.
class PageProvider {
 public:
  virtual ~PageProvider() = default;
  // The page's own arguments, after "page" and its input.
  virtual std::vector<std::string> Args() const = 0;
  // The input argument: a file name or address, "-" for standard input.
  virtual std::string InputFile() const = 0;
  // The stream fed to standard input, or none.
  virtual ReaderPtr Reader() const = 0;
};
using PageProviderPtr = std::shared_ptr<PageProvider>;

// A page given by file name or address.
class Page final : public PageProvider, public PageOptions {
 public:
  explicit Page(std::string input) : Input(std::move(input)) {}
  std::vector<std::string> Args() const override { return PageOptions::Args(); }
  std::string InputFile() const override { return Input; }
  ReaderPtr Reader() const override { return nullptr; }

  std::string Input;
};

// A page given as a byte stream on standard input.
class PageReader final : public PageProvider, public PageOptions {
 public:
  explicit PageReader(ReaderPtr input) : Input(std::move(input)) {}
  std::vector<std::string> Args() const override { return PageOptions::Args(); }
  std::string InputFile() const override { return "-"; }
  ReaderPtr Reader() const override { return Input; }

  ReaderPtr Input;
};

inline std::shared_ptr<Page> NewPage(std::string input) { return std::make_shared<Page>(std::move(input)); }

// The process-wide converter path shared by all jobs (empty at start).
void SetPath(std::string path);
std::string GetPath();

// How much of an output that goes to a buffer a run keeps: the last bytes.
// Standard error is only ever a message; a document larger than this is
// written to a file or an output writer.
inline constexpr size_t kOutputKept = 64 * 1024;

// The error of a run whose stop token fired.
const vyx::Error& ErrContextCanceled();

// One conversion job. Not shared between tasks: the caller builds it and
// runs it, and blocks while the converter runs. Pages and writers are shared
// with the caller; the output buffer is the job's own.
class PDFGenerator : public globalOptions, public outlineOptions {
 public:
  cover Cover;
  toc TOC;
  // Where the converter writes the PDF; empty means standard output.
  std::string OutputFile;

  void AddPage(PageProviderPtr page) { pages_.push_back(std::move(page)); }
  void SetPages(std::vector<PageProviderPtr> pages) { pages_ = std::move(pages); }
  void ResetPages() { pages_.clear(); }
  // Standard output goes to the writer instead of the job's buffer.
  void SetOutput(vyx::WriterPtr writer) { outWriter_ = std::move(writer); }
  // Standard error goes to the writer instead of the run's own buffer.
  void SetStderr(vyx::WriterPtr writer) { stdErr_ = std::move(writer); }
  std::string& Buffer() { return outbuf_; }
  const std::string& Bytes() const { return outbuf_; }

  // Writes Bytes() as the whole content of the file (0644; a crash leaves
  // the old or the new file).
  vyx::Error WriteFile(const std::string& filename) const;

  // The whole command line after the program name.
  std::vector<std::string> Args() const;
  // Args joined with single blanks, unquoted.
  std::string ArgString() const;

  // Runs the converter over every page added so far; Create never stops it.
  // Without an output writer, a run whose standard output passed
  // kOutputKept fails (the buffer holds its last kOutputKept bytes). The
  // converter is killed and reaped on every way out, an exception from a
  // reader or writer included.
  vyx::Error Create();
  // When the stop token fires, the converter is killed and the run fails with
  // ErrContextCanceled().
  vyx::Error CreateContext(std::stop_token stop);

  // Options and pages as JSON; a stream page is read to its end.
  vyx::Result<std::string> ToJSON() const;

  // The converter this job runs.
  const std::string& BinPath() const { return binPath_; }

 private:
  friend vyx::Result<PDFGenerator> NewPDFGenerator();

  vyx::Error checkDuplicateFlags() const;
  vyx::Error findPath();

  std::string binPath_;
  std::string outbuf_;
  vyx::WriterPtr outWriter_;
  vyx::WriterPtr stdErr_;
  std::vector<PageProviderPtr> pages_;
};

// A job with every option new, no pages and no converter path.
inline PDFGenerator NewPDFPreparer() { return {}; }

// A new job with the converter looked up: the set path, else the program's
// folder, the search path and WKHTMLTOPDF_PATH. The job comes back together
// with the lookup's error ("wkhtmltopdf not found").
vyx::Result<PDFGenerator> NewPDFGenerator();

// The executable a path or bare program name stands for; a bare name is
// searched along PATH (absolute entries only).
vyx::Result<std::string> LookPath(const std::string& file);

}  // namespace pylora::pdfconvert
