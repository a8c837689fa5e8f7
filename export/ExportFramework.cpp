/*
 * Drives an export from settings to finished output. TBaseExport::PerformExport sends the lists
 * and then the pictures through virtual hooks that subclasses fill in, while reporting progress
 * and watching for cancellation. TFileExport collects the output in memory when it has no path,
 * else in a temporary file beside the target, which Open creates and Sink hands out. Several
 * PerformExport calls can feed the same output. Dispose puts the file in the target's place only
 * if a report succeeded and none failed.
 */
#include "export/ExportFramework.h"

#include "services/Progress.h"
#include "settings/DiskSpaceOptions.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

TExportMediaSnapshot TExportMediaSnapshot::Of(const TMediaSettings& pSettings) {
  TExportMediaSnapshot snapshot;
  snapshot.HeaderSettings = pSettings.GetHeaderSettings();
  snapshot.ListSeparator = pSettings.GetListSeparator();
  snapshot.AppendtoFiles = pSettings.GetAppendtoFiles();
  snapshot.ExpandableReport = pSettings.GetExpandableReport();
  snapshot.UseBoldTextAndColors = pSettings.GetUseBoldTextAndColors();
  // These two formats come from TSettingsProcessValues, not from pSettings, so passing other media
  // settings does not change them.
  snapshot.SizeFormat = TSettingsProcessValues::GetExportSizeFormat();
  snapshot.DateFormat = TSettingsProcessValues::GetItemDateFormat();
  snapshot.PrintMargins = pSettings.GetPrintMargins();
  return snapshot;
}

std::string ExportTitleLine(std::string_view pExportTitle, std::string_view pProductName,
                            std::string_view pDateText) {
  if (!pExportTitle.empty())
    return std::string(pExportTitle);
  return fmt::format("{} Report, {}", pProductName, pDateText);
}

// --- TBaseExport ---------------------------------------------------------------------------

bool TBaseExport::IsCanceled() const {
  // Without a progress control an export cannot be cancelled.
  return fSettings.Progress && fSettings.Progress->IsCancellationRequested();
}

std::string TBaseExport::HeaderRowText(const std::vector<TExportColumn>& pColumns,
                                       std::string_view pSeparator) {
  std::string text;
  for (size_t i = 0; i < pColumns.size(); ++i) {
    if (i > 0)
      text += pSeparator;
    text += pColumns[i].Caption;
  }
  return text;
}

void TBaseExport::PerformExport(const TListExportSettings& pSettings) {
  fSettings = pSettings;
  BeforeReport();
  // BeforeReport runs for every report, Initialize once per exporter. The flag is set after the
  // call, so an Initialize that throws is tried again by the next report.
  if (!fInitialized) {
    Initialize();
    fInitialized = true;
  }
  IVellProgressControl* progress = fSettings.Progress.get();
  if (progress) {
    int64_t rows = 0;
    for (const auto& list : fSettings.Lists)
      rows += list ? list->RowCount() : 0;
    // A picture counts as 100 rows, told in two steps of 50. Lists of 300 and 50 rows with one
    // picture give a maximum of 450.
    rows += 100 * static_cast<int64_t>(fSettings.Pictures.size());
    progress->SetMax(rows);
    progress->SetPosition(0);
  }
  if (Media().WantsSummary())
    WriteSummaryHeader();
  TExportRow row;
  row.WantsValues = ReadsValues();
  row.WantsPath = ReadsPaths();
  // Shared by both loops, so that a break comes between two sections but not before the first.
  // Null entries leave it unchanged.
  bool first = true;
  for (const auto& list : fSettings.Lists) {
    if (!list)
      continue;
    if (!first)
      WriteSectionBreak();
    first = false;
    BeginList(*list);
    // Progress is told every 1024 rows: a step per row would cost more
    // than writing the row.
    int64_t pending = 0;
    // Cancellation is checked before Next, so no further row is fetched once it is requested. A
    // list of 2500 rows steps by 1024, 1024 and, after the loop, 452.
    while (!IsCanceled() && list->Next(row)) {
      ProcessNode(row, *list);
      if (++pending == 1024 && progress) {
        progress->StepIt(pending);
        pending = 0;
      }
    }
    if (progress && pending > 0)
      progress->StepIt(pending);
    // Also runs for a cancelled list; the exception follows only after both loops.
    EndList(*list);
    if (IsCanceled())
      break;
  }
  for (const auto& picture : fSettings.Pictures) {
    if (!picture || IsCanceled())
      continue;
    if (!first)
      WriteSectionBreak();
    first = false;
    if (progress)
      progress->StepIt(50);
    ExportPresenter(*picture);
    if (progress)
      progress->StepIt(50);
  }
  // Throwing, rather than returning, is what makes TFileExport mark the report as failed and keep
  // the target unchanged.
  if (IsCanceled())
    throw EAbort("The export was cancelled.");
}

// The fallback for exporters that do not override it: a picture section ends the report with an
// error instead of being left out silently.
void TBaseExport::ExportPresenter(IImageFileExportable& pPicture) {
  throw EInvalidOperation(
      fmt::format("{} could not be exported as no compatible format was found.", pPicture.Title()));
}

// --- TFileExport ---------------------------------------------------------------------------

namespace {

// The error number is passed by value, so later calls that change errno cannot alter the message.
[[noreturn]] void ThrowFileError(std::string_view pWhat, const std::string& pPath, int pErrno) {
  throw EStreamError(fmt::format("{} \"{}\": {}", pWhat, pPath, std::strerror(pErrno)));
}

std::string NameOf(const std::string& pPath) {
  const size_t slash = pPath.rfind('/');
  return slash == std::string::npos ? pPath : pPath.substr(slash + 1);
}

} // namespace

// "/tmp/a.csv" gives "/tmp", "/a.csv" gives "/" and a bare "a.csv" gives ".".
std::string FolderOfPath(const std::string& pPath) {
  const size_t slash = pPath.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : pPath.substr(0, slash);
}

// The file lies in the target's folder because rename cannot move a file across file systems. For
// "/tmp/a.csv", process 42 and counter 0 the name is "/tmp/.a.csv.42-0.part". The caller owns the
// descriptor and the file; pPath is set only on success.
int CreateFileBeside(const std::string& pTarget, std::string& pPath) {
  // Created with 0666 so that the user's umask applies, as to any new
  // file; a name taken already is tried again with the next number.
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = fmt::format("{}/.{}.{}-{}.part", FolderOfPath(pTarget), NameOf(pTarget),
                                   ::getpid(), counter.fetch_add(1));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      pPath = std::move(path);
      return fd;
    }
    // Another name would not help against other errors, such as a missing folder.
    if (errno != EEXIST)
      break;
  }
  ThrowFileError("Cannot create a file beside", pTarget, errno);
}

/// A temporary file beside the target, written through a 64 KiB buffer.
class TFileExport::TFileSink : public TExportSink {
public:
  explicit TFileSink(const std::string& pTarget) : fTarget(pTarget) {
    fFd = CreateFileBeside(pTarget, fTempPath);
    fBuffer.reserve(kBufferSize);
  }
  ~TFileSink() override {
    if (fFd >= 0)
      ::close(fFd);
    // Commit clears the path after a successful rename; in all other cases the temporary file is
    // removed here.
    if (!fTempPath.empty())
      ::unlink(fTempPath.c_str());
  }
  void Write(std::string_view pBytes) override {
    // Buffered bytes must go out first to keep the order. With 60000 bytes waiting, 10000 more
    // would exceed 65536, so the buffer is flushed and then holds just the new ones.
    if (fBuffer.size() + pBytes.size() > kBufferSize)
      Flush();
    // A piece this large skips the buffer, which is empty at this point: anything in it would have
    // caused the flush above.
    if (pBytes.size() >= kBufferSize) {
      WriteAll(pBytes);
      return;
    }
    fBuffer += pBytes;
  }
  // Counts bytes still in the buffer and those copied from an old file, so it is the offset in the
  // finished file.
  int64_t Position() const override { return fWritten + static_cast<int64_t>(fBuffer.size()); }
  /// Copies the first pLength bytes of the file pFd.
  void CopyFrom(int pFd, int64_t pLength) {
    Flush();
    std::string chunk(kBufferSize, '\0');
    int64_t left = pLength;
    while (left > 0) {
      const ssize_t got =
          ::read(pFd, chunk.data(), static_cast<size_t>(std::min<int64_t>(left, kBufferSize)));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        ThrowFileError("Cannot read", fTarget, errno);
      if (got == 0)
        break;
      WriteAll(std::string_view(chunk.data(), static_cast<size_t>(got)));
      left -= got;
    }
  }
  /// Flushes, closes and puts the file in the target's place.
  void Commit() {
    Flush();
    // A replaced file keeps its permissions.
    struct stat old {};
    if (::stat(fTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fFd, old.st_mode & 07777) != 0)
      ThrowFileError("Cannot write", fTarget, errno);
    const int fd = fFd;
    // Given up before close, so that the destructor does not close the same number again if close
    // reports an error.
    fFd = -1;
    if (::close(fd) != 0)
      ThrowFileError("Cannot write", fTarget, errno);
    // The rename replaces the target in one step: others see the old file or the complete new one.
    // If it fails, the path stays set and the destructor removes the temporary file.
    if (::rename(fTempPath.c_str(), fTarget.c_str()) != 0)
      ThrowFileError("Cannot replace", fTarget, errno);
    fTempPath.clear();
  }

private:
  static constexpr size_t kBufferSize = 64 * 1024;
  void Flush() {
    if (fBuffer.empty())
      return;
    WriteAll(fBuffer);
    fBuffer.clear();
  }
  void WriteAll(std::string_view pBytes) {
    // write may take only part of the bytes, so the rest is offered again until none is left.
    while (!pBytes.empty()) {
      const ssize_t done = ::write(fFd, pBytes.data(), pBytes.size());
      if (done < 0 && errno == EINTR)
        continue;
      if (done < 0)
        ThrowFileError("Cannot write", fTarget, errno);
      pBytes.remove_prefix(static_cast<size_t>(done));
      fWritten += done;
    }
  }

  std::string fTarget;
  std::string fTempPath;
  int fFd = -1;
  int64_t fWritten = 0;
  std::string fBuffer;
};

TFileExport::TFileExport(std::string pFilePath) : fFilePath(std::move(pFilePath)) {}

TFileExport::~TFileExport() {
  Discard();
}

TExportSink& TFileExport::Sink() {
  // An empty path means the report is kept as text in memory. Otherwise Open must have succeeded
  // before this is called.
  if (fFilePath.empty())
    return fText;
  return *fSink;
}

void TFileExport::Open() {
  // An open sink is kept, so later reports continue in the same temporary file.
  if (fFilePath.empty() || fSink)
    return;
  auto sink = std::make_unique<TFileSink>(fFilePath);
  fStartedEmpty = true;
  if (Media().AppendtoFiles && !fForceReplace) {
    const int old = ::open(fFilePath.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing target is no error when appending: there is nothing to carry over.
    if (old < 0 && errno != ENOENT)
      ThrowFileError("Cannot read", fFilePath, errno);
    if (old >= 0) {
      struct stat info {};
      if (::fstat(old, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(old);
        throw EStreamError(fmt::format("\"{}\" is not a file.", fFilePath));
      }
      const int64_t size = info.st_size;
      // At most the last 4096 bytes are read for the check; a file of 10000 bytes is read from
      // offset 5904.
      std::string tail(static_cast<size_t>(std::min<int64_t>(size, 4096)), '\0');
      const ssize_t got = ::pread(old, tail.data(), tail.size(), size - int64_t(tail.size()));
      if (got != static_cast<ssize_t>(tail.size())) {
        // Saved before close can change errno. A short read sets no errno, so it is reported as
        // EIO.
        const int error = got < 0 ? errno : EIO;
        ::close(old);
        ThrowFileError("Cannot read", fFilePath, error);
      }
      try {
        // PrepareAppend answers how many leading bytes to keep. They are copied to the temporary
        // file, and the old file is only read. Keeping none counts as starting empty.
        const int64_t keep = PrepareAppend(tail, size);
        sink->CopyFrom(old, keep);
        fStartedEmpty = keep == 0;
      } catch (...) {
        ::close(old);
        throw;
      }
      ::close(old);
    }
  }
  // Handed over last: if anything above throws, the local sink is destroyed and takes its
  // temporary file with it.
  fSink = std::move(sink);
}

void TFileExport::PerformExport(const TListExportSettings& pSettings) {
  // A failed report leaves the target as it was, also at Dispose.
  struct TFailGuard {
    bool& Failed;
    bool Done = false;
    ~TFailGuard() {
      if (!Done)
        Failed = true;
    }
  };
  // The flag is never reset here, so one failed report rules out the whole file even if others
  // succeeded.
  TFailGuard guard{fFailed};
  TBaseExport::PerformExport(pSettings);
  guard.Done = true;
  fSucceeded = true;
}

void TFileExport::Dispose() {
  if (fFilePath.empty()) {
    if (fSucceeded && !fFailed)
      Finish();
    return;
  }
  if (!fSink || !fSucceeded || fFailed) {
    Discard();
    return;
  }
  try {
    // Finish comes before Commit because Commit closes the file, after which nothing more can be
    // written to it.
    Finish();
    fSink->Commit();
  } catch (...) {
    Discard();
    throw;
  }
  fSink.reset();
}

void TFileExport::Discard() noexcept {
  // Destroying an uncommitted sink deletes its temporary file; without a sink this does nothing,
  // so repeated calls are harmless.
  fSink.reset();
}

} // namespace norvane
