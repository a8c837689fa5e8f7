#include "app/PreviewPresenter.h"

#include "app/RemoteOpening.h"
#include "app/detail/MediaPropertiesModule.h"
#include "app/detail/PdfPreviewModule.h"
#include "app/detail/WebPreviewModule.h"
#include "concurrency/Dispatcher.h"
#include "foundation/PathRules.h"
#include "foundation/TextPreview.h"
#include "platform/Exceptions.h"
#include "platform/MountTable.h"
#include "platform/PositionalFile.h"
#include "platform/ProgramModule.h"
#include "platform/SpecialFolders.h"
#include "platform/TemporaryFolders.h"
#include "search/ContentSearch.h"
#include "search/ExpressionInterfaces.h"
#include "search/Expressions.h"
#include "search/TextExtractors.h"
#include "services/Debug.h"
#include "shell/ColumnCatalogue.h"
#include "shellui/PathLabel.h"
#include "shellui/ShellPixels.h"
#include "shellui/ThumbnailImage.h"
#include "ui/AccessibleRole.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QIODevice>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <pugixml.hpp>
#include <span>
#include <sys/stat.h>
#include <zip.h>

namespace norvane {

namespace {

TPreviewContent CannotRead(const QString& pReason) {
  return TPreviewContent::Message(Tr("The file cannot be read:\n%1").arg(pReason));
}

const char* const cEncodingError =
    TrNoop("Encoding error. File doesn't seem to be a valid text file.");

/// Reads [pOffset, pOffset + pSize) into pBytes in steps, so that a
/// cancellation stops a long read soon. False with pReason on a read error.
bool ReadRange(const IPositionalReader& pReader, int64_t pOffset, int64_t pSize, QByteArray& pBytes,
               const ICancellationIndicator& pCancel, QString& pReason) {
  constexpr int64_t cStep = 1024 * 1024;
  pBytes.resize(static_cast<qsizetype>(pSize));
  int64_t done = 0;
  while (done < pSize) {
    if (pCancel.IsCancellationRequested())
      return false;
    TLastError error;
    const int64_t read = pReader.ReadAt(pOffset + done, pBytes.data() + done,
                                        static_cast<size_t>(std::min(cStep, pSize - done)), error);
    if (read < 0) {
      pReason = QString::fromStdString(error.Message());
      return false;
    }
    if (read == 0)
      break; // the file became shorter meanwhile
    done += read;
  }
  pBytes.resize(static_cast<qsizetype>(done));
  return true;
}

/// The image format of the bytes (by their content, else by the name's
/// extension); empty when they are no image Qt reads.
QByteArray ImageFormatOf(QByteArray& pStart, const std::string& pPath) {
  QBuffer buffer(&pStart);
  buffer.open(QIODevice::ReadOnly);
  QByteArray format = QImageReader::imageFormat(&buffer);
  if (!format.isEmpty())
    return format;
  const QByteArray suffix = QFileInfo(QString::fromStdString(pPath)).suffix().toLower().toLatin1();
  if (!suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix))
    return suffix;
  return {};
}

std::string LowerExtension(const std::string& pPath) {
  return QFileInfo(QString::fromStdString(pPath)).suffix().toLower().toStdString();
}

/// A reader's bytes as a random-access device for poppler; a cancelled
/// load makes every further read fail, so poppler gives up soon.
class TReaderDevice final : public QIODevice {
public:
  TReaderDevice(const IPositionalReader& pReader, int64_t pSize, const ICancellationIndicator& pCancel)
      : fReader(pReader), fSize(pSize), fCancel(pCancel) {}
  bool isSequential() const override { return false; }
  qint64 size() const override { return fSize; }

protected:
  qint64 readData(char* pData, qint64 pMaxSize) override {
    if (fCancel.IsCancellationRequested())
      return -1;
    const qint64 left = std::max<qint64>(0, fSize - pos());
    if (left == 0)
      return 0;
    TLastError error;
    const int64_t read =
        fReader.ReadAt(pos(), pData, static_cast<size_t>(std::min(pMaxSize, left)), error);
    if (read < 0)
      setErrorString(QString::fromStdString(error.Message()));
    return read;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

private:
  const IPositionalReader& fReader;
  const int64_t fSize;
  const ICancellationIndicator& fCancel;
};

/// poppler is asked by one load at a time: its global state is not meant
/// for several threads at once. A load whose read hangs (a dead mount)
/// holds it, so the others wait for it only while they are wanted and for
/// a bounded time.
std::timed_mutex gPdfLock;
constexpr auto cPdfLockWait = std::chrono::seconds(10);
constexpr auto cPdfLockStep = std::chrono::milliseconds(100);

/// Whether the bytes start as a PDF file does (the header may follow a few
/// bytes of junk, as readers allow).
bool LooksLikePdf(const QByteArray& pStart, const std::string& pPath) {
  return pStart.left(1024).contains("%PDF-") || LowerExtension(pPath) == "pdf";
}

/// What one previewer made of the file: shown, not its kind of file, or
/// claimed and failed (the fallback shows why).
struct THandlerResult {
  enum class TState : uint8_t { Shown, NotMine, Failed };
  TState State = TState::NotMine;
  TPreviewContent Content;
  QString Reason;
  static THandlerResult Shown(TPreviewContent pContent) {
    return {TState::Shown, std::move(pContent), {}};
  }
  static THandlerResult Failed(QString pReason) { return {TState::Failed, {}, std::move(pReason)}; }
};

/// The hits of every term in the text; FirstHit the earliest.
void MarkHits(TPreviewContent& pContent, const std::vector<TPreviewSearchTerm>& pTerms,
              const ICancellationIndicator& pCancel) {
  pContent.FirstHit = -1;
  for (const TPreviewSearchTerm& term : pTerms) {
    if (pCancel.IsCancellationRequested())
      return;
    int first = -1;
    std::vector<TTextHit> hits = FindTextHits(pContent.Text, term.Phrase, !term.CaseSensitive,
                                              term.WholeWord, cMaxHitsToHighlight, first);
    pContent.Hits.insert(pContent.Hits.end(), hits.begin(), hits.end());
    if (first >= 0 && (pContent.FirstHit < 0 || first < pContent.FirstHit))
      pContent.FirstHit = first;
  }
}

/// The snippet of the first term that occurs in pText.
void MakeSnippet(TPreviewContent& pContent, const QString& pText,
                 const std::vector<TPreviewSearchTerm>& pTerms) {
  const std::string text = pText.toStdString();
  for (const TPreviewSearchTerm& term : pTerms) {
    const std::string snippet = TFileContentSearch::GetTextSnippet(
        text, term.Phrase.toStdString(), !term.CaseSensitive, term.WholeWord);
    if (snippet.empty())
      continue;
    pContent.Snippet = QString::fromStdString(snippet);
    int first = -1;
    const std::vector<TTextHit> hits = FindTextHits(pContent.Snippet, term.Phrase,
                                                    !term.CaseSensitive, term.WholeWord, 1, first);
    if (!hits.empty())
      pContent.SnippetHit = hits.front();
    return;
  }
}

detail::IPdfPreviewModule& PdfPreviewModule() {
  return ProgramModuleInterface<detail::IPdfPreviewModule>(detail::cPdfPreviewModuleFile,
                                                           detail::cPdfPreviewModuleEntry,
                                                           detail::cPdfPreviewModuleVersion);
}

/// A web page cannot mark its hits: the item's own search summary (what
/// the source's search said of it) gives the snippet when it holds a term.
TPreviewContent WebPreviewSnippet(IHierarchicalObject& pItem, const std::vector<TPreviewSearchTerm>& pTerms) {
  TPreviewContent content;
  if (pTerms.empty())
    return content;
  const QString summary = QString::fromStdString(pItem.GetFormattedString(TShellColumns::SearchSummary()));
  if (!summary.isEmpty())
    MakeSnippet(content, summary, pTerms);
  return content;
}

THandlerResult PdfHandler(const IPositionalReader& pReader, int64_t pSize, const QByteArray& pStart,
                          const std::string& pPath, QSize pArea,
                          const std::vector<TPreviewSearchTerm>& pTerms,
                          const ICancellationIndicator& pCancel) {
  // Without the page previewer the document's text is shown instead.
  if (!LooksLikePdf(pStart, pPath) || !PdfPagePreviewOnSystem())
    return {};
  detail::IPdfPreviewModule* module = nullptr;
  try {
    module = &PdfPreviewModule();
  } catch (const std::exception& e) {
    return THandlerResult::Failed(QString::fromUtf8(e.what()));
  }
  TReaderDevice device(pReader, pSize, pCancel);
  device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  // The pages' text is read only while no term was found yet, for the snippet.
  QString found;
  const auto pageText = [&](const QString& pText) {
    for (const TPreviewSearchTerm& term : pTerms)
      if (!term.Phrase.isEmpty() &&
          pText.contains(term.Phrase, term.CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive)) {
        found = pText;
        return false;
      }
    return true;
  };
  detail::TPdfPreview pdf;
  {
    std::unique_lock lock(gPdfLock, std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + cPdfLockWait;
    while (!lock.try_lock_for(cPdfLockStep)) {
      if (pCancel.IsCancellationRequested())
        return THandlerResult::Failed(Tr("Cancelled."));
      if (std::chrono::steady_clock::now() >= deadline)
        return THandlerResult::Failed(Tr("Another PDF document is still being read."));
    }
    if (pCancel.IsCancellationRequested())
      return THandlerResult::Failed(Tr("Cancelled."));
    pdf = module->Load(device, pArea, [&] { return pCancel.IsCancellationRequested(); },
                       pTerms.empty() ? detail::TPdfPageTextVisitor() : detail::TPdfPageTextVisitor(pageText));
  }
  if (!pdf.Error.isEmpty())
    return THandlerResult::Failed(
        Tr("The PDF document cannot be shown: %1").arg(Tr(pdf.Error.toStdString())));
  TPreviewContent content;
  content.Kind = TPreviewContent::TKind::pkPdfPage;
  content.Image = std::move(pdf.FirstPage);
  content.PageCount = pdf.PageCount;
  if (!found.isEmpty())
    MakeSnippet(content, found, pTerms);
  return THandlerResult::Shown(std::move(content));
}

/// The largest document whose properties are read (they sit in one small
/// part; a larger file is read only by its text reader).
constexpr int64_t cMaxPropertiesFileSize = 64 * 1024 * 1024;
/// The most bytes of the properties part that are taken.
constexpr zip_uint64_t cMaxPropertiesPartSize = 1024 * 1024;

/// Office and OpenDocument files: their text through the content search's
/// readers (plain text and PDF have previewers of their own).
THandlerResult DocumentHandler(const IPositionalReader& pReader, const std::string& pPath,
                               const std::shared_ptr<ICancellationIndicator>& pCancel) {
  const std::shared_ptr<ITextExtractor> extractor = TTextExtractors::FindForFile(pPath);
  const std::string extension = LowerExtension(pPath);
  if (!extractor || (extension == "pdf" && PdfPagePreviewOnSystem()) ||
      TFileContentSearch::PlainTextFileTypes().find("*." + extension + ";") != std::string_view::npos ||
      extractor->GetName() == "Plain text")
    return {};
  try {
    TIFilterSearch search(pCancel);
    search.InitializeForReader(pReader);
    if (!search.IsReady())
      return THandlerResult::Failed(Tr("The document cannot be opened."));
    std::string text = search.GetFileContent();
    if (pCancel->IsCancellationRequested())
      return THandlerResult::Failed(Tr("Cancelled."));
    // As much as the text preview shows, cut on a whole character.
    if (text.size() > static_cast<size_t>(TTextPreviewLimits::cMaxLoadedBytes))
      text.resize(WholeCodePointLength(
          std::string_view(text).substr(0, static_cast<size_t>(TTextPreviewLimits::cMaxLoadedBytes)),
          TPreviewEncoding::peUtf8));
    TPreviewContent content;
    content.Kind = TPreviewContent::TKind::pkText;
    content.Text = QString::fromStdString(text).trimmed();
    if (content.Text.isEmpty())
      content = TPreviewContent::Message(Tr("The document holds no text."));
    content.Facts.DocumentProperties = ReadDocumentProperties(pReader);
    return THandlerResult::Shown(std::move(content));
  } catch (const std::exception& e) {
    return THandlerResult::Failed(QString::fromUtf8(e.what()));
  }
}

THandlerResult ImageHandler(const IPositionalReader& pReader, int64_t pSize, QByteArray& pStart,
                            const std::string& pPath, QSize pArea,
                            const ICancellationIndicator& pCancel) {
  const QByteArray format = ImageFormatOf(pStart, pPath);
  if (format.isEmpty())
    return {};
  if (pSize > TPreviewPane::cMaxImageBytes)
    return THandlerResult::Failed(Tr("The image is too large for a preview.\n%1 bytes").arg(pSize));
  QByteArray bytes = pStart;
  if (pSize > bytes.size()) {
    QByteArray rest;
    QString reason;
    if (!ReadRange(pReader, bytes.size(), pSize - bytes.size(), rest, pCancel, reason))
      return THandlerResult::Failed(reason);
    bytes += rest;
  }
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader imageReader(&buffer, format);
  // The stored size, before any turn by its orientation: what the file says.
  const QSize stored = imageReader.size();
  imageReader.setAutoTransform(true);
  // Decoded no larger than the pane shows it.
  if (const QSize full = imageReader.size();
      full.isValid() && (full.width() > pArea.width() || full.height() > pArea.height()))
    imageReader.setScaledSize(full.scaled(pArea, Qt::KeepAspectRatio));
  QImage image = imageReader.read();
  // Not what its start promised: shown as any other file.
  if (image.isNull())
    return {};
  if (image.width() > pArea.width() || image.height() > pArea.height())
    image = image.scaled(pArea, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  TPreviewContent content;
  content.Kind = TPreviewContent::TKind::pkImage;
  content.Image = std::move(image);
  if (stored.isValid()) {
    content.Facts.ImageWidth = stored.width();
    content.Facts.ImageHeight = stored.height();
  }
  return THandlerResult::Shown(std::move(content));
}

THandlerResult TextHandler(const IPositionalReader& pReader, const ICancellationIndicator& pCancel) {
  const TTextPreview preview = ReadTextPreview(pReader, pCancel);
  switch (preview.Result) {
  case TTextPreview::TResult::trText: {
    TPreviewContent content;
    content.Kind = TPreviewContent::TKind::pkText;
    content.Text = QString::fromStdString(preview.Text);
    return THandlerResult::Shown(std::move(content));
  }
  case TTextPreview::TResult::trEncodingError:
    return THandlerResult::Failed(Tr(cEncodingError));
  case TTextPreview::TResult::trReadError:
    return THandlerResult::Failed(Tr("The file cannot be read:\n%1").arg(QString::fromStdString(preview.Error)));
  case TTextPreview::TResult::trCancelled:
    return THandlerResult::Failed(Tr("Cancelled."));
  case TTextPreview::TResult::trNotText:
  case TTextPreview::TResult::trTooLarge:
    return {};
  }
  return {};
}

QString FormatTime(int64_t pSeconds) {
  return QDateTime::fromSecsSinceEpoch(pSeconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString FormatBytes(int64_t pBytes) {
  return Tr("%1 bytes").arg(QLocale().toString(static_cast<qlonglong>(pBytes)));
}

QString ParentFolderOf(const std::string& pPath) {
  const QString path = QString::fromStdString(pPath);
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0)
    return {};
  return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

bool PdfPagePreviewOnSystem() {
  static const bool sOnSystem = [] {
    try {
      PdfPreviewModule();
      return true;
    } catch (const std::exception& e) {
      TDebug::Log(std::string("TPreviewPane: PDF pages are not previewed: ") + e.what());
      return false;
    }
  }();
  return sOnSystem;
}

TPreviewHandlerKind ChoosePreviewHandler(const std::string& pPath, const std::string& pProtocolPrefix,
                                         bool pFolder) {
  const bool web = pPath.starts_with("https://") || pPath.starts_with("http://");
  if (!web || (pProtocolPrefix != "sharepoint_search:" && pProtocolPrefix != "sharepoint:"))
    return TPreviewHandlerKind::phkFile;
  return pFolder ? TPreviewHandlerKind::phkNone : TPreviewHandlerKind::phkWeb;
}

std::string WebPreviewProfileFolder(std::string& pError) {
  std::vector<std::string> bases;
  if (const std::string cache = TSpecialFolders::CacheHome(); !cache.empty())
    bases.push_back(cache);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    bases.emplace_back(runtime);
  pError = "No cache or runtime folder is known.";
  for (const std::string& base : bases) {
    // The folders above are made as the user's own where missing; only the
    // profile's own folder must be closed to others.
    std::string path;
    for (const std::string_view part : {std::string_view(base), std::string_view("/norvane")}) {
      path += part;
      if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        break;
    }
    path = base + "/norvane/web-preview";
    const TPrivateFolderResult result = EnsurePrivateFolder(path);
    if (result.IsPrivate())
      return path;
    pError = path + ": " + std::string(EnumIdentifier(result.State)) +
             (result.Error.Failed() ? " " + result.Error.Message() : std::string());
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> ReadDocumentProperties(const IPositionalReader& pFile) {
  std::vector<std::pair<std::string, std::string>> properties;
  int64_t size = 0;
  TLastError error;
  if (!pFile.GetSize(size, error) || size <= 0 || size > cMaxPropertiesFileSize)
    return properties;
  std::string bytes(static_cast<size_t>(size), '\0');
  int64_t done = 0;
  while (done < size) {
    const int64_t read = pFile.ReadAt(done, bytes.data() + done, static_cast<size_t>(size - done), error);
    if (read <= 0)
      return properties;
    done += read;
  }
  zip_error_t zipError;
  zip_error_init(&zipError);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zipError);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &zipError) : nullptr;
  zip_error_fini(&zipError);
  if (!archive) {
    if (source)
      zip_source_free(source);
    return properties;
  }
  const auto readPart = [&](const char* pName) {
    std::string part;
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat(archive, pName, 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE) ||
        info.size > cMaxPropertiesPartSize)
      return part;
    if (zip_file_t* file = zip_fopen(archive, pName, 0)) {
      part.resize(static_cast<size_t>(info.size));
      const zip_int64_t read = zip_fread(file, part.data(), info.size);
      zip_fclose(file);
      if (read != static_cast<zip_int64_t>(info.size))
        part.clear();
    }
    return part;
  };
  // Office Open XML keeps its properties in two parts, OpenDocument in one.
  std::string core = readPart("docProps/core.xml");
  const bool openDocument = core.empty();
  if (openDocument)
    core = readPart("meta.xml");
  const std::string app = openDocument ? std::string() : readPart("docProps/app.xml");
  zip_close(archive);
  pugi::xml_document document;
  if (core.empty() || !document.load_buffer(core.data(), core.size(), pugi::parse_default, pugi::encoding_utf8))
    return properties;
  pugi::xml_document appDocument;
  if (!app.empty())
    (void)appDocument.load_buffer(app.data(), app.size(), pugi::parse_default, pugi::encoding_utf8);
  // Both formats name the fields by Dublin Core ("dc:title") or their own
  // prefix ("cp:keywords", "meta:keyword"); the local names decide.
  const auto find = [](const pugi::xml_document& pDocument, const char* pName) {
    for (const pugi::xpath_node& node : pDocument.select_nodes("//*")) {
      std::string_view name = node.node().name();
      if (const size_t colon = name.find(':'); colon != std::string_view::npos)
        name = name.substr(colon + 1);
      if (name == pName) {
        const std::string value = node.node().text().as_string();
        if (!value.empty())
          return value;
      }
    }
    return std::string();
  };
  // OpenDocument's creator is the last one who saved it; its first author
  // is the initial creator. Office Open XML names the two creator and
  // lastModifiedBy.
  struct TField {
    const char* Caption;
    const char* Name;
  };
  static constexpr TField cOfficeFields[] = {
      {"Title", "title"},       {"Author", "creator"},           {"Last saved by", "lastModifiedBy"},
      {"Keywords", "keywords"}, {"Description", "description"},
  };
  static constexpr TField cOpenDocumentFields[] = {
      {"Title", "title"},      {"Author", "initial-creator"},   {"Last saved by", "creator"},
      {"Keywords", "keyword"}, {"Description", "description"},
  };
  for (const TField& field : openDocument ? std::span(cOpenDocumentFields) : std::span(cOfficeFields))
    if (std::string value = find(document, field.Name); !value.empty())
      properties.emplace_back(field.Caption, std::move(value));
  // The counts: app.xml's Pages and Slides; OpenDocument's statistics.
  const auto count = [&](const char* pCaption, std::string pValue) {
    const bool digits = !pValue.empty() && pValue.size() < 10 &&
                        std::all_of(pValue.begin(), pValue.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && std::stoi(pValue) > 0)
      properties.emplace_back(pCaption, std::move(pValue));
  };
  if (openDocument) {
    if (const pugi::xpath_node statistic = document.select_node("//*[local-name()='document-statistic']"))
      count("Pages", statistic.node().attribute("meta:page-count").as_string());
  } else {
    count("Pages", find(appDocument, "Pages"));
    count("Slides", find(appDocument, "Slides"));
  }
  return properties;
}

std::vector<TPreviewSearchTerm> ContentSearchTermsOf(const std::shared_ptr<IExpression>& pExpression) {
  static const TShellColumnId kContent{TGuid("{B0461F53-EAF6-4DA1-B879-BEA641BF670E}"), 59};
  static const TShellColumnId kContentNoCase{TGuid("{B0461F53-EAF6-4DA1-B879-BEA641BF670E}"), 60};
  std::vector<TPreviewSearchTerm> terms;
  TExpressionHelper::ForEachExpression(pExpression, [&](const std::shared_ptr<IExpression>& pNode) {
    if (!pNode->GetActive())
      return;
    auto meta = std::dynamic_pointer_cast<IMetaDataExpression>(pNode);
    auto text = std::dynamic_pointer_cast<IStringExpression>(pNode);
    if (!meta || !text)
      return;
    const TShellColumnId column = meta->GetMetaData();
    if (!(column == kContent || column == kContentNoCase) ||
        text->GetOperator() == TStringOperator::MatchesRegEx)
      return;
    TPreviewSearchTerm term;
    term.Phrase = QString::fromStdString(text->GetValue());
    term.WholeWord = text->GetWholeWordOnly();
    term.CaseSensitive = text->GetCaseSensitive();
    if (!term.Phrase.isEmpty())
      terms.push_back(std::move(term));
  });
  return terms;
}

std::vector<TTextHit> FindTextHits(const QString& pText, const QString& pTerm, bool pIgnoreCase,
                                   bool pWholeWord, int pMaxHits, int& pFirst) {
  pFirst = -1;
  std::vector<TTextHit> hits;
  if (pTerm.isEmpty())
    return hits;
  const Qt::CaseSensitivity sensitivity = pIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
  const auto separatorAt = [&](qsizetype pIndex) {
    return pIndex < 0 || pIndex >= pText.size() || IsContentWordSeparator(pText[pIndex].unicode());
  };
  qsizetype from = 0;
  while (true) {
    const qsizetype at = pText.indexOf(pTerm, from, sensitivity);
    if (at < 0)
      break;
    from = at + 1;
    if (pWholeWord && !(separatorAt(at - 1) && separatorAt(at + pTerm.size())))
      continue;
    if (pFirst < 0)
      pFirst = static_cast<int>(at);
    if (static_cast<int>(hits.size()) >= pMaxHits)
      break;
    hits.push_back({static_cast<int>(at), static_cast<int>(pTerm.size())});
  }
  return hits;
}

/// The largest remote file a preview downloads.
constexpr int64_t cMaxRemotePreviewBytes = 1048576;

TPreviewContent LoadPreviewContent(const std::shared_ptr<IHierarchicalObject>& pItem,
                                   const std::string& pPath, QSize pArea,
                                   const std::vector<TPreviewSearchTerm>& pTerms,
                                   const std::shared_ptr<ICancellationIndicator>& pCancel) {
  try {
    // A remote file is downloaded whole for its preview: only a small one.
    if (pItem && IsRemoteItem(pItem) && pItem->GetSize() > cMaxRemotePreviewBytes)
      return TPreviewContent::Message(
          Tr("This file lies on a remote location and is larger than 1 MiB, so it is not "
             "downloaded for a preview. Open it to download it."));
    // An entry that no file system serves brings a reader of its own.
    std::unique_ptr<IPositionalReader> reader;
    if (pItem)
      reader = OpenItemContent(*pItem);
    const bool ownReader = reader != nullptr;
    if (!reader) {
      if (pPath.starts_with(cVDiskPrefix))
        return TPreviewContent::Message(
            Tr("This file cannot be previewed from an image that is not mounted."));
      // Only a regular file is opened: a FIFO would wait for a writer for
      // ever, and a device may never end.
      struct stat info {};
      if (::stat(pPath.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return TPreviewContent::Message(Tr("No preview for this kind of file."));
      TLastError error;
      reader = TPositionalFile::Open(pPath, true, error);
      if (!reader)
        return CannotRead(QString::fromStdString(error.Message()));
    }
    int64_t size = 0;
    TLastError error;
    if (!reader->GetSize(size, error))
      return CannotRead(QString::fromStdString(error.Message()));
    QByteArray start;
    QString reason;
    if (!ReadRange(*reader, 0, std::min<int64_t>(size, 64 * 1024), start, *pCancel, reason))
      return CannotRead(reason);

    // The previewers in order; the first that shows the file wins.
    QString failure;
    const auto tryHandler = [&](THandlerResult pResult) -> std::optional<TPreviewContent> {
      if (pResult.State == THandlerResult::TState::Shown)
        return std::move(pResult.Content);
      if (pResult.State == THandlerResult::TState::Failed && failure.isEmpty())
        failure = pResult.Reason;
      return std::nullopt;
    };
    // A sound, film or picture tells its own details, whatever shows it.
    detail::TMediaProperties media = ReadMediaProperties(*reader, size, pPath, *pCancel);
    std::optional<TPreviewContent> shown =
        tryHandler(PdfHandler(*reader, size, start, pPath, pArea, pTerms, *pCancel));
    // A file that the PDF reader claimed and refused is not shown as text.
    const bool claimed = !failure.isEmpty();
    if (!shown && !claimed)
      shown = tryHandler(DocumentHandler(*reader, pPath, pCancel));
    if (!shown && failure.isEmpty())
      shown = tryHandler(ImageHandler(*reader, size, start, pPath, pArea, *pCancel));
    if (!shown && failure.isEmpty())
      shown = tryHandler(TextHandler(*reader, *pCancel));
    if (!shown) {
      TPreviewContent message = TPreviewContent::Message(
          !failure.isEmpty() ? failure : Tr("No preview for this file type.\n%1 bytes").arg(size));
      // A file of this machine that no previewer claimed (a film, a font)
      // shows the desktop's thumbnail of it where one can be had.
      if (failure.isEmpty() && !ownReader && pPath.starts_with('/')) {
        message.Kind = TPreviewContent::TKind::pkThumbnail;
        message.ThumbnailPath = pPath;
      }
      message.Facts.Media = std::move(media);
      return message;
    }
    shown->Facts.Media = std::move(media);
    if (shown->Kind == TPreviewContent::TKind::pkText) {
      MarkHits(*shown, pTerms, *pCancel);
      // The hit lies beyond what is shown: the file's own text tells.
      if (shown->FirstHit < 0 && !pTerms.empty() && size > TTextPreviewLimits::cMaxLoadedBytes) {
        const TPreviewSearchTerm& term = pTerms.front();
        const std::string snippet = TFileContentSearch::GetTextSnippet(
            TFileContentSearch::GetFileText(*reader, pCancel), term.Phrase.toStdString(),
            !term.CaseSensitive, term.WholeWord);
        if (!snippet.empty())
          MakeSnippet(*shown, QString::fromStdString(snippet), pTerms);
      }
    }
    return std::move(*shown);
  } catch (const std::exception& e) {
    // EOSError of an image's reader, or no memory for a large image.
    return CannotRead(QString::fromUtf8(e.what()));
  }
}

detail::TMediaProperties ReadMediaProperties(const IPositionalReader& pReader, int64_t pSize,
                                             const std::string& pPath,
                                             const ICancellationIndicator& pCancel) {
  detail::TMediaProperties properties;
  const TPreviewItemKind kind = PreviewItemKindOf(pPath);
  if (kind != TPreviewItemKind::ikAudio && kind != TPreviewItemKind::ikVideo &&
      kind != TPreviewItemKind::ikImage)
    return properties;
  detail::IMediaPropertiesModule* module = nullptr;
  try {
    module = &ProgramModuleInterface<detail::IMediaPropertiesModule>(
        detail::cMediaPropertiesModuleFile, detail::cMediaPropertiesModuleEntry,
        detail::cMediaPropertiesModuleVersion);
  } catch (const std::exception& e) {
    properties.Error = e.what();
    return properties;
  }
  const detail::TMediaReadAt readAt = [&](int64_t pOffset, void* pData, size_t pCount) -> int64_t {
    if (pCancel.IsCancellationRequested())
      return -1;
    TLastError error;
    return pReader.ReadAt(pOffset, pData, pCount, error);
  };
  const size_t slash = pPath.find_last_of('/');
  const std::string name = slash == std::string::npos ? pPath : pPath.substr(slash + 1);
  properties = module->ReadStreams(readAt, pSize, name, [&] { return pCancel.IsCancellationRequested(); });
  if (kind == TPreviewItemKind::ikImage && pSize <= TPreviewPane::cMaxImageBytes &&
      !pCancel.IsCancellationRequested()) {
    QByteArray bytes;
    QString reason;
    if (ReadRange(pReader, 0, pSize, bytes, pCancel, reason))
      module->ReadPictureMetadata(bytes.toStdString(), properties);
  }
  return properties;
}

namespace {

/// The label of the file system on pDevice: the name of its link in
/// /dev/disk/by-label (the udev escapes "\x20" decoded); "" without one.
std::string VolumeLabelOf(const std::string& pDevice) {
  if (!pDevice.starts_with('/'))
    return {};
  const QDir labels(QStringLiteral("/dev/disk/by-label"));
  const QString device = QFileInfo(QString::fromStdString(pDevice)).canonicalFilePath();
  if (device.isEmpty())
    return {};
  for (const QFileInfo& link : labels.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
    if (link.isSymLink() && QFileInfo(link.symLinkTarget()).canonicalFilePath() == device) {
      std::string label = link.fileName().toStdString();
      std::string decoded;
      for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '\\' && i + 3 < label.size() && label[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(label[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(label[i + 3]))) {
          decoded += static_cast<char>(std::stoi(label.substr(i + 2, 2), nullptr, 16));
          i += 3;
        } else {
          decoded += label[i];
        }
      }
      return decoded;
    }
  return {};
}

} // namespace

void ReadMountRootFacts(TPreviewFacts& pFacts) {
  std::vector<TMountEntry> mounts;
  if (TLastError failure = ReadMountTable(mounts); failure.Failed()) {
    TDebug::Log("TPreviewPresenter: the mount table cannot be read: " + failure.Message());
    return;
  }
  // The mount on top of the point is the one listed last.
  const TMountEntry* mount = nullptr;
  for (const TMountEntry& entry : mounts)
    if (entry.MountPoint == pFacts.Path)
      mount = &entry;
  if (!mount)
    return;
  pFacts.MountRoot = true;
  pFacts.FileSystem = mount->FileSystemType;
  pFacts.VolumeLabel = VolumeLabelOf(mount->Source);
  TVolumeSpace space;
  if (TLastError failure = GetVolumeSpace(pFacts.Path, space); failure.Failed()) {
    TDebug::Log("TPreviewPresenter: the space of " + pFacts.Path + " is not known: " + failure.Message());
    return;
  }
  pFacts.Capacity = static_cast<int64_t>(space.TotalBytes);
  pFacts.FreeSpace = static_cast<int64_t>(space.AvailableBytes);
}

TPreviewFacts ReadPreviewFacts(const std::shared_ptr<IHierarchicalObject>& pItem,
                               const std::string& pPath) {
  TPreviewFacts facts;
  facts.Path = pPath;
  if (pPath.starts_with(cVDiskPrefix)) {
    // Inside an image that is not mounted: what its reader knows.
    facts.InImage = true;
    if (!pItem)
      return facts;
    try {
      if (std::unique_ptr<IPositionalReader> reader = OpenItemContent(*pItem)) {
        int64_t size = 0;
        TLastError error;
        if (reader->GetSize(size, error))
          facts.Size = size;
      }
    } catch (const std::exception& e) {
      // The size stays unknown; the preview itself says why it cannot read.
      TDebug::Log("TPreviewPresenter: the size of " + pPath + " is not known: " + e.what());
    }
    return facts;
  }
  struct statx info {};
  if (::statx(AT_FDCWD, pPath.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_ATIME | STATX_BTIME,
              &info) != 0)
    return facts;
  facts.Known = true;
  facts.Folder = S_ISDIR(info.stx_mode);
  facts.Link = S_ISLNK(info.stx_mode);
  facts.Regular = S_ISREG(info.stx_mode);
  facts.Size = static_cast<int64_t>(info.stx_size);
  facts.Allocated = static_cast<int64_t>(info.stx_blocks) * 512;
  facts.Modified = info.stx_mtime.tv_sec;
  facts.Accessed = info.stx_atime.tv_sec;
  if (info.stx_mask & STATX_BTIME)
    facts.Created = info.stx_btime.tv_sec;
  if (facts.Folder)
    ReadMountRootFacts(facts);
  return facts;
}

namespace {

constexpr std::string_view cAudioMasks =
    "*.aac;*.ac3;*.aif;*.aiff;*.au;*.aup;*.a52;*.dts;*.flac;*.itdb;*.itl;*.mka;*.mp1;*.mp2;*.mp3;"
    "*.mpa;*.m3u;*.m4a;*.m4b;*.m4r;*.mid;*.midi;*.nra;*.ogg;*.rm;*.sfap*;*.spx;*.wav;*.wma;*.wpk;"
    "*.wpl;*.wmdb";
constexpr std::string_view cVideoMasks =
    "*.3gp;*.ape;*.avi;*.asf;*.wmv;*.divx;*.dv;*.fla;*.flv;*.idx;*.ifo;*.m1v;*.m2ts;*.m2v;*.m4v;"
    "*.mkv;*.mov;*.mp4;*.mpeg;*.mpg;*.mpeg1;*.mpeg2;*.mpeg4;*.mpv;*.mts;*.ogm;*.ra;*.snd;*.srt;"
    "*.sub;*.swc;*.swf;*.ts;*.vob;*.webm";
constexpr std::string_view cImageMasks =
    "*.ai;*.ani;*.arw;*.b3d;*.bmp;*.dib;*.cam;*.cdr;*.clp;*.crw;*.cr2;*.cr3;*.cur;*.dcm;*.dcx;"
    "*.dds;*.djvu;*.dng;*.dwg;*.iw44;*.ecw;*.emd;*.emf;*.eps;*.fh6;*.fh7;*.fh8;*.fh9;*.fh10;"
    "*.fh11;*.fpx;*.fsh;*.g3;*.gif;*.heic;*.heif;*.icl;*.ico;*.iff;*.indd;*.jp2;*.jpc;*.j2k;*.jpg;"
    "*.jpeg;*.jpe;*.jpm;*.kdc;*.k25;*.lwf;*.mef;*.mng;*.mos;*.mrw;*.nef;*.nlm;*.nol;*.ngg;*.orf;"
    "*.pbm;*.pcd;*.pcx;*.pef;*.pdn;*.pgm;*.png;*.pnx;*.ppm;*.ps;*.psd;*.psp;*.pspimage;*.qtif;"
    "*.raf;*.ras;*.raw;*.sff;*.skm;*.sgi;*.srf;*.sr2;*.svg;*.tga;*.tif;*.tiff;*.ufo;*.webp;*.wbmp;"
    "*.wmf;*.xbm;*.xpm";
constexpr std::string_view cDocumentMasks =
    "*.123;*.book;*.dic;*.doc;*.doc?;*.dot;*.dot?;*.fm;*.frx;*.lex;*.lwp;*.mde;*.mdt;*.mpp;*.mwp;"
    "*.nk2;*.odp;*.odt;*.odm;*.one*;*.pdf;*.pip;*.pot;*.potx;*.pps;*.ppt;*.ppt?;*.pwi;*.pub;"
    "*.rtf;*.sam;*.thmx;*.vdx;*.vsd;*.vsdx;*.vss;*.vst;*.vsx;*.wk?;*.xla;*.xlam;*.xlk;*.xls;"
    "*.xls?;*.xlt;*.xlt?";

bool MasksHold(std::string_view pMasks, const std::string& pText) {
  if (pText.empty())
    return false;
  std::string masks(pMasks);
  std::string text = pText;
  const auto lower = [](std::string& pValue) {
    std::transform(pValue.begin(), pValue.end(), pValue.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  };
  lower(masks);
  lower(text);
  return masks.find(text) != std::string::npos;
}

} // namespace

TPreviewItemKind PreviewItemKindOf(const std::string& pPath) {
  const size_t slash = pPath.find_last_of('/');
  const std::string name = slash == std::string::npos ? pPath : pPath.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  if (MasksHold(cAudioMasks, extension))
    return TPreviewItemKind::ikAudio;
  if (MasksHold(cVideoMasks, extension))
    return TPreviewItemKind::ikVideo;
  if (MasksHold(cImageMasks, extension))
    return TPreviewItemKind::ikImage;
  // No extension at all is "?" here, which the document list holds.
  std::string wildcard = extension.empty() ? "?" : extension.substr(0, extension.size() - 1) + "?";
  if (MasksHold(cDocumentMasks, extension) || MasksHold(cDocumentMasks, wildcard))
    return TPreviewItemKind::ikDocument;
  return TPreviewItemKind::ikGeneral;
}

std::vector<TPreviewProperty> PreviewPropertiesOf(const TPreviewFacts& pFacts) {
  std::vector<TPreviewProperty> rows;
  if (pFacts.MountRoot) {
    // A drive's root: the drive, not the folder.
    QString name = QString::fromStdString(pFacts.VolumeLabel);
    if (name.isEmpty())
      name = pFacts.Path == "/" ? Tr("File System") : QFileInfo(QString::fromStdString(pFacts.Path)).fileName();
    rows.push_back({Tr("Name"), name, false});
    if (pFacts.Capacity >= 0) {
      rows.push_back({Tr("Total size"), FormatBytes(pFacts.Capacity), false});
      rows.push_back({Tr("Free space"), FormatBytes(pFacts.FreeSpace), false});
    }
    rows.push_back({Tr("File system"), QString::fromStdString(pFacts.FileSystem), false});
    return rows;
  }
  const QString folder = ParentFolderOf(pFacts.Path);
  if (!folder.isEmpty())
    // Only a folder of this machine opens; a web item's is only shown.
    rows.push_back({Tr("Folder Path"), folder, !pFacts.InImage && pFacts.Path.starts_with('/')});
  if (!pFacts.Known) {
    if (pFacts.InImage && pFacts.Size >= 0)
      rows.push_back({Tr("Size"), FormatBytes(pFacts.Size), false});
    return rows;
  }
  if (!pFacts.Folder) {
    rows.push_back({Tr("Size"), FormatBytes(pFacts.Size), false});
    rows.push_back({Tr("Allocated"), FormatBytes(pFacts.Allocated), false});
  }
  QString type;
  if (pFacts.Folder)
    type = Tr("Folder");
  else if (pFacts.Link)
    type = Tr("Symbolic link");
  else if (pFacts.Regular)
    // By the name alone: the GUI thread reads nothing of the file. The
    // description in the program's language, which Qt's database does not
    // follow.
    type = DescriptionOfType(QMimeDatabase().mimeTypeForFile(
        QString::fromStdString(pFacts.Path), QMimeDatabase::MatchExtension));
  else
    type = Tr("Special file");
  rows.push_back({Tr("Type"), type, false});
  rows.push_back({Tr("Last Modified"), FormatTime(pFacts.Modified), false});
  rows.push_back({Tr("Last Accessed"), FormatTime(pFacts.Accessed), false});
  if (pFacts.Created)
    rows.push_back({Tr("Created"), FormatTime(*pFacts.Created), false});
  // The rows of its kind.
  const TPreviewItemKind kind = PreviewItemKindOf(pFacts.Path);
  // The file's own words: plain text, whatever they look like.
  const auto addDocumentRows = [&](std::initializer_list<std::pair<std::string_view, const char*>> pRows) {
    for (const auto& [own, caption] : pRows)
      for (const auto& [name, value] : pFacts.DocumentProperties)
        if (name == own)
          rows.push_back({Tr(caption), QString::fromStdString(value), false});
  };
  const detail::TMediaProperties& media = pFacts.Media;
  const auto addText = [&](const char* pCaption, const std::string& pValue) {
    if (!pValue.empty())
      rows.push_back({Tr(pCaption), QString::fromStdString(pValue), false});
  };
  const auto addDuration = [&] {
    if (media.Duration < 0)
      return;
    const auto seconds = static_cast<int64_t>(media.Duration);
    rows.push_back({Tr("Length"),
                    QStringLiteral("%1:%2:%3")
                        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                        .arg(seconds % 60, 2, 10, QLatin1Char('0')),
                    false});
  };
  const auto addBitRate = [&](const char* pCaption) {
    if (media.BitRate > 0)
      rows.push_back({Tr(pCaption), Tr("%1 kbps").arg(QLocale().toString(qRound64(media.BitRate / 1000.0))), false});
  };
  switch (kind) {
  case TPreviewItemKind::ikAudio:
    addDuration();
    addBitRate(TrNoop("Bit rate"));
    addText(TrNoop("Title"), media.Title);
    addText(TrNoop("Contributing artists"), media.Artist);
    addText(TrNoop("Album"), media.Album);
    addText(TrNoop("Genre"), media.Genre);
    addText(TrNoop("Year"), media.Year);
    break;
  case TPreviewItemKind::ikVideo:
    addDuration();
    if (media.FrameWidth > 0 && media.FrameHeight > 0) {
      rows.push_back({Tr("Frame width"), QString::number(media.FrameWidth), false});
      rows.push_back({Tr("Frame height"), QString::number(media.FrameHeight), false});
    }
    if (media.FrameRate > 0)
      rows.push_back({Tr("Frame rate"),
                      Tr("%1 frames/second").arg(QLocale().toString(media.FrameRate, 'g', 4)), false});
    addBitRate(TrNoop("Total bitrate"));
    break;
  case TPreviewItemKind::ikImage: {
    if (pFacts.ImageWidth > 0 && pFacts.ImageHeight > 0)
      rows.push_back({Tr("Dimensions"),
                      Tr("%1 x %2").arg(pFacts.ImageWidth).arg(pFacts.ImageHeight), false});
    // EXIF writes "YYYY:MM:DD HH:MM:SS"; shown as the other times are.
    QString taken = QString::fromStdString(media.DateTaken);
    if (taken.size() >= 10 && taken[4] == QLatin1Char(':') && taken[7] == QLatin1Char(':')) {
      taken[4] = QLatin1Char('-');
      taken[7] = QLatin1Char('-');
    }
    if (!taken.isEmpty())
      rows.push_back({Tr("Date taken"), taken, false});
    addText(TrNoop("Camera maker"), media.CameraMaker);
    addText(TrNoop("Camera model"), media.CameraModel);
    if (media.BitDepth > 0)
      rows.push_back({Tr("Bit depth"), QString::number(media.BitDepth), false});
    std::string keywords;
    for (const std::string& keyword : media.Keywords)
      keywords += (keywords.empty() ? "" : "; ") + keyword;
    addText(TrNoop("Keywords"), keywords);
    if (media.Rating >= 0)
      rows.push_back({Tr("Rating"),
                      QString(media.Rating, QChar(0x2605)) + QString(5 - media.Rating, QChar(0x2606)),
                      false});
    break;
  }
  case TPreviewItemKind::ikDocument:
    addDocumentRows({{"Title", TrNoop("Title")},
                     {"Author", TrNoop("Author")},
                     {"Last saved by", TrNoop("Last saved by")},
                     {"Keywords", TrNoop("Keywords")},
                     {"Description", TrNoop("Comments")}});
    if (pFacts.PageCount > 0)
      rows.push_back({Tr("Pages"), QString::number(pFacts.PageCount), false});
    else
      addDocumentRows({{"Pages", TrNoop("Pages")}});
    addDocumentRows({{"Slides", TrNoop("Slides")}});
    break;
  case TPreviewItemKind::ikGeneral:
    addDocumentRows({{"Keywords", TrNoop("Keywords")}, {"Description", TrNoop("Description")}});
    break;
  }
  return rows;
}

namespace {

/// The folder row's value: a link to the folder, cut in the middle to the
/// room the captions leave it, so that its end (the folder's own name)
/// stays in view and the details never scroll sideways; the whole path is
/// its tip and its name for a screen reader.
class TFolderLinkLabel : public QLabel {
public:
  TFolderLinkLabel(const QString& pFolder, QWidget* pParent) : QLabel(pParent), fFolder(pFolder) {
    setTextFormat(Qt::RichText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAccessibleName(pFolder);
    Elide();
  }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
  // One link only: Tab and Shift+Tab leave the label as they leave any other
  // stop (the label's own moving between its links kept the focus there for
  // good), and Enter or Space opens the folder.
  bool focusNextPrevChild(bool pNext) override { return QWidget::focusNextPrevChild(pNext); }
  void keyPressEvent(QKeyEvent* pEvent) override {
    if (!OpensTheLink(*pEvent))
      return QLabel::keyPressEvent(pEvent);
    pEvent->accept();
    emit linkActivated(QStringLiteral("#folder"));
  }
  // A keyboard user sees where the focus is.
  void paintEvent(QPaintEvent* pEvent) override {
    QLabel::paintEvent(pEvent);
    if (!hasFocus())
      return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // Around the link's text, which lies at the right of the row.
    QRect around = contentsRect();
    const int width = fontMetrics().horizontalAdvance(fShown) + 4;
    if (width < around.width())
      around.setLeft(around.right() - width);
    option.rect = around;
    option.backgroundColor = palette().color(backgroundRole());
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
  }
  void focusInEvent(QFocusEvent* pEvent) override {
    QLabel::focusInEvent(pEvent);
    update();
  }
  void focusOutEvent(QFocusEvent* pEvent) override {
    QLabel::focusOutEvent(pEvent);
    update();
  }
  void resizeEvent(QResizeEvent* pEvent) override {
    QLabel::resizeEvent(pEvent);
    Elide();
  }
  void changeEvent(QEvent* pEvent) override {
    QLabel::changeEvent(pEvent);
    if (pEvent->type() == QEvent::FontChange)
      Elide();
  }

private:
  static bool OpensTheLink(const QKeyEvent& pEvent) {
    const int key = pEvent.key();
    return (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
           (pEvent.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  }
  void Elide() {
    const QString shown =
        fontMetrics().elidedText(fFolder, Qt::ElideMiddle, std::max(0, contentsRect().width() - 4));
    fShown = shown;
    const QString html = QStringLiteral("<a href=\"#folder\">%1</a>").arg(shown.toHtmlEscaped());
    if (text() != html)
      setText(html);
  }
  QString fFolder;
  QString fShown;
};

} // namespace

TPreviewPane::TPreviewPane(QWidget* pParent) : QFrame(pParent) {
  setObjectName("Preview");
  // A stop of the Tab key of its own (the arrow and page keys scroll what
  // it shows), a panel named "Preview" to a screen reader.
  setFocusPolicy(Qt::StrongFocus);
  SetAccessibleRole(*this, QAccessible::Pane);
  setAccessibleName(Tr("Preview"));
  auto* layout = new QVBoxLayout(this);
  const int margin = ScaleToControlDpi(this, 6);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(ScaleToControlDpi(this, 4));
  // The header: the item's icon and name, drawn as plain text (a file's
  // name is outside input, never markup), its whole path as the hint.
  fTitle = new TVellPathLabel(this);
  fTitle->setObjectName("PreviewTitle");
  QFont bold = fTitle->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.4);
  fTitle->setFont(bold);
  fTitle->setFixedHeight(std::max(ScaleToControlDpi(this, 32),
                                  QFontMetrics(bold).height() * 13 / 10));
  layout->addWidget(fTitle);

  fSplitter = new QSplitter(Qt::Vertical, this);
  fSplitter->setObjectName("PreviewSplitter");
  fSplitter->setChildrenCollapsible(false);
  auto* upper = new QWidget(fSplitter);
  auto* upperLayout = new QVBoxLayout(upper);
  upperLayout->setContentsMargins(0, 0, 0, 0);
  upperLayout->setSpacing(ScaleToControlDpi(this, 4));
  fStack = new QStackedWidget(upper);
  fMessage = new QLabel(fStack);
  fMessage->setTextFormat(Qt::PlainText);
  fMessage->setAlignment(Qt::AlignCenter);
  fMessage->setWordWrap(true);
  fMessage->setForegroundRole(QPalette::PlaceholderText);
  fText = new QPlainTextEdit(fStack);
  fText->setObjectName("PreviewText");
  // A click puts the focus here: a screen reader then says what it reads.
  fText->setAccessibleName(Tr("Preview"));
  fText->setReadOnly(true);
  // A click selects in it; Tab stops at the pane, which scrolls it.
  fText->setFocusPolicy(Qt::ClickFocus);
  fText->setFrameShape(QFrame::NoFrame);
  fText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  fText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  fImage = new QLabel(fStack);
  fImage->setAlignment(Qt::AlignCenter);
  // A picture never holds the splitter open: it was made for the room.
  fImage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  fPage = new QWidget(fStack);
  auto* pageLayout = new QVBoxLayout(fPage);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  fPageImage = new QLabel(fPage);
  fPageImage->setAlignment(Qt::AlignCenter);
  fPageImage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  fPageCount = new QLabel(fPage);
  fPageCount->setTextFormat(Qt::PlainText);
  fPageCount->setAlignment(Qt::AlignCenter);
  fPageCount->setForegroundRole(QPalette::PlaceholderText);
  pageLayout->addWidget(fPageImage, 1);
  pageLayout->addWidget(fPageCount);
  fStack->addWidget(fMessage);
  fStack->addWidget(fText);
  fStack->addWidget(fImage);
  fStack->addWidget(fPage);
  fThumbnail = new TVellThumbnailImage(fStack);
  fThumbnail->setObjectName("PreviewThumbnail");
  fThumbnail->IconInstead = false;
  fThumbnail->SetCenterVertically(true);
  fThumbnail->SetParentBackground(true);
  fThumbnail->OnProgress = [this](QObject*, TProgressStage pStage, uint8_t, bool, const QRect&,
                                  const std::string&) {
    if (pStage != TProgressStage::psEnding || !fAwaitingThumbnail)
      return;
    fAwaitingThumbnail = false;
    fLoading = false;
    if (fThumbnail->IsEmpty())
      ShowMessage(fThumbnailFallback);
  };
  fStack->addWidget(fThumbnail);
  fWebHost = new QWidget(fStack);
  fWebHost->setObjectName("PreviewWebHost");
  (new QVBoxLayout(fWebHost))->setContentsMargins(0, 0, 0, 0);
  fStack->addWidget(fWebHost);
  upperLayout->addWidget(fStack, 1);
  fSnippet = new QLabel(upper);
  fSnippet->setObjectName("PreviewSnippet");
  fSnippet->setWordWrap(true);
  fSnippet->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fSnippet->hide();
  upperLayout->addWidget(fSnippet);

  auto* scroll = new QScrollArea(fSplitter);
  scroll->setObjectName("PreviewDetails");
  scroll->setFrameShape(QFrame::NoFrame);
  // Not a stop of the Tab key by itself: only the folder row's link is.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  // The values wrap or are cut to the pane's width: nothing to scroll to.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fDetails = new QWidget(scroll);
  fDetailsGrid = new QGridLayout(fDetails);
  fDetailsGrid->setContentsMargins(ScaleToControlDpi(this, 4), 0, ScaleToControlDpi(this, 4), 0);
  fDetailsGrid->setColumnStretch(0, 3);
  fDetailsGrid->setColumnStretch(1, 7);
  scroll->setWidget(fDetails);
  fSplitter->addWidget(upper);
  fSplitter->addWidget(scroll);
  fSplitter->setStretchFactor(0, 7);
  fSplitter->setStretchFactor(1, 3);
  layout->addWidget(fSplitter, 1);
  ShowNothing();
}

TPreviewPane::~TPreviewPane() {
  UnloadWebPage();
}

void TPreviewPane::UnloadWebPage() {
  ++fWebLoad;
  if (fWeb) {
    fWeb->Unload();
    fWeb.reset();
  }
}

bool TPreviewPane::ShowWebPage(const QString& pUrl, std::function<void(bool)> pLoaded) {
  UnloadWebPage();
  const uint64_t load = fWebLoad;
  detail::IWebPreviewModule* module = nullptr;
  try {
    module = &ProgramModuleInterface<detail::IWebPreviewModule>(
        detail::cWebPreviewModuleFile, detail::cWebPreviewModuleEntry, detail::cWebPreviewModuleVersion);
  } catch (const std::exception& e) {
    fLoading = false;
    ShowMessage(Tr("Web pages cannot be previewed here:\n%1").arg(QString::fromUtf8(e.what())));
    return false;
  }
  std::string error;
  const std::string profile = WebPreviewProfileFolder(error);
  if (profile.empty()) {
    fLoading = false;
    ShowMessage(Tr("Web pages cannot be previewed: no private folder for the browser profile.\n%1")
                    .arg(QString::fromStdString(error)));
    return false;
  }
  fWeb = module->Create(fWebHost, QString::fromStdString(profile));
  fWebHost->layout()->addWidget(fWeb->View());
  fStack->setCurrentWidget(fWebHost);
  // The page may answer after the pane moved on, or after its end.
  QPointer<TPreviewPane> self = this;
  fWeb->Load(QUrl(pUrl), [self, load, pLoaded = std::move(pLoaded)](bool pOk) {
    if (!self || self->fWebLoad != load)
      return;
    self->fLoading = false;
    if (!pOk)
      self->ShowMessage(Tr("The web page cannot be shown."));
    if (pLoaded)
      pLoaded(pOk);
  });
  return true;
}

bool TPreviewPane::ShowsWebPage() const {
  return fWeb && fStack->currentWidget() == fWebHost;
}

void TPreviewPane::WebPageText(std::function<void(const QString&)> pDone) {
  if (fWeb)
    fWeb->PageText(std::move(pDone));
}

void TPreviewPane::ShowMessage(const QString& pText) {
  fAwaitingThumbnail = false;
  fThumbnail->Clear();
  fShownImage = QImage();
  fImage->clear();
  fPageImage->clear();
  fPageCount->clear();
  fMessage->setText(pText);
  fStack->setCurrentWidget(fMessage);
}

void TPreviewPane::ClearProperties() {
  fProperties.clear();
  fValueLabels.clear();
  while (QLayoutItem* item = fDetailsGrid->takeAt(0)) {
    if (QWidget* widget = item->widget())
      widget->deleteLater();
    delete item;
  }
}

void TPreviewPane::keyPressEvent(QKeyEvent* pEvent) {
  // The keys that move through a text scroll the shown one.
  switch (pEvent->key()) {
  case Qt::Key_Up:
  case Qt::Key_Down:
  case Qt::Key_PageUp:
  case Qt::Key_PageDown:
  case Qt::Key_Home:
  case Qt::Key_End:
    if (fStack->currentWidget() == fText) {
      QCoreApplication::sendEvent(fText, pEvent);
      return;
    }
    break;
  default:
    break;
  }
  QFrame::keyPressEvent(pEvent);
}

void TPreviewPane::ShowNothing() {
  UnloadWebPage();
  fShowsPath = false;
  fLoading = false;
  ShowHeader({}, Tr("Preview").toStdString(), {});
  setAccessibleDescription({});
  fText->clear();
  fSnippet->clear();
  fSnippet->hide();
  ClearProperties();
  ShowMessage(Tr("Select a result to see its preview."));
}

void TPreviewPane::OpenIfCollapsed() {
  if (fShowsPath)
    return;
  const int collapsed = ScaleToControlDpi(this, 20);
  const int open = ScaleToControlDpi(this, 240);
  // The pane, or the frame it sits in, is one side of a splitter; that side's
  // width counts (the pane's own layout keeps it at its minimum width inside
  // a side closed to nothing).
  QWidget* side = this;
  while (side->parentWidget() && !qobject_cast<QSplitter*>(side->parentWidget()))
    side = side->parentWidget();
  auto* splitter = qobject_cast<QSplitter*>(side->parentWidget());
  if (!splitter) {
    if (width() < collapsed)
      resize(open, height());
    return;
  }
  const int index = splitter->indexOf(side);
  QList<int> sizes = splitter->sizes();
  if (index < 0 || index >= sizes.size() || sizes[index] >= collapsed)
    return;
  // The room comes from the largest neighbour.
  int donor = -1;
  for (int i = 0; i < sizes.size(); ++i)
    if (i != index && (donor < 0 || sizes[i] > sizes[donor]))
      donor = i;
  const int wanted = open - sizes[index];
  if (donor >= 0)
    sizes[donor] = std::max(sizes[donor] - wanted, 1);
  sizes[index] = open;
  splitter->setSizes(sizes);
}

void TPreviewPane::ShowPath(const std::string& pName, const std::string& pPath, bool pFolder) {
  UnloadWebPage();
  fShowsPath = true;
  const QString path = QString::fromStdString(pPath);
  // A file or folder of this machine opens with a double click and has
  // the item's menu; an item of the web or inside an image is only named.
  ShowHeader(pPath.starts_with('/') ? pPath : std::string(), pName, pPath);
  setAccessibleDescription(QString::fromStdString(pName));
  // Nothing of the load before stays: its text, marks, failure or details.
  fText->clear();
  fSnippet->clear();
  fSnippet->hide();
  ClearProperties();
  if (pFolder) {
    fLoading = false;
    ShowMessage(Tr("Folder\n%1").arg(path));
    return;
  }
  fLoading = true;
  ShowMessage(Tr("Loading the preview..."));
}

void TPreviewPane::ShowContent(const TPreviewContent& pContent) {
  fLoading = false;
  TSelectionOptions options;
  options.BackColor = HighlightColor();
  options.FontColor = palette().color(QPalette::Text);
  switch (pContent.Kind) {
  case TPreviewContent::TKind::pkText:
    fText->setPlainText(pContent.Text);
    fStack->setCurrentWidget(fText);
    ShowHits(pContent.Hits, options);
    if (pContent.FirstHit >= 0)
      ScrollTo(pContent.FirstHit);
    break;
  case TPreviewContent::TKind::pkImage:
    fShownImage = pContent.Image;
    fImage->setPixmap(QPixmap::fromImage(pContent.Image));
    fStack->setCurrentWidget(fImage);
    break;
  case TPreviewContent::TKind::pkPdfPage:
    fShownImage = pContent.Image;
    fPageImage->setPixmap(QPixmap::fromImage(pContent.Image));
    fPageCount->setText(Tr("Page 1 of %1").arg(pContent.PageCount));
    fStack->setCurrentWidget(fPage);
    break;
  case TPreviewContent::TKind::pkMessage:
    ShowMessage(pContent.Text);
    break;
  case TPreviewContent::TKind::pkThumbnail:
    ShowMessage(pContent.Text);
    // Shown, the thumbnail asks the thumbnail pool at its own size; the
    // message stays where there is none. A pane out of sight asks nothing.
    if (isVisible()) {
      fThumbnailFallback = pContent.Text;
      fStack->setCurrentWidget(fThumbnail);
      fLoading = true;
      fAwaitingThumbnail = true;
      fThumbnail->SetPath(pContent.ThumbnailPath);
    }
    break;
  }
  ShowSnippet(pContent.Snippet, pContent.SnippetHit);
}

void TPreviewPane::ShowSnippet(const QString& pSnippet, TTextHit pHit) {
  if (pSnippet.isEmpty()) {
    fSnippet->clear();
    fSnippet->hide();
    return;
  }
  // The snippet comes from the file: escaped, with only its hit marked.
  const QString& s = pSnippet;
  QString html;
  if (pHit.Length > 0 && pHit.Start >= 0 && pHit.Start + pHit.Length <= s.size())
    html = s.left(pHit.Start).toHtmlEscaped() +
           QStringLiteral("<span style=\"background-color:%1\">%2</span>")
               .arg(HighlightColor().name(), s.mid(pHit.Start, pHit.Length).toHtmlEscaped()) +
           s.mid(pHit.Start + pHit.Length).toHtmlEscaped();
  else
    html = s.toHtmlEscaped();
  fSnippet->setTextFormat(Qt::RichText);
  fSnippet->setText(html);
  fSnippet->setProperty("plainSnippet", s);
  fSnippet->show();
}

void TPreviewPane::ShowProperties(const std::vector<TPreviewProperty>& pProperties) {
  ClearProperties();
  fProperties = pProperties;
  int row = 0;
  for (const TPreviewProperty& property : fProperties) {
    auto* caption = new QLabel(property.Caption, fDetails);
    caption->setTextFormat(Qt::PlainText);
    caption->setForegroundRole(QPalette::PlaceholderText);
    QLabel* value = nullptr;
    if (property.Folder) {
      // A link whose target is not the value: the value is only shown, and
      // the click opens the folder the pane holds.
      value = new TFolderLinkLabel(property.Value, fDetails);
      value->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
      const QString folder = property.Value;
      connect(value, &QLabel::linkActivated, this, [this, folder] { emit FolderActivated(folder); });
    } else {
      // Values may come from the file (outside input): never markup, never a link.
      value = new QLabel(fDetails);
      value->setTextFormat(Qt::PlainText);
      value->setText(property.Value);
      value->setTextInteractionFlags(Qt::TextSelectableByMouse);
      value->setWordWrap(true);
      // A value wraps in the room the captions leave; it never widens the
      // details (they would scroll sideways and hide the values).
      value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    value->setObjectName("PreviewPropertyValue");
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setToolTip(property.Value);
    fDetailsGrid->addWidget(caption, row, 0);
    fDetailsGrid->addWidget(value, row, 1);
    // Shown now, not at the layout's next turn, so that the rows' height
    // is known below.
    caption->show();
    value->show();
    fValueLabels.push_back(value);
    ++row;
  }
  fDetailsGrid->setRowStretch(row, 1);
  // The rows show whole where the pane has room; the preview keeps at least
  // three fifths of it.
  const int wanted = fDetails->sizeHint().height() + ScaleToControlDpi(this, 4);
  const int room = std::max(0, fSplitter->height() * 2 / 5);
  const int details = std::min(wanted, room);
  if (details > 0 && fSplitter->sizes().size() == 2)
    fSplitter->setSizes({fSplitter->height() - details, details});
}

QColor TPreviewPane::HighlightColor() {
  return IsDarkStyleActive() ? QColor(0x80, 0x80, 0x00) : QColor(0xFF, 0xFF, 0x00);
}

void TPreviewPane::ShowHits(const std::vector<TTextHit>& pHits, const TSelectionOptions& pOptions) {
  QList<QTextEdit::ExtraSelection> selections = fText->extraSelections();
  QTextDocument* document = fText->document();
  const int length = document->characterCount();
  for (const TTextHit& hit : pHits) {
    if (hit.Start < 0 || hit.Length <= 0 || hit.Start + hit.Length >= length)
      continue;
    QTextEdit::ExtraSelection selection;
    selection.cursor = QTextCursor(document);
    selection.cursor.setPosition(hit.Start);
    selection.cursor.setPosition(hit.Start + hit.Length, QTextCursor::KeepAnchor);
    selection.format.setBackground(pOptions.BackColor);
    selection.format.setForeground(pOptions.FontColor);
    selections.append(selection);
  }
  fText->setExtraSelections(selections);
}

int TPreviewPane::SelectString(const QString& pTerm, const TSelectionOptions& pOptions) {
  int first = -1;
  const std::vector<TTextHit> hits = FindTextHits(fText->toPlainText(), pTerm, pOptions.IgnoreCase,
                                                  pOptions.WholeWord, fMaxHitsToHighlight, first);
  ShowHits(hits, pOptions);
  return first;
}

void TPreviewPane::UnselectAll() {
  fText->setExtraSelections({});
}

void TPreviewPane::ScrollTo(int pPosition) {
  QTextCursor cursor(fText->document());
  cursor.setPosition(std::clamp(pPosition, 0, fText->document()->characterCount() - 1));
  fText->setTextCursor(cursor);
  fText->ensureCursorVisible();
}

std::vector<TTextHit> TPreviewPane::MarkedHits() const {
  std::vector<TTextHit> hits;
  for (const QTextEdit::ExtraSelection& selection : fText->extraSelections())
    hits.push_back({selection.cursor.selectionStart(),
                    selection.cursor.selectionEnd() - selection.cursor.selectionStart()});
  return hits;
}

QSize TPreviewPane::PreviewArea() const {
  if (fStack->size().isEmpty())
    return QSize(256, 256);
  // The details take up to two fifths below, and a page its count line.
  const int line = fontMetrics().height() * 2;
  const int height = std::min(fStack->height(), fSplitter->height() * 3 / 5 - line);
  return QSize(fStack->width(), std::max(height, line));
}

QImage TPreviewPane::ShownImage() const {
  return ShowsImage() || ShowsPdfPage() ? fShownImage : QImage();
}

QString TPreviewPane::TitleText() const {
  return QString::fromStdString(fTitle->DisplayPath());
}

void TPreviewPane::ShowHeader(const std::string& pPath, const std::string& pName,
                              const std::string& pHint) {
  // Only an item of this machine has an icon; the pane's own title and an
  // entry only named start at the pane's edge, with no empty room before.
  fTitle->SetShowIcon(!pPath.empty());
  fTitle->SetPath(pPath);
  fTitle->ExecuteOnDblClick = !pPath.empty();
  fTitle->ShellContextMenu = !pPath.empty();
  fTitle->SetDisplayPath(pName);
  fTitle->SetHint(pHint);
}

QString TPreviewPane::PreviewText() const {
  if (fStack->currentWidget() == fText)
    return fText->toPlainText();
  if (fStack->currentWidget() == fMessage)
    return fMessage->text();
  return {};
}

bool TPreviewPane::ShowsImage() const {
  return fStack->currentWidget() == fImage;
}

bool TPreviewPane::ShowsThumbnail() const {
  return fStack->currentWidget() == fThumbnail && !fThumbnail->IsEmpty();
}

bool TPreviewPane::ShowsPdfPage() const {
  return fStack->currentWidget() == fPage;
}

QString TPreviewPane::PageCountText() const {
  return ShowsPdfPage() ? fPageCount->text() : QString();
}

QString TPreviewPane::SnippetText() const {
  return fSnippet->isHidden() ? QString() : fSnippet->property("plainSnippet").toString();
}

QString TPreviewPane::PropertyValue(const QString& pCaption) const {
  for (const TPreviewProperty& property : fProperties)
    if (property.Caption == pCaption)
      return property.Value;
  return {};
}

QLabel* TPreviewPane::PropertyLabel(const QString& pCaption) const {
  for (size_t i = 0; i < fProperties.size() && i < fValueLabels.size(); ++i)
    if (fProperties[i].Caption == pCaption)
      return fValueLabels[i];
  return nullptr;
}

TPreviewPresenter::TPreviewPresenter(
    TPreviewPane& pPane, std::shared_ptr<IPresenterManager<IHierarchicalObject>> pPresenterManager,
    TGetSearchTerms pGetSearchTerms, TOpenFolder pOpenFolder)
    : TVuveZadedOrovoraravPresenter<IHierarchicalObject>(std::move(pPresenterManager),
                                                         PreviewPresenterID),
      fPane(&pPane), fGetSearchTerms(std::move(pGetSearchTerms)), fOpenFolder(std::move(pOpenFolder)) {
  // The root tells of all its items; the pane shows one.
  SetUpdateOnElements(TReactOnElementsConfiguration::CurrentElementOnly);
  QObject::connect(&pPane, &TPreviewPane::FolderActivated, &pPane, [this](const QString& pFolder) {
    if (fOpenFolder)
      fOpenFolder(pFolder.toStdString());
  });
  // The captions of the properties and the pane's messages are made when an
  // item is shown: shown again in a new language.
  fLanguageChange = std::make_unique<TLanguageChangeSubscription>([this] {
    if (!IsCancellationRequested())
      ShowCurrentObject();
  });
}

TPreviewPresenter::~TPreviewPresenter() {
  fLanguageChange.reset();
  fLoadToken.Cancel();
  if (fPane)
    QObject::disconnect(fPane, &TPreviewPane::FolderActivated, fPane, nullptr);
}

void TPreviewPresenter::Update(const std::shared_ptr<IHierarchicalObject>& pObject,
                               TUpdateLevel pUpdateLevel) {
  // A change of the settings keeps what is shown; the next load reads the
  // search's terms anew.
  if (pUpdateLevel == TUpdateLevel::ualConfigChanged)
    return;
  const std::shared_ptr<IHierarchicalObject> before = GetCurrentObject();
  TVuveZadedOrovoraravPresenter<IHierarchicalObject>::Update(pObject, pUpdateLevel);
  // An item to show in a pane that was closed to a sliver: open it.
  if (GetCurrentObject() && fPane)
    fPane->OpenIfCollapsed();
  // The object shown already is not read again (its root's changes are).
  if (GetCurrentObject() != before || !before)
    ShowCurrentObject();
}

void TPreviewPresenter::UpdateStatus(TUpdateLevel pUpdateLevel) {
  (void)pUpdateLevel;
  ShowCurrentObject();
}

void TPreviewPresenter::ShowCurrentObject() {
  // Whatever is still being read is of no use now.
  fLoadToken.Reset();
  const uint64_t load = ++fLoad;
  if (!fPane)
    return;
  // The current object, not the one asked for: a gone object is none.
  std::shared_ptr<IHierarchicalObject> object = GetCurrentObject();
  if (!object) {
    fPane->ShowNothing();
    return;
  }
  std::string path = object->GetFullPath();
  const bool folder = object->IsFolder();
  const TPreviewHandlerKind handler = ChoosePreviewHandler(
      path, object->GetFormattedString(MetaDataColumn(TViewType::vt_ProtocolPrefix)), folder);
  fPane->ShowPath(object->GetObjectName(), path, folder);
  // Everything the worker needs, by value: it reads nothing of the pane or
  // of this presenter.
  std::vector<TPreviewSearchTerm> terms = fGetSearchTerms ? fGetSearchTerms() : std::vector<TPreviewSearchTerm>();
  const std::shared_ptr<ICancellationToken> token = fLoadToken.Get();
  const QSize area = fPane->PreviewArea();
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  const bool web = handler == TPreviewHandlerKind::phkWeb;
  if (web)
    fPane->ShowWebPage(QString::fromStdString(path), {});
  TAsyncProcedure::CreateAndQueue(
      [object = std::move(object), path = std::move(path), area, terms = std::move(terms), token,
       weak, load, folder, web]() mutable {
        TPreviewContent content;
        if (web)
          content = WebPreviewSnippet(*object, terms);
        else if (!folder)
          content = LoadPreviewContent(object, path, area, terms, token);
        if (token->IsCancellationRequested())
          return;
        TPreviewFacts loaded = std::move(content.Facts);
        content.Facts = ReadPreviewFacts(object, path);
        content.Facts.PageCount = content.PageCount;
        content.Facts.ImageWidth = loaded.ImageWidth;
        content.Facts.ImageHeight = loaded.ImageHeight;
        content.Facts.DocumentProperties = std::move(loaded.DocumentProperties);
        content.Facts.Media = std::move(loaded.Media);
        object.reset();
        if (token->IsCancellationRequested())
          return;
        TDispatcher::Queue([weak, load, folder, web, content = std::move(content)] {
          // Without a GUI thread any more (the program ends) nothing is shown.
          if (!TDispatcher::IsMainThread())
            return;
          std::shared_ptr<TInterfacedObject> self = weak.lock();
          auto* presenter = dynamic_cast<TPreviewPresenter*>(self.get());
          if (!presenter || presenter->IsCancellationRequested())
            return;
          if (folder || web) {
            // The web view stays: only the details and the snippet are new.
            if (load != presenter->fLoad.load() || !presenter->fPane || !presenter->GetCurrentObject())
              return;
            if (web)
              presenter->fPane->ShowSnippet(content.Snippet, content.SnippetHit);
            presenter->fPane->ShowProperties(PreviewPropertiesOf(content.Facts));
            return;
          }
          presenter->ShowLoaded(load, content);
        });
      },
      token);
}

void TPreviewPresenter::ShowLoaded(uint64_t pLoad, const TPreviewContent& pContent) {
  if (pLoad != fLoad.load() || !fPane || !GetCurrentObject())
    return;
  fPane->ShowContent(pContent);
  fPane->ShowProperties(PreviewPropertiesOf(pContent.Facts));
}

void TPreviewPresenter::Dispose() {
  fLanguageChange.reset();
  fLoadToken.Reset();
  ++fLoad;
  TVuveZadedOrovoraravPresenter<IHierarchicalObject>::Dispose();
  if (fPane)
    fPane->ShowNothing();
}

} // namespace norvane
