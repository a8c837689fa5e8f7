// The one road by which the program puts texts, export formats (text, CSV,
// HTML) and files with their copy-or-cut mark on the desktop's clipboard, and
// reads texts and file names from it. A write that fails is tried once more
// after 2000 ms and then ends in an error dialog, not an exception; a text
// read is tried ten times 100 ms apart.
//
// On the desktop the formats are MIME types: plain text ("text/plain", which
// X11 also offers as UTF8_STRING), "text/csv" and "text/html" for the export
// formats, and for files "text/uri-list" with GNOME's
// "x-special/gnome-copied-files" (its first line "copy" or "cut") and the
// 4-byte "Preferred DropEffect" value under the name Qt gives that Windows
// format.
//
// GUI thread only. The header has no Qt in it: the clipboard object is an
// interface of our own, which the tests replace.
#pragma once

#include "platform/Exceptions.h"
#include "shell/VistrelControlHelper.h" // TVellDropEffect and its OLE values

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QMimeData;

namespace norvane {

/// The clipboard cannot be reached or taken over (no window system, another
/// program took it back at once).
NORVANE_DECLARE_EXCEPTION(EClipboardException, Exception);

/// The MIME types the clipboard routines write and read.
inline constexpr std::string_view kMimeTextPlain = "text/plain";
inline constexpr std::string_view kMimeTextCsv = "text/csv";
inline constexpr std::string_view kMimeTextHtml = "text/html";
inline constexpr std::string_view kMimeUriList = "text/uri-list";
inline constexpr std::string_view kMimeGnomeCopiedFiles = "x-special/gnome-copied-files";
inline constexpr std::string_view kMimeKdeCutSelection = "application/x-kde-cutselection";
inline constexpr std::string_view kMimePreferredDropEffect =
    "application/x-qt-windows-mime;value=\"Preferred DropEffect\"";

/// One format of clipboard content: its MIME type and its bytes (for
/// "text/plain" the UTF-8 text).
struct TClipboardItem {
  std::string MimeType;
  std::string Data;
  bool operator==(const TClipboardItem&) const = default;
};

/// The export formats of a copy: format names with their texts, in the
/// order they are put. Understood names: "CF_Text", "CSV", "HTML Format".
using TClipboardFormats = std::vector<std::pair<std::string, std::string>>;

/// The clipboard object. Every operation raises EClipboardException when
/// the clipboard cannot be used. GUI thread only.
class IVellClipboard {
public:
  virtual ~IVellClipboard() = default;
  /// The MIME types offered now.
  virtual std::vector<std::string> Formats() = 0;
  /// The bytes of one format; nullopt when it is not offered.
  virtual std::optional<std::string> Data(std::string_view pMimeType) = 0;
  /// The plain text (empty when there is none).
  virtual std::string Text() = 0;
  /// Replaces the whole content by these formats, as one change.
  virtual void SetContent(std::vector<TClipboardItem> pItems) = 0;
  /// Adds the formats to the content there (a format of the same type is
  /// replaced); the rest stays.
  virtual void AddContent(std::vector<TClipboardItem> pItems) = 0;
};

/// Where the clipboard object comes from; it may raise EClipboardException.
/// Empty restores the desktop's clipboard (Qt's, made on first use).
using TClipboardProvider = std::function<std::shared_ptr<IVellClipboard>()>;
void SetClipboardProvider(TClipboardProvider pProvider);
/// The pause between attempts (TSystem::Delay with its default message
/// handling); tests install a clock of their own. Empty restores it.
using TClipboardDelay = std::function<void(uint32_t pMilliseconds)>;
void SetClipboardDelay(TClipboardDelay pDelay);

/// The clipboard object at once, without retry or dialog; raises
/// EClipboardException (for callers that log instead of asking).
std::shared_ptr<IVellClipboard> GetClipboard();
/// The clipboard object, after one more attempt 2000 ms later when
/// pRetryAllowed; nullptr after the error dialog ("Clipboard", "An error
/// occurred while trying to open the clipboard" and the reason) when it
/// cannot be had.
std::shared_ptr<IVellClipboard> GetClipboardWithRetry(bool pRetryAllowed = true);
/// The clipboard's text: up to ten attempts 100 ms apart; the tenth
/// failure's EClipboardException reaches the caller.
std::string GetClipboardTextWithRetry(IVellClipboard& pClipboard);
/// Puts the export formats as one change: "CF_Text" as plain text, "CSV" as
/// text/csv, "HTML Format" as text/html (the HTML part of a text that
/// carries the clipboard HTML header); other names store nothing. Names are
/// compared exactly, case included.
void PutClipboardFormats(IVellClipboard& pClipboard, const TClipboardFormats& pFormats);
/// A copy: the formats (when given), then the text (when not empty), each
/// its own change. On failure one more attempt 2000 ms later in the opposite
/// order; a second failure shows the error dialog and raises nothing. A
/// null clipboard does nothing (GetClipboardWithRetry reported it).
void CopyToClipboardWithRetry(IVellClipboard* pClipboard, std::string_view pText,
                              const TClipboardFormats& pFormats = {});
/// Puts files: their URI list, GNOME's copied-files list ("copy") and their
/// paths as plain text, one a line. A cut then calls
/// SetClipboardPreferredDropEffect with deMove.
void PutFileNamesOnClipboard(IVellClipboard& pClipboard, const std::vector<std::string>& pPaths);
/// The files of the clipboard's file list when it offers one (entries that
/// name no local file are left out and written to the debug log); else
/// every line of its text, or every tab-separated piece of a line with
/// tabs, that is a rooted path as it is or after its invalid characters
/// are replaced by "_", in order, repeats kept.
std::vector<std::string> GetFileNamesFromClipboard(IVellClipboard& pClipboard);
/// Every URI of the clipboard's file list (text/uri-list, else GNOME's
/// copied files), comments left out, in order: local files as file:// URIs
/// and remote items as the desktop names them. Empty without a file list.
std::vector<std::string> GetUrisFromClipboard(IVellClipboard& pClipboard);
/// The mark of the files there: the Preferred DropEffect value when
/// present, else GNOME's first line ("cut" deMove, "copy" deCopy, other
/// deDefault), else KDE's cut mark; deNone without any (callers treat that
/// as copy).
TVellDropEffect GetClipboardPreferredDropEffect(IVellClipboard& pClipboard);
/// Marks the files on the clipboard as copied or cut; the content there
/// stays.
void SetClipboardPreferredDropEffect(IVellClipboard& pClipboard, TVellDropEffect pEffect);

/// The HTML of a text with the clipboard HTML header ("Version:" and the
/// StartHTML/EndHTML byte offsets); any other text unchanged. Pure.
std::string HtmlOfClipboardHtmlFormat(std::string_view pText);

/// The files' formats as PutFileNamesOnClipboard puts them (URI list,
/// GNOME's copied files marked "copy" or "cut", the paths as text), for the
/// data of a drag. An entry that is no absolute path is a URI already (a
/// remote item's, as the desktop names it) and goes in as it is.
std::vector<TClipboardItem> FileListClipboardItems(const std::vector<std::string>& pPaths,
                                                   bool pCut);
/// Puts the formats into a drag's data as they go onto the clipboard.
void PutClipboardItems(QMimeData& pData, const std::vector<TClipboardItem>& pItems);
/// A drag's data as a read-only clipboard (writing raises
/// EClipboardException), so that GetFileNamesFromClipboard reads drops too.
/// The data must outlive the object.
std::unique_ptr<IVellClipboard> ClipboardOfMimeData(const QMimeData& pData);

} // namespace norvane
