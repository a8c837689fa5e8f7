// The preview pane at the right of the result list and its presenter: the
// current object of the presenter manager (the focused result) shown as the
// first page of a PDF document, the text of an office document or a text
// file with the hits of the search's content conditions marked, or an
// image; below a splitter, its details (folder, size, type, times). It is
// shown again when its root reports a change of it.
//
// Every load runs on a worker of the global pool: the file is read, the
// previewer chosen (PDF, document text, image, text, in that order; the
// first that shows the file wins, and one that claims the file but fails
// leaves the reason to the fallback message), the hits found and the
// details read there. The worker gets the item and the search terms by
// value and touches no widget; its result is handed to the GUI thread and
// shown only when its load number is still the newest. A newer object
// cancels the older load through its token; a load that does not stop is
// left to finish and its result dropped, never killed. No temporary file is
// written: PDF pages are rendered from the file's own bytes.
//
// An item of a SharePoint search or library is a web page: it is shown in a
// web view (Qt WebEngine, in a module loaded on the first such item) with a
// browser profile in a folder private to the user, and its load callback
// reaches the pane only while that page is still the one asked for.
//
// GUI thread only, unless a member says otherwise.
#pragma once

#include "app/detail/MediaPropertiesModule.h"
#include "concurrency/ThreadingWorkItems.h"
#include "presenters/PresenterManager.h"
#include "presenters/RootFollowingPresenter.h"
#include "services/Localization.h"

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QStackedWidget;

namespace norvane {

class IExpression;
class IPositionalReader;
class TVellPathLabel;
class TVellThumbnailImage;
namespace detail {
class IWebPreview;
}

/// Which previewer shows an item.
enum class TPreviewHandlerKind : uint8_t {
  /// The file previewers (PDF page, document text, image, text).
  phkFile,
  /// A web page in the web view.
  phkWeb,
  /// No preview at all (a folder of a web source).
  phkNone,
};

/// The handler choice for an item with pPath, its source's protocol prefix
/// (its vt_ProtocolPrefix text) and folder state: an http or https item of
/// a SharePoint source ("sharepoint_search:" or "sharepoint:", compared
/// case-sensitively) is a web page, or no preview for a folder; every other
/// item goes to the file previewers. Pure.
TPreviewHandlerKind ChoosePreviewHandler(const std::string& pPath, const std::string& pProtocolPrefix,
                                         bool pFolder);

/// The folder of the web preview's browser profile (cookies, storage,
/// cache): "$XDG_CACHE_HOME/norvane/web-preview", else
/// "$XDG_RUNTIME_DIR/norvane/web-preview", made with mode 0700 where missing
/// and used only when it is the user's own and closed to others (never the
/// shared temporary folder). Empty, with pError set, when neither can be
/// used. Blocking (file system); reads the environment.
std::string WebPreviewProfileFolder(std::string& pError);

/// Whether the PDF page previewer (its module) can be loaded here; where it
/// cannot, a PDF document is previewed by its text through the content
/// search's reader instead. Loads the module on the first call. Thread-safe.
bool PdfPagePreviewOnSystem();

/// One content condition of the active search, as the preview marks it.
struct TPreviewSearchTerm {
  QString Phrase;
  bool WholeWord = false;
  bool CaseSensitive = false;
};

/// The content conditions ("content:") of a search expression that the
/// preview can mark: active string conditions on the two file-content
/// columns, regular expressions left out. Pure.
std::vector<TPreviewSearchTerm> ContentSearchTermsOf(const std::shared_ptr<IExpression>& pExpression);

/// One marked hit: a range of the shown text (UTF-16 positions).
struct TTextHit {
  int Start = 0;
  int Length = 0;
};

/// How the hits of a term are found and coloured.
struct TSelectionOptions {
  QColor BackColor;
  QColor FontColor;
  bool IgnoreCase = true;
  bool WholeWord = false;
};

/// The positions of the first pMaxHits hits of pTerm in pText (none for an
/// empty term or pMaxHits <= 0), and in pFirst the first hit's position
/// whatever pMaxHits is (-1 when the term does not occur). A whole word has
/// a content-search word separator or the text's edge on each side. Pure.
std::vector<TTextHit> FindTextHits(const QString& pText, const QString& pTerm, bool pIgnoreCase,
                                   bool pWholeWord, int pMaxHits, int& pFirst);

/// One row of the details: its caption and its value, always shown as
/// plain text. Only a folder row (the item's folder) acts on a click, and
/// then it opens that folder, never the item.
struct TPreviewProperty {
  QString Caption;
  QString Value;
  bool Folder = false;
};

/// The kind of file whose own properties the details list: sound, film,
/// picture, document or anything else.
enum class TPreviewItemKind : uint8_t { ikGeneral, ikAudio, ikVideo, ikImage, ikDocument };

/// The kind of the file of pPath by its extension, as the details choose
/// their rows: the first of the audio, video, image and document name lists
/// that holds its ".ext" (case-insensitive, a part of a listed extension
/// counts); the document list also takes the ".ext" with its last letter
/// made "?" (".docx" as ".doc?"). Pure.
TPreviewItemKind PreviewItemKindOf(const std::string& pPath);

/// What the file system tells of a file or folder, read on the worker and
/// made into the details' rows on the GUI thread (formatting dates, numbers
/// and types reaches the locale and the MIME data, which stay on that
/// thread).
struct TPreviewFacts {
  std::string Path;
  /// Its statx answer is below (false: only the path is known).
  bool Known = false;
  /// Inside an image that is not mounted: only Size may be known.
  bool InImage = false;
  bool Folder = false;
  bool Link = false;
  bool Regular = false;
  int64_t Size = -1;
  int64_t Allocated = -1;
  int64_t Modified = 0;
  int64_t Accessed = 0;
  std::optional<int64_t> Created;
  /// A PDF document's pages (0: none shown).
  int PageCount = 0;
  /// An image's stored width and height in pixels (0: not an image, or not
  /// known).
  int ImageWidth = 0;
  int ImageHeight = 0;
  /// What an office or OpenDocument file says of itself (title, author,
  /// last saved by, keywords, description, pages, slides), in that order,
  /// as (caption, value); the values are the file's own words and are only
  /// ever shown as text.
  std::vector<std::pair<std::string, std::string>> DocumentProperties;
  /// What a sound, film or picture file says of itself (read only for
  /// those kinds; its texts, too, are shown as text only).
  detail::TMediaProperties Media;
  /// The folder is the mount point of a file system (a drive's root): the
  /// details show the drive instead of the folder.
  bool MountRoot = false;
  /// The file system's label ("" without one), type, size and the space
  /// free for the user (what df shows as available; -1 when not known).
  std::string VolumeLabel;
  std::string FileSystem;
  int64_t Capacity = -1;
  int64_t FreeSpace = -1;
};

/// The title, author, last author, keywords, description and the page and
/// slide counts that an Office Open XML (docProps/core.xml and app.xml) or
/// OpenDocument (meta.xml) file holds; empty for another file or one that
/// cannot be read. Blocking; any thread.
std::vector<std::pair<std::string, std::string>> ReadDocumentProperties(const IPositionalReader& pFile);

/// What a preview load found.
struct TPreviewContent {
  /// pkThumbnail: a file of this machine without a previewer of its own (a
  /// film, a font): the pane shows the desktop's thumbnail of it, else Text.
  enum class TKind : uint8_t { pkMessage, pkText, pkImage, pkPdfPage, pkThumbnail };
  TKind Kind = TKind::pkMessage;
  /// The text shown (pkText), or the message.
  QString Text;
  /// The image, or the PDF document's first page.
  QImage Image;
  /// The PDF document's pages.
  int PageCount = 0;
  /// The hits of the search terms in Text, at most MaxHitsToHighlight per
  /// term, and the first hit over all terms (-1 for none).
  std::vector<TTextHit> Hits;
  int FirstHit = -1;
  /// For a preview that cannot mark its hits (a PDF page): the text around
  /// the first hit, and that hit within it.
  QString Snippet;
  TTextHit SnippetHit;
  /// The file of a pkThumbnail.
  std::string ThumbnailPath;
  /// What the details show.
  TPreviewFacts Facts;

  static TPreviewContent Message(QString pText) {
    TPreviewContent content;
    content.Text = std::move(pText);
    return content;
  }
};

/// The most hits of one term that are marked.
inline constexpr int cMaxHitsToHighlight = 10;

/// Reads the preview of one file: from pItem's own reader when it has one
/// (an entry of an NTFS image that is not mounted), else from pPath. An
/// image or a page is made at most as large as pArea; the hits of pTerms
/// are found in the text. pCancel stops a long read (the result is then of
/// no use). Blocking; any thread.
TPreviewContent LoadPreviewContent(const std::shared_ptr<IHierarchicalObject>& pItem,
                                   const std::string& pPath, QSize pArea,
                                   const std::vector<TPreviewSearchTerm>& pTerms,
                                   const std::shared_ptr<ICancellationIndicator>& pCancel);

/// The facts of a file or folder by its path (statx without following a
/// link: a link is shown as itself), or what pItem's own reader knows when
/// the path is inside an image. Blocking; any thread.
TPreviewFacts ReadPreviewFacts(const std::shared_ptr<IHierarchicalObject>& pItem,
                               const std::string& pPath);
/// Marks the facts of a folder as a drive's root when its path is the mount
/// point of a file system (this process's mount table, the mount on top),
/// with the file system's label, type, size and free space. Blocking (a
/// network mount can take long); any thread.
void ReadMountRootFacts(TPreviewFacts& pFacts);

/// The streams, tags and picture metadata of a sound, film or picture file
/// (by PreviewItemKindOf of pPath), read through the media properties
/// module; empty for another kind, with Error set when the module is
/// missing or the file unreadable. Blocking; any thread.
detail::TMediaProperties ReadMediaProperties(const IPositionalReader& pReader, int64_t pSize,
                                             const std::string& pPath,
                                             const ICancellationIndicator& pCancel);

/// The details rows of pFacts: for a drive's root (a mount point) its name
/// (the label, else the mount point's name, "File System" for "/"), total
/// size, free space and file system; else folder, size, allocated, type and
/// times for every file, then those of its kind (PreviewItemKindOf): a sound's length,
/// bit rate, title, artists, album, genre and year; a film's length, frame
/// size and rate and total bit rate; a picture's dimensions, date taken,
/// camera, bit depth, keywords and rating; a document's title, author,
/// last author, keywords, comments, pages and slides; another file's
/// keywords and description. GUI thread.
std::vector<TPreviewProperty> PreviewPropertiesOf(const TPreviewFacts& pFacts);

/// The pane's control: a title line, the preview with its snippet below it,
/// and under a splitter the details grid.
class TPreviewPane : public QFrame {
  Q_OBJECT

public:
  explicit TPreviewPane(QWidget* pParent = nullptr);
  ~TPreviewPane() override;

  /// Nothing selected: the pane's hint.
  void ShowNothing();
  /// The title of the file or folder of pPath (pName its name) and, for a
  /// folder, its path; a file shows that its preview is on its way. Clears
  /// whatever an earlier load left (a failure, marks, details).
  void ShowPath(const std::string& pName, const std::string& pPath, bool pFolder);
  /// The preview of the file ShowPath named, with its hits marked in the
  /// highlight colour of the style.
  void ShowContent(const TPreviewContent& pContent);
  /// Shows the web page pUrl (after ShowPath named it) and calls pLoaded
  /// once with whether it loaded, unless the pane moved on before (a newer
  /// ShowPath, ShowNothing or ShowWebPage, or its end). False, with the
  /// reason shown, when the web view cannot be had here.
  bool ShowWebPage(const QString& pUrl, std::function<void(bool pOk)> pLoaded);
  /// A web page is shown (or loading).
  bool ShowsWebPage() const;
  /// The shown web page's text, when it comes (never after the pane moved on).
  void WebPageText(std::function<void(const QString& pText)> pDone);
  /// The snippet of a hit under a preview that cannot mark it (pSnippet
  /// is plain text; only pHit is marked); an empty one hides it.
  void ShowSnippet(const QString& pSnippet, TTextHit pHit);
  /// A pane that shows nothing and that its splitter squeezed to less than
  /// 20 pixels opens to 240 pixels (scaled to its dpi), taken from its
  /// neighbour.
  void OpenIfCollapsed();
  /// The details rows.
  void ShowProperties(const std::vector<TPreviewProperty>& pProperties);

  /// Marks the first MaxHitsToHighlight hits of pTerm in the shown text;
  /// the first hit's position, -1 when there is none. Earlier marks stay.
  int SelectString(const QString& pTerm, const TSelectionOptions& pOptions);
  /// Removes every mark.
  void UnselectAll();
  /// Brings a position of the shown text into view.
  void ScrollTo(int pPosition);
  int MaxHitsToHighlight() const { return fMaxHitsToHighlight; }
  void SetMaxHitsToHighlight(int pValue) { fMaxHitsToHighlight = pValue; }
  /// The marked ranges of the shown text.
  std::vector<TTextHit> MarkedHits() const;
  /// The colour hits are marked in: yellow, olive in the dark style.
  static QColor HighlightColor();

  QString TitleText() const;
  TVellPathLabel* Header() const { return fTitle; }
  /// The text shown (the file's text, or the message); empty for an image.
  QString PreviewText() const;
  bool ShowsImage() const;
  /// A PDF document's first page is shown.
  bool ShowsPdfPage() const;
  /// The page count line under a PDF page ("Page 1 of 3").
  QString PageCountText() const;
  /// The image or page shown (null when none).
  QImage ShownImage() const;
  /// The desktop's thumbnail of a file without a previewer is shown.
  bool ShowsThumbnail() const;
  TVellThumbnailImage* Thumbnail() const { return fThumbnail; }
  /// The snippet shown under a preview that cannot mark its hits.
  QString SnippetText() const;
  /// A file's preview is being read.
  bool IsLoading() const { return fLoading; }
  /// The room an image has.
  QSize PreviewArea() const;
  /// The details rows shown.
  const std::vector<TPreviewProperty>& Properties() const { return fProperties; }
  /// The value of the details row with pCaption (empty when none).
  QString PropertyValue(const QString& pCaption) const;
  /// The widget that shows the value of the row with pCaption (null when none).
  QLabel* PropertyLabel(const QString& pCaption) const;

  /// The largest image file decoded.
  static constexpr int64_t cMaxImageBytes = 64 * 1024 * 1024;

signals:
  /// The folder row was activated: pFolder is to be opened.
  void FolderActivated(const QString& pFolder);

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;

private:
  void ShowMessage(const QString& pText);
  void ShowHits(const std::vector<TTextHit>& pHits, const TSelectionOptions& pOptions);
  void ClearProperties();
  /// The header shows pName (pPath "": no item to open or to offer a menu
  /// for) with pHint as its hint.
  void ShowHeader(const std::string& pPath, const std::string& pName, const std::string& pHint);
  /// Stops and frees the web view (the next web page gets a new one).
  void UnloadWebPage();

  /// The header: the item's icon and name (its whole path as the hint),
  /// its menu, and a double click that opens a file or folder of this
  /// machine.
  TVellPathLabel* fTitle = nullptr;
  QSplitter* fSplitter = nullptr;
  QStackedWidget* fStack = nullptr;
  QLabel* fMessage = nullptr;
  QPlainTextEdit* fText = nullptr;
  QLabel* fImage = nullptr;
  QWidget* fPage = nullptr;
  /// The desktop's thumbnail of a file without a previewer of its own, and
  /// the message that stands in when it has none (while it is asked for).
  TVellThumbnailImage* fThumbnail = nullptr;
  QString fThumbnailFallback;
  bool fAwaitingThumbnail = false;
  QLabel* fPageImage = nullptr;
  QLabel* fPageCount = nullptr;
  QLabel* fSnippet = nullptr;
  /// The web view's place in the stack, and the view while a page is shown.
  QWidget* fWebHost = nullptr;
  std::unique_ptr<detail::IWebPreview> fWeb;
  /// The number of the newest web page asked for: an older one's load
  /// callback is dropped.
  uint64_t fWebLoad = 0;
  QWidget* fDetails = nullptr;
  QGridLayout* fDetailsGrid = nullptr;
  QImage fShownImage;
  std::vector<TPreviewProperty> fProperties;
  std::vector<QLabel*> fValueLabels; // beside fProperties
  int fMaxHitsToHighlight = cMaxHitsToHighlight;
  bool fLoading = false;
  /// ShowPath was the last: the pane shows a file or folder.
  bool fShowsPath = false;
};

/// Shows the current object in the pane (a gone object as nothing). It
/// hears the current object's root about that object only: a change shows
/// it again after the merging delay, a removal clears the pane at once.
/// Register under PreviewPresenterID.
class TPreviewPresenter : public TVuveZadedOrovoraravPresenter<IHierarchicalObject> {
public:
  /// The content conditions of the active search (called on the GUI thread
  /// at the start of each load).
  using TGetSearchTerms = std::function<std::vector<TPreviewSearchTerm>()>;
  /// Opens a folder (the details' folder row): the desktop's file manager.
  using TOpenFolder = std::function<void(const std::string& pFolder)>;

  TPreviewPresenter(TPreviewPane& pPane,
                    std::shared_ptr<IPresenterManager<IHierarchicalObject>> pPresenterManager,
                    TGetSearchTerms pGetSearchTerms = {}, TOpenFolder pOpenFolder = {});
  ~TPreviewPresenter() override;

  void Update(const std::shared_ptr<IHierarchicalObject>& pObject,
              TUpdateLevel pUpdateLevel) override;
  /// The merged update of the root's notices: the current object again.
  void UpdateStatus(TUpdateLevel pUpdateLevel) override;
  /// Cancels a running load; the pane shows nothing.
  void Dispose() override;

  /// The number of the newest load. Thread-safe.
  uint64_t LoadGeneration() const { return fLoad.load(); }

private:
  void ShowCurrentObject();
  void ShowLoaded(uint64_t pLoad, const TPreviewContent& pContent);

  QPointer<TPreviewPane> fPane;
  TGetSearchTerms fGetSearchTerms;
  TOpenFolder fOpenFolder;
  /// Cancels the running load; reset by every new one.
  CancellationToken fLoadToken;
  /// The number of the newest load: an older one's result is dropped.
  std::atomic<uint64_t> fLoad{0};
  std::unique_ptr<TLanguageChangeSubscription> fLanguageChange;
};

} // namespace norvane
