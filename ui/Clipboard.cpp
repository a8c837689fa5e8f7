/*
 * Reads and writes text, file lists and cut or copy marks through the interface IVellClipboard.
 * Two implementations stand behind it: one for the desktop's clipboard through Qt, and one that
 * only reads the data of a drag. GetClipboard takes its object from a provider hook if one is set,
 * else from the desktop. Failures travel as EClipboardException; the functions with a retry wait
 * and try again, then show a dialog or pass the exception on. A caller that copies files puts the
 * names first and the preferred drop effect after them, because the effect is added to what is
 * already there.
 */
#include "ui/Clipboard.h"

#include "concurrency/Dispatcher.h"
#include "foundation/Exceptions.h"
#include "foundation/PathUtils.h"
#include "foundation/SysUtils.h"
#include "services/Debug.h"
#include "shell/ShellWin32.h"
#include "ui/Dialogs.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <array>
#include <cassert>
#include <charconv>
#include <mutex>

namespace norvane {
namespace {

// Stores one item under its MIME type; a later item of the same type replaces the earlier one.
// Plain text is stored twice, decoded from UTF-8 by setText and as the raw bytes under the charset
// form, so its data must be UTF-8.
void PutItem(QMimeData& pData, const TClipboardItem& pItem) {
  const QString type = QString::fromStdString(pItem.MimeType);
  if (type == QLatin1String(kMimeTextPlain.data(), static_cast<qsizetype>(kMimeTextPlain.size()))) {
    // Qt adds UTF8_STRING and the other X11 text targets; the programs of
    // the desktop also ask for the charset form.
    pData.setText(QString::fromStdString(pItem.Data));
    pData.setData(QStringLiteral("text/plain;charset=utf-8"),
                  QByteArray(pItem.Data.data(), static_cast<qsizetype>(pItem.Data.size())));
  } else
    pData.setData(type, QByteArray(pItem.Data.data(), static_cast<qsizetype>(pItem.Data.size())));
}

/// The clipboard of the window system through Qt. Content this program set
/// is the QMimeData it handed over; a change that another program took back
/// at once (X11 gives the selection to one owner) is reported as a failure.
class TQtClipboard : public IVellClipboard {
public:
  std::vector<std::string> Formats() override {
    std::vector<std::string> result;
    if (const QMimeData* data = Clipboard().mimeData())
      for (const QString& format : data->formats())
        result.push_back(format.toStdString());
    return result;
  }

  // nullopt means that the format is not offered; a format offered without content gives an empty
  // string. Callers rely on the difference to move on to the next format.
  std::optional<std::string> Data(std::string_view pMimeType) override {
    const QMimeData* data = Clipboard().mimeData();
    const QString type =
        QString::fromUtf8(pMimeType.data(), static_cast<qsizetype>(pMimeType.size()));
    if (!data || !data->hasFormat(type))
      return std::nullopt;
    const QByteArray bytes = data->data(type);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
  }

  std::string Text() override { return Clipboard().text().toStdString(); }

  void SetContent(std::vector<TClipboardItem> pItems) override {
    auto* data = new QMimeData();
    for (const TClipboardItem& item : pItems)
      PutItem(*data, item);
    Publish(data);
  }

  // The current content belongs to the clipboard and can only be read, so its formats are copied
  // into a new object. The new items go in last and win over an existing format of the same type.
  void AddContent(std::vector<TClipboardItem> pItems) override {
    QClipboard& clipboard = Clipboard();
    auto* data = new QMimeData();
    if (const QMimeData* current = clipboard.mimeData())
      for (const QString& format : current->formats())
        data->setData(format, current->data(format));
    for (const TClipboardItem& item : pItems)
      PutItem(*data, item);
    Publish(data);
  }

private:
  // Asked anew on each use. With no application object, or one without a GUI, the cast gives null
  // and QGuiApplication::clipboard() is not called at all.
  static QClipboard& Clipboard() {
    QClipboard* clipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::clipboard()
                                : nullptr;
    if (!clipboard)
      throw EClipboardException(Translate("There is no clipboard without a window system."));
    return *clipboard;
  }

  static void Publish(QMimeData* pData) {
    QClipboard& clipboard = Clipboard(); // takes pData over
    // The clipboard owns pData from here on, so it must come from new and no caller may delete it.
    // The comparison below uses the address only.
    clipboard.setMimeData(pData);
    // While this program owns the clipboard, Qt hands back the very object;
    // otherwise the window system gave the clipboard to somebody else.
    if (clipboard.mimeData() != pData)
      throw EClipboardException(Translate("Another program holds the clipboard."));
  }
};

/// A drag's data read as a clipboard (read only), so that drops follow the
/// clipboard's file-name rules.
class TMimeDataClipboard : public IVellClipboard {
public:
  explicit TMimeDataClipboard(const QMimeData& pData) : fData(pData) {}
  std::vector<std::string> Formats() override {
    std::vector<std::string> result;
    for (const QString& format : fData.formats())
      result.push_back(format.toStdString());
    return result;
  }
  std::optional<std::string> Data(std::string_view pMimeType) override {
    const QString type =
        QString::fromUtf8(pMimeType.data(), static_cast<qsizetype>(pMimeType.size()));
    if (!fData.hasFormat(type))
      return std::nullopt;
    const QByteArray bytes = fData.data(type);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  std::string Text() override { return fData.text().toStdString(); }
  void SetContent(std::vector<TClipboardItem>) override {
    throw EClipboardException("The data of a drag cannot be changed.");
  }
  void AddContent(std::vector<TClipboardItem>) override {
    throw EClipboardException("The data of a drag cannot be changed.");
  }

private:
  // A reference, not a copy: the QMimeData has to outlive this object.
  const QMimeData& fData;
};

// Guards the two hooks only while they are read or replaced, not while they run.
std::mutex gHookLock;
TClipboardProvider gProvider; // Guarded by gHookLock.
TClipboardDelay gDelay;       // Guarded by gHookLock.

// One shared object serves all callers, which works because TQtClipboard keeps no state. The check
// for a GUI application runs on every call, since the object itself can be created without one.
std::shared_ptr<IVellClipboard> DesktopClipboard() {
  static const auto clipboard = std::make_shared<TQtClipboard>();
  // Reaching the window system's clipboard fails here, not later.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    throw EClipboardException(Translate("There is no clipboard without a window system."));
  return clipboard;
}

std::shared_ptr<IVellClipboard> ObtainClipboard() {
  TClipboardProvider provider;
  {
    // The hook is copied under the lock and called after it is released. Called inside, a provider
    // that sets a hook itself would block on the same mutex.
    std::lock_guard lock(gHookLock);
    provider = gProvider;
  }
  return provider ? provider() : DesktopClipboard();
}

void Wait(uint32_t pMilliseconds) {
  TClipboardDelay delay;
  {
    // Copied out for the same reason as the provider; here the lock would also be held for the
    // whole wait, up to two seconds.
    std::lock_guard lock(gHookLock);
    delay = gDelay;
  }
  if (delay)
    delay(pMilliseconds);
  else
    TSystem::Delay(pMilliseconds, TSystem::TProcessMessages::pmDefault);
}

void ShowClipboardError(const std::string& pText) {
  TDialog::ShowError(Translate("Clipboard"), pText, TVellDialogType::dtError,
                     {TVellDialogButton::dbClose}, TVellDialogResult::drClose, {});
}

// Only the first placeholder is replaced, and the inserted value is not searched again, so copied
// text that itself contains "%s" comes through unchanged. A template without the placeholder is
// returned as it is.
std::string ReplaceFirst(std::string pTemplate, std::string_view pPlaceholder,
                         std::string_view pValue) {
  if (const size_t at = pTemplate.find(pPlaceholder); at != std::string::npos)
    pTemplate.replace(at, pPlaceholder.size(), pValue);
  return pTemplate;
}

/// What the copy error names: the formats' text, else the copied text, cut
/// to a readable length.
std::string CopiedTextForMessage(std::string_view pText, const TClipboardFormats& pFormats) {
  for (const auto& [name, text] : pFormats)
    if (name == "CF_Text")
      return text;
  constexpr size_t kMaxCodePoints = 60;
  size_t codePoints = 0;
  for (size_t i = 0; i < pText.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. An "é" (C3 A9)
    // counts once, so 60 of them, 120 bytes, stay whole; a 61st makes the cut at byte 120, in
    // front of its first byte and never inside a character.
    if ((static_cast<unsigned char>(pText[i]) & 0xC0) != 0x80 && ++codePoints > kMaxCodePoints)
      return std::string(pText.substr(0, i)) + "...";
  }
  return std::string(pText);
}

// Accepts CR, LF and CR LF as line ends. "a\r\n\nb" gives "a", "" and "b": the pair counts as one
// break, and empty lines in between are kept. A break at the very end adds no empty line, and
// empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view pText) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < pText.size(); ++i) {
    if (pText[i] != '\r' && pText[i] != '\n')
      continue;
    lines.emplace_back(pText.substr(start, i - start));
    if (pText[i] == '\r' && i + 1 < pText.size() && pText[i + 1] == '\n')
      ++i;
    start = i + 1;
  }
  if (start < pText.size())
    lines.emplace_back(pText.substr(start));
  return lines;
}

// The mark stands on the first line and each URI on a line of its own, with no break after the
// last: "copy", then the first URI, then the second.
std::string GnomeCopiedFiles(std::string_view pMark, const std::vector<std::string>& pUris) {
  std::string data(pMark);
  for (const std::string& uri : pUris)
    data += "\n" + uri;
  return data;
}

/// The URIs of a text/uri-list (comments and empty lines left out).
std::vector<std::string> UrisOfUriList(std::string_view pList) {
  std::vector<std::string> uris;
  for (std::string& line : SplitLines(pList))
    if (!line.empty() && line[0] != '#')
      uris.push_back(std::move(line));
  return uris;
}

void LogRejected(const TUriListFiles& pFiles) {
  for (const TRejectedUri& rejected : pFiles.Rejected)
    TDebug::Log("GetFileNamesFromClipboard: line " + std::to_string(rejected.Line) + " \"" +
                rejected.Text + "\" left out: " + rejected.Reason);
}

bool Offers(const std::vector<std::string>& pFormats, std::string_view pMimeType) {
  for (const std::string& format : pFormats)
    if (format == pMimeType)
      return true;
  return false;
}

/// The value after "Key:" of a header line of the clipboard HTML format.
std::optional<long long> HeaderNumber(std::string_view pHeader, std::string_view pKey) {
  size_t at = 0;
  while ((at = pHeader.find(pKey, at)) != std::string_view::npos) {
    // The key counts only at the start of a line, so the same letters inside other text are passed
    // over. The first such line decides, even if its number cannot be read.
    if (at == 0 || pHeader[at - 1] == '\n' || pHeader[at - 1] == '\r') {
      std::string_view rest = pHeader.substr(at + pKey.size());
      long long value = 0;
      // from_chars takes leading zeros, so "0000000105" is 105, and stops at the first character
      // that is no digit. It skips no blanks: a space after the colon gives nullopt, as does a
      // number too large for long long.
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
      if (error == std::errc())
        return value;
      return std::nullopt;
    }
    at += pKey.size();
  }
  return std::nullopt;
}

} // namespace

// An empty function brings back the desktop's clipboard. Objects obtained earlier are not
// affected.
void SetClipboardProvider(TClipboardProvider pProvider) {
  std::lock_guard lock(gHookLock);
  gProvider = std::move(pProvider);
}

// An empty function brings back TSystem::Delay. A replacement receives the 2000 and 100
// milliseconds the retries ask for and may return at once.
void SetClipboardDelay(TClipboardDelay pDelay) {
  std::lock_guard lock(gHookLock);
  gDelay = std::move(pDelay);
}

// Tries once and leaves an EClipboardException to the caller, without a wait or a dialog.
std::shared_ptr<IVellClipboard> GetClipboard() {
  return ObtainClipboard();
}

// Makes at most two attempts: the first failure waits two seconds and calls this method again with
// false, and the second shows the error and returns nullptr. Callers have to check for that;
// CopyToClipboardWithRetry accepts it and does nothing. Main thread only, as the failure path
// opens a dialog.
std::shared_ptr<IVellClipboard> GetClipboardWithRetry(bool pRetryAllowed) {
  assert(TDispatcher::IsMainThread());
  try {
    return ObtainClipboard();
  } catch (const EClipboardException& e) {
    if (pRetryAllowed) {
      Wait(2000);
      return GetClipboardWithRetry(false);
    }
    ShowClipboardError(Translate("An error occurred while trying to open the clipboard") +
                       e.what());
    return nullptr;
  }
}

std::string GetClipboardTextWithRetry(IVellClipboard& pClipboard) {
  constexpr int kAttempts = 10;
  for (int attempt = 1;; ++attempt) {
    try {
      return pClipboard.Text();
    } catch (const EClipboardException&) {
      Wait(100);
      // The wait comes before this test, so the tenth failure also waits, and the exception
      // reaches the caller after about a second of waiting in all. Exceptions of other types are
      // not retried.
      if (attempt == kAttempts)
        throw;
    }
  }
}

// Cuts the HTML out of text that carries the header with byte offsets. Text that does not begin
// with "Version:" is taken to be plain HTML already and returned unchanged.
std::string HtmlOfClipboardHtmlFormat(std::string_view pText) {
  if (!pText.starts_with("Version:"))
    return std::string(pText);
  const std::optional<long long> start = HeaderNumber(pText, "StartHTML:");
  const std::optional<long long> end = HeaderNumber(pText, "EndHTML:");
  const auto size = static_cast<long long>(pText.size());
  if (start && *start >= 0 && *start <= size) {
    // The offsets come from whoever filled the text, so both are checked against its size. With
    // 200 bytes, StartHTML 105 and EndHTML 180 give 75 bytes; an EndHTML of 500, or one before the
    // start, is ignored and the 95 bytes up to the end are taken.
    const long long stop = end && *end >= *start && *end <= size ? *end : size;
    return std::string(
        pText.substr(static_cast<size_t>(*start), static_cast<size_t>(stop - *start)));
  }
  // A header without usable offsets: the HTML begins after its lines.
  const size_t html = pText.find('<');
  return html == std::string_view::npos ? std::string() : std::string(pText.substr(html));
}

// Translates the three known format names to MIME types and skips others. The items are gathered
// first and set in one call, because each SetContent replaces the whole content and separate calls
// would leave only the last format.
void PutClipboardFormats(IVellClipboard& pClipboard, const TClipboardFormats& pFormats) {
  std::vector<TClipboardItem> items;
  for (const auto& [name, text] : pFormats) {
    if (name == "CF_Text")
      items.push_back({std::string(kMimeTextPlain), text});
    else if (name == "CSV")
      items.push_back({std::string(kMimeTextCsv), text});
    else if (name == "HTML Format")
      items.push_back({std::string(kMimeTextHtml), HtmlOfClipboardHtmlFormat(text)});
  }
  pClipboard.SetContent(std::move(items));
}

void CopyToClipboardWithRetry(IVellClipboard* pClipboard, std::string_view pText,
                              const TClipboardFormats& pFormats) {
  // Null is what GetClipboardWithRetry returns after it has shown its own error, so nothing more
  // is reported here.
  if (!pClipboard)
    return;
  auto putFormats = [&] {
    // Without formats nothing is set, as an empty list would clear the clipboard; putText does the
    // same for an empty text.
    if (!pFormats.empty())
      PutClipboardFormats(*pClipboard, pFormats);
  };
  auto putText = [&] {
    if (!pText.empty())
      pClipboard->SetContent({{std::string(kMimeTextPlain), std::string(pText)}});
  };
  try {
    putFormats();
    putText();
    return;
  } catch (const EClipboardException&) {
    // The first failure stays silent and is followed by one more attempt after two seconds. Only
    // if that fails too does the user see a dialog; the EClipboardException does not reach the
    // caller.
    Wait(2000);
  }
  try {
    putText();
    putFormats();
  } catch (const EClipboardException& e) {
    ShowClipboardError(
        ReplaceFirst(Translate("An error occurred while copying text to the clipboard \"%s\". "),
                     "%s", CopiedTextForMessage(pText, pFormats)) +
        e.what());
  }
}

void PutFileNamesOnClipboard(IVellClipboard& pClipboard, const std::vector<std::string>& pPaths) {
  // The list is marked as a copy. To offer the files as cut, call SetClipboardPreferredDropEffect
  // afterwards, which replaces the mark.
  pClipboard.SetContent(FileListClipboardItems(pPaths, false));
}

// Looks for a URI list, then the GNOME format, then plain text. The first format offered decides:
// a URI list that yields no names does not lead on to the text.
std::vector<std::string> GetFileNamesFromClipboard(IVellClipboard& pClipboard) {
  const std::vector<std::string> formats = pClipboard.Formats();
  if (Offers(formats, kMimeUriList)) {
    // The clipboard can change between Formats and Data. A format that has gone by then counts as
    // an empty list.
    TUriListFiles files = GetFileNamesFromUriList(pClipboard.Data(kMimeUriList).value_or(""));
    LogRejected(files);
    return std::move(files.FileNames);
  }
  if (Offers(formats, kMimeGnomeCopiedFiles)) {
    TUriListFiles files =
        GetFileNamesFromGnomeCopiedFiles(pClipboard.Data(kMimeGnomeCopiedFiles).value_or(""));
    LogRejected(files);
    return std::move(files.FileNames);
  }
  std::vector<std::string> result;
  auto examine = [&result](const std::string& pPiece) {
    // A piece also counts if it becomes a path only after the conversion with '_'. The result
    // holds the piece as it was found, not the converted form.
    if (TPath::IsPath(pPiece) || TPath::IsPath(TPath::GetValidDirectoryPath(pPiece, U'_')))
      result.push_back(pPiece);
  };
  for (const std::string& line : SplitLines(GetClipboardTextWithRetry(pClipboard))) {
    if (line.find('\t') == std::string::npos) {
      examine(line);
      continue;
    }
    // A line with tabs is taken as cells, as in copied table rows, and each is examined by itself.
    // For "a\tb" the loop examines "a" and moves start to 2; the rest, "b", follows after the
    // loop, because no tab ends it.
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      examine(line.substr(start, tab - start));
    examine(line.substr(start));
  }
  return result;
}

// Unlike GetFileNamesFromClipboard, this returns the URIs as written, without turning them into
// file names, and does not fall back to plain text.
std::vector<std::string> GetUrisFromClipboard(IVellClipboard& pClipboard) {
  const std::vector<std::string> formats = pClipboard.Formats();
  if (Offers(formats, kMimeUriList))
    return UrisOfUriList(pClipboard.Data(kMimeUriList).value_or(""));
  if (Offers(formats, kMimeGnomeCopiedFiles)) {
    std::vector<std::string> uris =
        UrisOfUriList(pClipboard.Data(kMimeGnomeCopiedFiles).value_or(""));
    // The first line is the mark ("copy" or "cut").
    if (!uris.empty() && uris.front().find(':') == std::string::npos)
      uris.erase(uris.begin());
    return uris;
  }
  return {};
}

// Asks three formats in turn: the preferred drop effect, the GNOME mark and the KDE cut mark. The
// first usable one decides. deNone means that none of them was there or that reading failed, which
// is only logged.
TVellDropEffect GetClipboardPreferredDropEffect(IVellClipboard& pClipboard) {
  try {
    if (std::optional<std::string> value = pClipboard.Data(kMimePreferredDropEffect);
        value && value->size() >= 4) {
      uint32_t index = 0;
      // The number is stored with its lowest byte first, whatever the machine's own order: 02 00
      // 00 00 is 2. Each byte goes through unsigned char, since a negative char would set all the
      // higher bits as well.
      for (int i = 0; i < 4; ++i)
        index |= uint32_t{static_cast<unsigned char>((*value)[i])} << (8 * i);
      return DropEffectFromIndex(index);
    }
    if (std::optional<std::string> gnome = pClipboard.Data(kMimeGnomeCopiedFiles)) {
      // Without a line break find_first_of gives npos, and substr then takes the whole text as the
      // mark.
      const std::string_view mark =
          std::string_view(*gnome).substr(0, gnome->find_first_of("\r\n"));
      if (mark == "cut")
        return TVellDropEffect::deMove;
      return mark == "copy" ? TVellDropEffect::deCopy : TVellDropEffect::deDefault;
    }
    if (std::optional<std::string> kde = pClipboard.Data(kMimeKdeCutSelection))
      return kde->starts_with('1') ? TVellDropEffect::deMove : TVellDropEffect::deCopy;
  } catch (const EClipboardException& e) {
    TDebug::Log(std::string("GetClipboardPreferredDropEffect: ") + e.what());
  }
  return TVellDropEffect::deNone;
}

// Adds the effect to the present content in three forms. The GNOME form repeats the URIs and is
// written only if a URI list is already there, so the file names must be put on the clipboard
// before this call.
void SetClipboardPreferredDropEffect(IVellClipboard& pClipboard, TVellDropEffect pEffect) {
  const uint32_t value = DropEffectToDropEffectMask(pEffect);
  std::string bytes(4, '\0');
  // Writes the lowest byte first, the order GetClipboardPreferredDropEffect reads.
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  std::vector<TClipboardItem> items{{std::string(kMimePreferredDropEffect), bytes}};
  const bool cut = pEffect == TVellDropEffect::deMove;
  // The file managers of the desktop read the mark from their own formats.
  if (std::optional<std::string> list = pClipboard.Data(kMimeUriList))
    items.push_back({std::string(kMimeGnomeCopiedFiles),
                     GnomeCopiedFiles(cut ? "cut" : "copy", UrisOfUriList(*list))});
  items.push_back({std::string(kMimeKdeCutSelection), cut ? "1" : "0"});
  pClipboard.AddContent(std::move(items));
}

// Fills the data of a drag through the same PutItem as the clipboard, so a drop target finds the
// same formats as a paste.
void PutClipboardItems(QMimeData& pData, const std::vector<TClipboardItem>& pItems) {
  for (const TClipboardItem& item : pItems)
    PutItem(pData, item);
}

// The result refers to pData and must not be used after it is gone. Setting or adding content
// through it throws EClipboardException.
std::unique_ptr<IVellClipboard> ClipboardOfMimeData(const QMimeData& pData) {
  return std::make_unique<TMimeDataClipboard>(pData);
}

// Builds the same list in three forms: a URI list for programs in general, the GNOME form with its
// cut or copy mark, and the paths as plain text for editors.
std::vector<TClipboardItem> FileListClipboardItems(const std::vector<std::string>& pPaths,
                                                   bool pCut) {
  std::vector<std::string> uris;
  std::string text;
  std::string uriList;
  for (const std::string& path : pPaths) {
    // A remote item comes as the desktop's URI of it (smb://, sftp://, ...):
    // as a file path it would name a local file of that name.
    uris.push_back(path.starts_with('/') ? PathToFileUri(path) : path);
    // text/uri-list ends every line with CR LF, the last one included.
    uriList += uris.back() + "\r\n";
    // The break goes in front of each path but the first, so "/a" and "/b" give "/a\n/b" with none
    // at the end. The text keeps each path as it was passed in, not its URI.
    text += (text.empty() ? "" : "\n") + path;
  }
  return {{std::string(kMimeUriList), uriList},
          {std::string(kMimeGnomeCopiedFiles), GnomeCopiedFiles(pCut ? "cut" : "copy", uris)},
          {std::string(kMimeTextPlain), text}};
}

} // namespace norvane
