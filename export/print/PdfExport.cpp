/*
 * Writes an export as a PDF into a temporary file and moves it over the target at the end.
 * Initialize creates the file, the writer and the painter; StartPhysicalPage then lends the
 * painter to the canvas for each page, and PerformExport records success or failure. Dispose reads
 * that record: it either finishes the document, appends the information dictionary and renames the
 * file, or discards everything. The canvas must let go of the painter before the document is
 * destroyed.
 */
#include "export/print/PdfExport.h"

#include "export/print/PainterCanvas.h"
#include "foundation/Exceptions.h"
#include "foundation/SecurityUser.h"
#include "foundation/SysUtils.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"

#include <QDateTime>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <any>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

QString ToQ(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

// "/tmp/a.pdf" gives "/tmp", "/a.pdf" gives "/" and a bare "a.pdf" gives ".", so the temporary
// file always lands in the target's folder.
std::string FolderOf(const std::string& pPath) {
  const size_t slash = pPath.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : pPath.substr(0, slash);
}

std::string NameOf(const std::string& pPath) {
  const size_t slash = pPath.rfind('/');
  return slash == std::string::npos ? pPath : pPath.substr(slash + 1);
}

/// A PDF text string: UTF-16BE with its byte-order mark, in hex, so that
/// no character of a title can end the string.
std::string PdfText(std::string_view pText) {
  const QString text = ToQ(pText);
  std::string hex = "<FEFF";
  // Iterates over UTF-16 units, so a character beyond the basic plane comes out as its surrogate
  // pair. "A" gives <FEFF0041>.
  for (const QChar c : text)
    hex += fmt::format("{:04X}", static_cast<unsigned>(c.unicode()));
  return hex + ">";
}

/// The number after pKey in pDictionary (the first of "n g R" for a
/// reference); -1 when missing.
long long NumberAfter(std::string_view pDictionary, std::string_view pKey) {
  size_t at = pDictionary.find(pKey);
  while (at != std::string_view::npos) {
    const size_t end = at + pKey.size();
    // "/Size" is not "/SizeX".
    if (end < pDictionary.size() && !std::isalnum(static_cast<unsigned char>(pDictionary[end]))) {
      size_t pos = end;
      while (pos < pDictionary.size() && std::isspace(static_cast<unsigned char>(pDictionary[pos])))
        ++pos;
      long long value = 0;
      bool digits = false;
      while (pos < pDictionary.size() &&
             std::isdigit(static_cast<unsigned char>(pDictionary[pos]))) {
        value = value * 10 + (pDictionary[pos++] - '0');
        digits = true;
      }
      return digits ? value : -1;
    }
    at = pDictionary.find(pKey, end);
  }
  return -1;
}

/// Gives the document its information dictionary (title, author, creator,
/// producer, creation date) as an incremental update at the file's end,
/// which every reader applies: QPdfWriter writes no author.
void AppendDocumentInfo(QFile& pFile, const std::string& pTitle, const std::string& pAuthor,
                        const std::string& pCreator) {
  const qint64 size = pFile.size();
  // The trailer sits at the end of the document, so the last 4096 bytes are searched, or the whole
  // file if it is shorter. The last occurrences are the ones in force.
  const qint64 tailSize = std::min<qint64>(size, 4096);
  if (!pFile.seek(size - tailSize))
    throw EStreamError(pFile.errorString().toStdString());
  const QByteArray tailBytes = pFile.read(tailSize);
  const std::string_view tail(tailBytes.constData(), static_cast<size_t>(tailBytes.size()));
  const size_t trailer = tail.rfind("trailer");
  const size_t startxref = tail.rfind("startxref");
  if (trailer == std::string_view::npos || startxref == std::string_view::npos ||
      startxref < trailer)
    throw EStreamError("The PDF writer left a document without its trailer.");
  const std::string_view dictionary = tail.substr(trailer, startxref - trailer);
  // /Size is one more than the highest object number, which makes it the first free number: with
  // /Size 12 the new object is 12 and the new /Size is 13.
  const long long objects = NumberAfter(dictionary, "/Size");
  const long long root = NumberAfter(dictionary, "/Root");
  const long long previous = NumberAfter(tail.substr(startxref), "startxref");
  if (objects <= 0 || root <= 0 || previous < 0)
    throw EStreamError("The PDF writer left a document without its trailer.");

  const long long info = objects;
  // The update starts with a line break, so the object itself begins one byte after the old end.
  const qint64 infoOffset = size + 1;
  const std::string now = QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmss").toStdString();
  std::string update = fmt::format(
      "\n{} 0 obj\n<<\n/Title {}\n/Author {}\n/Creator {}\n/Producer {}\n/CreationDate "
      "(D:{}Z)\n>>\nendobj\n",
      info, PdfText(pTitle), PdfText(pAuthor), PdfText(pCreator), PdfText(pCreator), now);
  // Taken before the table is added, so this is the byte position of the word "xref" that the
  // closing startxref must name. Changing the text above changes the offset with it.
  const qint64 xrefOffset = size + static_cast<qint64>(update.size());
  // The table has one entry, for the new object; /Prev leads readers to the earlier table for all
  // others. The offset is padded to ten digits because cross-reference entries have a fixed length
  // of 20 bytes. The new trailer's /Info replaces that of the writer, which is why title and
  // creator are written again.
  update += fmt::format("xref\n{} 1\n{:010d} 00000 n \ntrailer\n<<\n/Size {}\n/Root {} 0 R\n/Info "
                        "{} 0 R\n/Prev {}\n>>\nstartxref\n{}\n%%EOF\n",
                        info, infoOffset, objects + 1, root, info, previous, xrefOffset);
  // Reading the tail moved the file position, so writing has to return to the old end first.
  if (!pFile.seek(size) || pFile.write(update.data(), static_cast<qint64>(update.size())) !=
                               static_cast<qint64>(update.size()))
    throw EStreamError(pFile.errorString().toStdString());
}

} // namespace

/// The document being written: the temporary file, the writer and its
/// painter.
struct TPDFExport::TDocument {
  QFile File;
  std::string TempPath;
  std::unique_ptr<QPdfWriter> Writer;
  QPainter Painter;
  bool Committed = false;

  // Order matters: the painter ends while its writer exists, and the writer goes while its file is
  // open. Unless Committed is set, the temporary file is then deleted, which covers exceptions in
  // Initialize too.
  ~TDocument() {
    if (Painter.isActive())
      Painter.end();
    Writer.reset();
    File.close();
    if (!Committed && !TempPath.empty())
      ::unlink(TempPath.c_str());
  }
};

void TPDFExport::PaperSize(bool pMetric, int32_t& pWidth, int32_t& pHeight) {
  const QSizeF size =
      QPageSize(pMetric ? QPageSize::A4 : QPageSize::Letter).size(QPageSize::Millimeter);
  // A4 gives 2100 x 2970 and Letter 2159 x 2794.
  pWidth = static_cast<int32_t>(std::lround(size.width() * 10));
  pHeight = static_cast<int32_t>(std::lround(size.height() * 10));
}

TPDFExport::TPDFExport(std::string pFilePath, TCanvasLayoutSettings pLayout, TPdfOptions pOptions)
    : TCanvasExport(std::move(pLayout)), fFilePath(std::move(pFilePath)),
      fOptions(std::move(pOptions)), fCanvas(std::make_unique<TPainterCanvas>()) {}

TPDFExport::TPDFExport(std::string pFilePath) : TPDFExport(std::move(pFilePath), {}, {}) {
  fLayoutFromMedia = true;
}

TPDFExport::~TPDFExport() {
  Discard();
}

// Takes the painter from the canvas first, as the canvas keeps a bare pointer into the document.
// Calling it again does no harm, so the destructor can rely on it after Dispose.
void TPDFExport::Discard() noexcept {
  if (fCanvas)
    fCanvas->SetPainter(nullptr, 0);
  fDocument.reset();
}

void TPDFExport::Initialize() {
  if (fLayoutFromMedia) {
    UseLayoutOf(Media());
    fOptions.Landscape = Media().Landscape;
  }
  auto document = std::make_unique<TDocument>();
  // A name beside the target, taken by nobody: the folder's permissions
  // and file system are the target's, so the rename replaces it in one
  // step.
  static std::atomic<uint32_t> counter{0};
  // Only a taken name leads to another attempt; any other failure to open ends the loop at once.
  // The counter is shared by all exporters of the process and the process id separates processes.
  // NewOnly refuses an existing file, and ReadWrite is needed because the tail is read back later.
  for (int attempt = 0; attempt < 100; ++attempt) {
    document->TempPath = fmt::format("{}/.{}.{}-{}.part", FolderOf(fFilePath), NameOf(fFilePath),
                                     ::getpid(), counter.fetch_add(1));
    document->File.setFileName(ToQ(document->TempPath));
    if (QFile::exists(document->File.fileName()))
      continue;
    document->File.open(QIODevice::ReadWrite | QIODevice::NewOnly);
    break;
  }
  if (!document->File.isOpen()) {
    const std::string why = document->File.errorString().toStdString();
    // Nothing was created under this name, so it is cleared to keep the destructor from deleting a
    // file of someone else.
    document->TempPath.clear();
    throw EStreamError(fmt::format("Cannot create a file beside \"{}\": {}", fFilePath, why));
  }
  document->Writer = std::make_unique<QPdfWriter>(&document->File);
  const bool metric = fOptions.Metric.value_or(TSystem::CurrentLocaleIsMetric());
  // Set before the painter begins, so that the first page already has this size and orientation.
  document->Writer->setPageLayout(QPageLayout(
      QPageSize(metric ? QPageSize::A4 : QPageSize::Letter),
      fOptions.Landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  const std::string creator =
      fOptions.Creator.empty() ? TProcessState::ApplicationTitle() : fOptions.Creator;
  document->Writer->setCreator(ToQ(creator));
  if (!document->Painter.begin(document->Writer.get()))
    throw EStreamError(
        fmt::format("Cannot write \"{}\": the PDF writer did not start.", fFilePath));
  // PageSize, SetTitle and StartPhysicalPage work on fDocument, so it is in place before the base
  // class starts.
  fDocument = std::move(document);
  TCanvasExport::Initialize();
}

void TPDFExport::PageSize(int32_t& pWidth, int32_t& pHeight) {
  // The full rectangle follows the orientation: landscape A4 gives 2970 x 2100.
  const QRectF full = fDocument->Writer->pageLayout().fullRect(QPageLayout::Millimeter);
  pWidth = static_cast<int32_t>(std::lround(full.width() * 10));
  pHeight = static_cast<int32_t>(std::lround(full.height() * 10));
}

IExportCanvas& TPDFExport::Target() {
  return *fCanvas;
}

void TPDFExport::StartPhysicalPage(bool pFirst) {
  // The writer has its first page open from the start.
  if (!pFirst)
    fDocument->Writer->newPage();
  // Done for each page, which also resets the painter's scale, font and pen.
  fCanvas->SetPainter(&fDocument->Painter, fDocument->Writer->resolution());
}

void TPDFExport::SetTitle(std::string_view pTitle) {
  // Kept even without a document, because Dispose writes the title from here.
  fTitle = pTitle;
  if (fDocument)
    fDocument->Writer->setTitle(ToQ(pTitle));
}

void TPDFExport::PerformExport(const TListExportSettings& pSettings) {
  try {
    TCanvasExport::PerformExport(pSettings);
  } catch (...) {
    // A failure sticks: Dispose discards the document even if another run succeeded.
    fFailed = true;
    throw;
  }
  fSucceeded = true;
}

void TPDFExport::Dispose() {
  if (!fDocument)
    return;
  if (!fSucceeded || fFailed) {
    Discard();
    return;
  }
  try {
    TDocument& document = *fDocument;
    fCanvas->SetPainter(nullptr, 0);
    // Ending the painter makes the writer complete the document, including the trailer that
    // AppendDocumentInfo looks for.
    if (!document.Painter.end())
      throw EStreamError(fmt::format("Cannot write \"{}\": the PDF writer failed.", fFilePath));
    document.Writer.reset();
    std::string author = fOptions.Author;
    if (author.empty())
      author = TUser::GetUserFullName(TUser::GetLoggedOnUser());
    const std::string creator =
        fOptions.Creator.empty() ? TProcessState::ApplicationTitle() : fOptions.Creator;
    AppendDocumentInfo(document.File, fTitle, author, creator);
    // flush empties Qt's buffer into the system and fsync forces the data to storage, so the
    // target's name is not given to a file whose content is still pending.
    if (!document.File.flush() || ::fsync(document.File.handle()) != 0)
      throw EStreamError(fmt::format("Cannot write \"{}\": {}", fFilePath,
                                     document.File.errorString().toStdString()));
    // A replaced file keeps its permissions.
    struct stat old {};
    // Needs the open handle, so it comes before close. Without a regular file at the target, the
    // temporary file's own permissions stay.
    if (::stat(fFilePath.c_str(), &old) == 0 && S_ISREG(old.st_mode))
      ::fchmod(document.File.handle(), old.st_mode & 07777);
    document.File.close();
    if (document.File.error() != QFileDevice::NoError)
      throw EStreamError(fmt::format("Cannot write \"{}\": {}", fFilePath,
                                     document.File.errorString().toStdString()));
    if (::rename(document.TempPath.c_str(), fFilePath.c_str()) != 0)
      throw EStreamError(fmt::format("Cannot replace \"{}\": {}", fFilePath, std::strerror(errno)));
    // From here the temporary name no longer exists, and the destructor must not try to delete it.
    document.Committed = true;
  } catch (...) {
    Discard();
    throw;
  }
  fDocument.reset();
}

namespace {

class TResolvedPdfExport : public TPDFExport {
public:
  // The argument must hold exactly a std::string; any_cast throws for another type, such as a
  // const char*. The one-argument base constructor is used, so Initialize takes the layout from
  // the medium.
  explicit TResolvedPdfExport(const TResolveArgs& pArgs)
      : TPDFExport(pArgs.empty() ? std::string() : std::any_cast<std::string>(pArgs.front())) {}
};

} // namespace

void RegisterPrintExportServices(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IExportMaster, TResolvedPdfExport>("pdf");
}

} // namespace norvane
