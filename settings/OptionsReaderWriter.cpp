// The XML settings storage over pugixml.
#include "settings/OptionsReaderWriter.h"

#include "concurrency/GenericsSerializable.h"
#include "foundation/IOFilesCopy.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "services/MessageManager.h"
#include "settings/XmlHelpers.h"
#include "settings/detail/ValueText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace norvane {
using detail::ParseBool;
using detail::ParseFloat;
using detail::ParseInteger;

namespace {

// Whitespace-only text is kept when it is an element's only child, so that a
// value of blanks reads back; indentation between elements is dropped.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

/// The modification time of a file, or that it does not exist.
struct TFileStamp {
  // The default values mean "no such file", so two missing files compare equal and ReloadIfChanged
  // has nothing to do while a file stays missing.
  bool Exists = false;
  int64_t Seconds = 0;
  int64_t Nanoseconds = 0;
  // Compares for equality, not for newer: a file put back with an older time also counts as
  // changed.
  friend bool operator==(const TFileStamp&, const TFileStamp&) = default;
};

// Any failure of stat, not just a missing file, gives the default stamp with Exists false.
TFileStamp FileStampOf(const std::string& pFileName) {
  struct stat info {};
  if (::stat(pFileName.c_str(), &info) != 0)
    return {};
  return {true, static_cast<int64_t>(info.st_mtim.tv_sec),
          static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

/// An open descriptor closed on reset and destruction (the flock goes with it).
struct TLockedFile {
  int Fd = -1;
  TLockedFile() = default;
  // Not copyable, because two owners of one descriptor would close the same number twice, and the
  // second close could hit a descriptor opened in between.
  TLockedFile(const TLockedFile&) = delete;
  TLockedFile& operator=(const TLockedFile&) = delete;
  ~TLockedFile() { Reset(); }
  // Closes what was held before taking over pFd. Called without an argument it only releases,
  // which is how Load and EnsureWriteSettings drop the lock.
  void Reset(int pFd = -1) {
    if (Fd >= 0)
      ::close(Fd);
    Fd = pFd;
  }
};

// Appends to pData up to the end of the file and leaves pFd open for its owner. On false, pData
// still holds whatever was read before the error.
bool ReadAll(int pFd, std::string& pData) {
  char buffer[32768];
  for (;;) {
    ssize_t count = ::read(pFd, buffer, sizeof buffer);
    if (count == 0)
      return true;
    if (count < 0) {
      // A signal arriving during the read is no error; the same read is tried again.
      if (errno == EINTR)
        continue;
      return false;
    }
    pData.append(buffer, static_cast<size_t>(count));
  }
}

} // namespace

// The whole state sits behind a pointer, so pugixml types stay in this source file. The navigation
// methods move fCurrent, and the read and write methods work relative to it.
struct TXMLOptionsReaderWriter::TState {
  pugi::xml_document fDocument;
  // A handle into fDocument, not a copy. Whatever resets or reloads fDocument frees the nodes, so
  // fCurrent must be set again right after, or it would point at freed memory.
  pugi::xml_node fCurrent; // The document node itself at the top level.
  std::string fRootName;
  // Excludes fXMLIndent: switching either one on switches the other off. Switching one off leaves
  // the other alone, so both may be false.
  bool fUseCData = false;
  bool fClearCollectionsOnReading = false;
  // The number asked for; EnsureWriteSettings raises it to at least 1.
  int fNumberOfBackups = 0;
  // Set by reading the name "AppVersion" through ReadMetaData or ReadFloat: "0" when that read
  // found nothing, empty before the first such read.
  std::string fLastReadAppVersion;
  TConvertExceptionEvent fOnConvertException;
  // Until a handler is set, conversion errors go to the message manager.
  bool fDefaultConvertHandler = true;
  std::string fXMLFileName;
  std::string fLastXMLParseError;
  std::string fDamagedKeptAs;
  TDamagedFileEvent fOnDamagedFile;
  bool fXMLIndent = true;
  bool fRaiseFileWriteError = false;
  // A file that could not be read and could not be moved aside: saving
  // over it would lose it.
  bool fSaveBlocked = false;
  bool fExclusiveUsage = false;
  // The descriptor holding the exclusive lock of the loaded file (-1: none).
  TLockedFile fLock;
  // The file's modification time when it was last loaded or saved.
  TFileStamp fFileStamp;

  /// At the top level the root element stands for the current element, so
  /// entering the root and being at the top level are one state: leaving a
  /// first-level section always returns to the same place.
  bool AtTopLevel() const {
    // The type test covers the document node and an empty handle, neither of which is an element;
    // the second test covers the root element itself.
    return fCurrent.type() != pugi::node_element || fCurrent == fDocument.document_element();
  }

  /// The element values are read from: the current one, or the root at the
  /// top level (empty when the document has none).
  pugi::xml_node CurrentElement() const {
    return AtTopLevel() ? fDocument.document_element() : fCurrent;
  }

  /// CurrentElement, creating the document's root when there is none.
  pugi::xml_node EnsureCurrentElement() {
    // Does not move fCurrent. fRootName is used just for a root created here; a loaded document
    // keeps the root name it came with.
    pugi::xml_node element = CurrentElement();
    if (!element)
      element = fDocument.append_child(fRootName.c_str());
    return element;
  }

  // Direct children only, and the first match in document order wins. The result is an empty
  // handle when nothing matches, which callers test like a null pointer.
  static pugi::xml_node FindChild(pugi::xml_node pParent, std::string_view pName) {
    for (pugi::xml_node child = pParent.first_child(); child; child = child.next_sibling())
      if (child.type() == pugi::node_element && SameText(child.name(), pName))
        return child;
    return {};
  }

  /// The element of a named value (the current element for an empty name).
  pugi::xml_node ValueNode(std::string_view pName) const {
    pugi::xml_node element = CurrentElement();
    if (!element || pName.empty())
      return element;
    return FindChild(element, pName);
  }

  // Reuses an existing element, so writing the same option twice changes one element instead of
  // adding a second.
  pugi::xml_node EnsureValueNode(std::string_view pName) {
    pugi::xml_node element = EnsureCurrentElement();
    if (pName.empty())
      return element;
    pugi::xml_node child = FindChild(element, pName);
    // The name is copied to a std::string because pugixml expects a terminated string and a
    // string_view need not end in a zero byte.
    if (!child)
      child = element.append_child(std::string(pName).c_str());
    return child;
  }

  /// All text inside an element, of nested elements too, in document order
  /// (CDATA included).
  static std::string TextOf(pugi::xml_node pNode) {
    // Goes down recursively: an element holding the text "a", a nested element with "c" and the
    // text "d" gives "acd". Comments and other node types add nothing.
    std::string text;
    for (pugi::xml_node child = pNode.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
        text += child.value();
      else if (child.type() == pugi::node_element)
        text += TextOf(child);
    }
    return text;
  }

  /// The stored value of an element, escapes undone.
  static std::string ValueOf(pugi::xml_node pNode) {
    std::string text = TextOf(pNode);
    // Without the attribute, value() gives an empty string, so the text is taken as it stands and
    // its backslashes are ordinary characters.
    if (SameText(pNode.attribute("Escaped").value(), "True"))
      return UnescapeText(text);
    return text;
  }

  /// Stores a value so that it reads back unchanged (see the class comment).
  void SetValue(pugi::xml_node pNode, std::string_view pValue) {
    // Escaping is used just where the plain text would not survive. A path such as C:\dir is
    // stored as it is, while "a" followed by a carriage return is stored as a\x{D} with Escaped
    // set to "True".
    if (NeedsEscaping(pValue)) {
      pugi::xml_attribute escaped = pNode.attribute("Escaped");
      if (!escaped)
        escaped = pNode.append_attribute("Escaped");
      escaped.set_value("True");
      SetText(pNode, EscapeText(pValue));
    } else {
      // A mark left from an earlier value must go, or ValueOf would unescape plain text and turn a
      // double backslash into a single one.
      pNode.remove_attribute("Escaped");
      SetText(pNode, pValue);
    }
  }

  void SetText(pugi::xml_node pNode, std::string_view pText) {
    // Removes nested elements as well as text, so storing a value in an element that has
    // subsections drops them.
    pNode.remove_children();
    if (pText.empty())
      return;
    // Text in CDATA that contains the closing sequence is written by pugixml as two sections,
    // which TextOf joins again on reading.
    pugi::xml_node text = pNode.append_child(fUseCData ? pugi::node_cdata : pugi::node_pcdata);
    text.set_value(pText.data(), pText.size());
  }

  // Enters one path part. On false fCurrent has not moved. coNever only looks, coAlways appends a
  // new element even when the name exists, and any other option takes the existing child or else
  // creates it.
  bool MoveToSingleSection(std::string_view pName, TCreationOption pOption) {
    if (pName.empty())
      return false;
    // Naming the root at the top level enters the root itself, so a path may start with the root's
    // name or leave it out. coAlways skips this because it has to add an element.
    if (AtTopLevel() && pOption != TCreationOption::coAlways) {
      pugi::xml_node root = fDocument.document_element();
      if (root && SameText(root.name(), pName)) {
        fCurrent = root;
        return true;
      }
    }
    // A mere lookup must not create a root in an empty document, hence the two ways to get the
    // parent.
    pugi::xml_node parent =
        pOption == TCreationOption::coNever ? CurrentElement() : EnsureCurrentElement();
    if (!parent)
      return false;
    if (pOption != TCreationOption::coAlways) {
      if (pugi::xml_node child = FindChild(parent, pName)) {
        fCurrent = child;
        return true;
      }
      if (pOption == TCreationOption::coNever)
        return false;
    }
    fCurrent = parent.append_child(std::string(pName).c_str());
    return true;
  }
};

TXMLOptionsReaderWriter::TXMLOptionsReaderWriter(std::string pRootName)
    : fState(std::make_unique<TState>()) {
  // The storage starts as an empty document without a root; EnsureCurrentElement adds the root at
  // the first write.
  fState->fRootName = std::move(pRootName);
  fState->fCurrent = fState->fDocument;
}

TXMLOptionsReaderWriter::TXMLOptionsReaderWriter(const std::string& pXMLFileName,
                                                 std::string pRootName, bool pRaiseFileWriteError,
                                                 int pNumberOfBackupFiles, bool pXMLIndent)
    : TXMLOptionsReaderWriter(pRootName.empty() ? std::string("TXMLOptionsReaderWriter")
                                                : std::move(pRootName)) {
  // These options come before SetXMLFileName because that call already loads the file. The load
  // happens with exclusive usage still off and no damaged-file handler set; its outcome can be
  // read afterwards from GetLastXMLParseError and GetDamagedFileKeptAs.
  fState->fRaiseFileWriteError = pRaiseFileWriteError;
  fState->fNumberOfBackups = pNumberOfBackupFiles;
  fState->fXMLIndent = pXMLIndent;
  fState->fUseCData = !pXMLIndent;
  // An empty name equals the initial one, so nothing is loaded and the storage stays in memory
  // only.
  SetXMLFileName(pXMLFileName);
}

TXMLOptionsReaderWriter::~TXMLOptionsReaderWriter() = default;

// Leaves fXMLFileName alone, so EnsureWriteSettings goes on writing to the name set before, not to
// pFileName. Unlike Load, it throws on a bad file and moves nothing aside.
void TXMLOptionsReaderWriter::LoadFromFile(const std::string& pFileName) {
  pugi::xml_parse_result result = fState->fDocument.load_file(pFileName.c_str(), kParseOptions);
  // Set before the result is checked, since loading has freed the old nodes either way.
  fState->fCurrent = fState->fDocument;
  if (!result) {
    // After an error pugixml keeps the part parsed so far. It is dropped, so that after the
    // exception the storage is empty, not half filled; the earlier content is gone too.
    fState->fDocument.reset();
    fState->fCurrent = fState->fDocument;
    throw EInOutError(fmt::format("Cannot read the settings file \"{}\": {} (at offset {})",
                                  pFileName, result.description(), result.offset));
  }
}

void TXMLOptionsReaderWriter::LoadFromString(std::string_view pXml) {
  pugi::xml_parse_result result =
      fState->fDocument.load_buffer(pXml.data(), pXml.size(), kParseOptions);
  fState->fCurrent = fState->fDocument;
  if (!result) {
    fState->fDocument.reset();
    fState->fCurrent = fState->fDocument;
    throw EInOutError(fmt::format("Cannot read the settings: {} (at offset {})",
                                  result.description(), result.offset));
  }
}

// Writes straight to the given file, always indented whatever fXMLIndent says, without the backup,
// the lock and the atomic replacement that EnsureWriteSettings uses.
void TXMLOptionsReaderWriter::SaveToFile(const std::string& pFileName) const {
  if (!fState->fDocument.save_file(pFileName.c_str(), "  ", pugi::format_default,
                                   pugi::encoding_utf8))
    throw EInOutError(fmt::format("Cannot write the settings file \"{}\"", pFileName));
}

std::string TXMLOptionsReaderWriter::SaveToString() const {
  std::ostringstream stream;
  fState->fDocument.save(stream, "  ", pugi::format_default, pugi::encoding_utf8);
  return stream.str();
}

// Indentation goes off together with CDATA on; SetXMLIndent does the reverse.
void TXMLOptionsReaderWriter::SetUseCData(bool pValue) {
  fState->fUseCData = pValue;
  if (pValue)
    fState->fXMLIndent = false;
}

bool TXMLOptionsReaderWriter::GetClearCollectionsOnReading() const {
  return fState->fClearCollectionsOnReading;
}
void TXMLOptionsReaderWriter::SetClearCollectionsOnReading(bool pValue) {
  fState->fClearCollectionsOnReading = pValue;
}
bool TXMLOptionsReaderWriter::IsRemote() const {
  return false;
}
std::string TXMLOptionsReaderWriter::GetLastReadAppVersion() const {
  return fState->fLastReadAppVersion;
}
// The default handler is built anew for each call, with the file name of that moment.
TConvertExceptionEvent TXMLOptionsReaderWriter::GetOnConvertException() const {
  if (!fState->fDefaultConvertHandler)
    return fState->fOnConvertException;
  // Holds the file name by value, so it stays valid beyond this storage.
  return
      [fileName = fState->fXMLFileName](std::exception_ptr pException, const std::string& pName) {
        std::string text;
        // The exception arrives as a pointer and has to be thrown again to get at its text.
        try {
          std::rethrow_exception(pException);
        } catch (const std::exception& e) {
          text = e.what();
        } catch (...) {
          text = "unknown error";
        }
        TCommonMessageManager::WriteError(
            fmt::format("Error while reading settings from configuration file \"{}\".\n{}\n"
                        "Property name: {}",
                        fileName, text, pName));
      };
}
// An empty event counts as set too: the getter then returns it and not the default. Assign brings
// the default back.
void TXMLOptionsReaderWriter::SetOnConvertException(TConvertExceptionEvent pEvent) {
  fState->fOnConvertException = std::move(pEvent);
  fState->fDefaultConvertHandler = false;
}
void TXMLOptionsReaderWriter::SetNumberOfBackups(int pCount) {
  fState->fNumberOfBackups = pCount;
}
// Saves the document to fXMLFileName. The root is ensured first, so even a storage nothing was
// written to gives a document with a root element. Without a file name nothing else happens.
void TXMLOptionsReaderWriter::EnsureWriteSettings() {
  fState->EnsureCurrentElement();
  const std::string& file = fState->fXMLFileName;
  if (file.empty())
    return;
  // Throws or only warns, depending on fRaiseFileWriteError. As it can return, a caller that must
  // not go on has to return by itself.
  auto fail = [this](const std::string& pMessage) {
    if (fState->fRaiseFileWriteError)
      throw EInOutError(pMessage);
    TCommonMessageManager::WriteWarning(pMessage);
  };
  if (fState->fSaveBlocked) {
    fail(fmt::format("The settings were not saved to \"{}\": the file there could not be read "
                     "and could not be kept aside, so it is left as it is.",
                     file));
    return;
  }
  // The full text is made in memory before the disk is touched.
  std::ostringstream stream;
  if (fState->fXMLIndent)
    fState->fDocument.save(stream, "  ", pugi::format_default, pugi::encoding_utf8);
  else
    fState->fDocument.save(stream, "", pugi::format_raw, pugi::encoding_utf8);

  std::error_code error;
  // Empty for a bare file name, which lies in the working directory and needs no folder made.
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) {
      fail(fmt::format("Error during directory creation: \"{}\". {} XML file path: \"{}\"",
                       folder.string(), error.message(), file));
      return;
    }
  }
  // A backup of the file as it was, so a bad save loses nothing; at least
  // one is kept whatever the setting says.
  if (std::filesystem::exists(file, error)) {
    // A failed backup is reported but does not stop the save; losing the new settings would be
    // worse than lacking a copy of the old ones.
    try {
      CreateBackupCopy(file, std::max(1, fState->fNumberOfBackups));
    } catch (const std::exception& e) {
      TCommonMessageManager::WriteWarning(
          fmt::format("No backup of the settings file \"{}\" was made: {}", file, e.what()));
    }
  }
  // The lock belongs to the file being replaced; it is taken again on the
  // new file below.
  fState->fLock.Reset();
  // The result is judged only at the end, so the lock and the stamp are brought up to date even
  // when the replacement failed and the old file is still in place.
  TLastError result = ReplaceFileAtomically(file, stream.str());
  // flock is tied to the opened file, not to its name, so the new file needs a lock of its own.
  // LOCK_NB fails at once instead of waiting for another holder; fLock then stays empty and
  // HoldsExclusiveLock returns false.
  if (fState->fExclusiveUsage) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fState->fLock.Reset(fd);
    } else {
      if (fd >= 0)
        ::close(fd);
      TCommonMessageManager::WriteWarning(
          fmt::format("The settings file \"{}\" could not be locked again after saving.", file));
    }
  }
  // Takes in our own write, so that ReloadIfChanged does not mistake it for a change from outside
  // and load again.
  fState->fFileStamp = FileStampOf(file);
  if (result.Failed())
    fail(fmt::format("An error occurred while saving file \"{}\".{}", file, result.Message()));
}

namespace {

/// "<file>.corrupt-<UTC time>", with "-2", "-3" ... when taken; renamed
/// without ever replacing a file. Empty when the file could not be moved.
std::string KeepDamagedFileAside(const std::string& pFileName) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the local structure, where gmtime would use a static one shared between
  // threads.
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string base = pFileName + ".corrupt-" + stamp;
  // The first try uses the bare name and later ones a number from 2 up to 999, which keeps apart
  // several damaged files of the same second.
  for (int attempt = 1; attempt < 1000; ++attempt) {
    std::string target = attempt == 1 ? base : fmt::format("{}-{}", base, attempt);
    // RENAME_NOREPLACE makes the check and the rename one step in the kernel. Testing for the
    // target first would leave a gap in which another process could create it and have it
    // overwritten.
    if (renameat2(AT_FDCWD, pFileName.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return target;
    // Just a taken name is worth another try; errors such as missing rights would come back with
    // the next number too.
    if (errno != EEXIST)
      return {};
  }
  return {};
}

} // namespace

void TXMLOptionsReaderWriter::SetXMLFileName(const std::string& pFileName) {
  TState& state = *fState;
  // The same name again reloads only if the file has changed, so unsaved changes in memory survive
  // when it has not. A different name drops them.
  if (pFileName == state.fXMLFileName) {
    ReloadIfChanged();
    return;
  }
  state.fXMLFileName = pFileName;
  Load();
}

// Returns true when a load was made, whether or not it succeeded. A file deleted meanwhile also
// differs from its stamp, so the storage is then emptied. A file that was in use or unreadable at
// the last load is tried again here once its stamp changes.
bool TXMLOptionsReaderWriter::ReloadIfChanged() {
  TState& state = *fState;
  if (state.fXMLFileName.empty() || FileStampOf(state.fXMLFileName) == state.fFileStamp)
    return false;
  Load();
  return true;
}

// Problems with the file are not thrown but recorded in the state and sent to the message manager.
// The state is cleared first, so each early return below leaves an empty document at the top
// level.
void TXMLOptionsReaderWriter::Load() {
  TState& state = *fState;
  const std::string& fileName = state.fXMLFileName;
  state.fLock.Reset();
  state.fDocument.reset();
  state.fCurrent = state.fDocument;
  state.fLastXMLParseError.clear();
  state.fDamagedKeptAs.clear();
  state.fSaveBlocked = false;
  state.fFileStamp = {};
  if (fileName.empty())
    return;
  std::error_code error;
  std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
  // A failure is ignored here, as there may be nothing to read anyway; EnsureWriteSettings tries
  // again and reports it.
  if (!folder.empty())
    std::filesystem::create_directories(folder, error);
  // Taken before the content is read. If the file changes during the read, the older stamp no
  // longer matches and the next ReloadIfChanged loads it again.
  state.fFileStamp = FileStampOf(fileName);
  // A missing file is the normal first start: no error, no block, and the next save creates it.
  if (!state.fFileStamp.Exists)
    return;

  std::string data;
  bool readable;
  if (state.fExclusiveUsage) {
    // Locked against every other user that asks for exclusive use, from
    // now until the next reload or save; the bytes come from the locked
    // descriptor, so what is parsed is what is locked.
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Kept before close, which may overwrite errno.
      int code = errno;
      if (fd >= 0)
        ::close(fd);
      // Held by another user (or not openable): not damaged and not ours
      // to replace.
      state.fSaveBlocked = true;
      state.fLastXMLParseError = code == EWOULDBLOCK ? "the file is in use" : std::strerror(code);
      TCommonMessageManager::WriteError(
          fmt::format("An error occurred while opening file \"{}\".{}", fileName,
                      code == EWOULDBLOCK ? std::string("The file is in use by another process.")
                                          : std::string(std::strerror(code))));
      return;
    }
    // fLock owns the descriptor from here on, so it is not closed below, and the lock stays held
    // after a good load.
    state.fLock.Reset(fd);
    readable = ReadAll(fd, data);
  } else {
    std::ifstream in(fileName, std::ios::binary);
    data.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened sets failbit without eofbit, so neither test holds and it
    // counts as unreadable.
    readable = in.good() || in.eof();
  }
  if (!readable) {
    // Not readable now (rights, I/O): not damaged, but not ours to replace.
    state.fSaveBlocked = true;
    TCommonMessageManager::WriteError(fmt::format(
        "The settings file \"{}\" cannot be read; the default settings are used and the file "
        "is not saved over.",
        fileName));
    return;
  }
  std::string reason;
  // A file of zero bytes has no document element, which pugixml reports as an error, so it is
  // treated as damaged too. load_buffer works on its own copy, which leaves data unchanged for the
  // character check below.
  pugi::xml_parse_result result =
      state.fDocument.load_buffer(data.data(), data.size(), kParseOptions);
  if (!result)
    reason = fmt::format("{} (at offset {})", result.description(), result.offset);
  else if (result.encoding == pugi::encoding_utf8) {
    // The parser takes any bytes; a file that is not UTF-8 or holds
    // characters XML forbids was not written by us whole.
    size_t bad = TXMLUtils::FindInvalidXmlChar(data);
    if (bad != std::string::npos)
      reason = fmt::format("a character XML does not allow or a byte that is not UTF-8 (at "
                           "offset {})",
                           bad);
  }
  if (reason.empty())
    return;
  // Needed in both cases: after a parse error part of the tree may be left, and after a forbidden
  // character the full tree is there.
  state.fDocument.reset();
  state.fCurrent = state.fDocument;
  state.fLastXMLParseError = reason;
  // The lock would follow the renamed file, because it belongs to the open file and not to the
  // name.
  state.fLock.Reset();
  state.fDamagedKeptAs = KeepDamagedFileAside(fileName);
  // Usually "no file" now, since the name has become free. Without this the next ReloadIfChanged
  // would see a difference, load again and clear the error and the kept name.
  state.fFileStamp = FileStampOf(fileName);
  // Only a damaged file still in its place blocks saving; once it is moved aside, the next save
  // simply creates a new file.
  if (state.fDamagedKeptAs.empty()) {
    state.fSaveBlocked = true;
    TCommonMessageManager::WriteError(fmt::format(
        "The settings file \"{}\" is damaged ({}) and could not be kept aside; the default "
        "settings are used and the file is not saved over.",
        fileName, reason));
  } else {
    TCommonMessageManager::WriteError(
        fmt::format("The settings file \"{}\" is damaged ({}); it was kept as \"{}\" and the "
                    "default settings are used.",
                    fileName, reason, state.fDamagedKeptAs));
  }
  // Called last, when the state and the messages are complete. The kept name is empty when the
  // file could not be moved.
  if (state.fOnDamagedFile)
    state.fOnDamagedFile(fileName, state.fDamagedKeptAs, reason);
}

// Switching on takes no lock at this point; that happens at the next load or save. Switching off
// releases a held lock at once.
void TXMLOptionsReaderWriter::SetExclusiveUsage(bool pValue) {
  fState->fExclusiveUsage = pValue;
  if (!pValue)
    fState->fLock.Reset();
}
bool TXMLOptionsReaderWriter::GetExclusiveUsage() const {
  return fState->fExclusiveUsage;
}
// Tells whether the lock is really held, whereas GetExclusiveUsage tells only whether it is
// wanted. They differ before the next load, without a file, or when another process has the lock.
bool TXMLOptionsReaderWriter::HoldsExclusiveLock() const {
  return fState->fLock.Fd >= 0;
}

void TXMLOptionsReaderWriter::MoveToTopLevel() {
  fState->fCurrent = fState->fDocument;
}

bool TXMLOptionsReaderWriter::ReadMetaData(std::string_view pName, std::string& pValue) {
  pValue.clear();
  bool found = false;
  // Without a root this is an empty handle, which has no attributes, so the loop does not run and
  // the result is false.
  pugi::xml_node element = fState->CurrentElement();
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
    if (SameText(a.name(), pName)) {
      pValue = a.value();
      found = true;
      break;
    }
  // Remembers the version as a side effect, and "0" when the attribute is missing.
  if (SameText(pName, "AppVersion"))
    fState->fLastReadAppVersion = found ? pValue : "0";
  return found;
}

void TXMLOptionsReaderWriter::WriteMetaData(std::string_view pName, std::string_view pValue) {
  pugi::xml_node element = fState->EnsureCurrentElement();
  std::string name(pName);
  pugi::xml_attribute attribute = element.attribute(name.c_str());
  if (!attribute)
    attribute = element.append_attribute(name.c_str());
  attribute.set_value(std::string(pValue).c_str());
}

const std::string& TXMLOptionsReaderWriter::GetXMLFileName() const {
  return fState->fXMLFileName;
}
const std::string& TXMLOptionsReaderWriter::GetLastXMLParseError() const {
  return fState->fLastXMLParseError;
}
const std::string& TXMLOptionsReaderWriter::GetDamagedFileKeptAs() const {
  return fState->fDamagedKeptAs;
}
int TXMLOptionsReaderWriter::GetNumberOfBackups() const {
  return fState->fNumberOfBackups;
}
void TXMLOptionsReaderWriter::SetRaiseFileWriteError(bool pValue) {
  fState->fRaiseFileWriteError = pValue;
}
void TXMLOptionsReaderWriter::SetOnDamagedFile(TDamagedFileEvent pEvent) {
  fState->fOnDamagedFile = std::move(pEvent);
}
bool TXMLOptionsReaderWriter::GetUseCData() const {
  return fState->fUseCData;
}
void TXMLOptionsReaderWriter::SetXMLIndent(bool pValue) {
  fState->fXMLIndent = pValue;
  if (pValue)
    fState->fUseCData = false;
}
bool TXMLOptionsReaderWriter::GetXMLIndent() const {
  return fState->fXMLIndent;
}

// Looks at the very first node only: an element that begins with text counts as a plain value, so
// the result is false even if elements follow. On false the position is unchanged.
bool TXMLOptionsReaderWriter::MoveToFirstChild() {
  pugi::xml_node element = fState->CurrentElement();
  if (!element)
    return false;
  pugi::xml_node first = element.first_child();
  if (!first || first.type() != pugi::node_element)
    return false;
  fState->fCurrent = first;
  return true;
}

// Together with MoveToFirstChild this walks a list: enter the first child, repeat until false,
// then call MoveToParentSection. On false the position stays on the last element, so that final
// step still leaves the right section.
bool TXMLOptionsReaderWriter::MoveToNextSibling() {
  if (fState->AtTopLevel())
    return false;
  for (pugi::xml_node next = fState->fCurrent.next_sibling(); next; next = next.next_sibling())
    if (next.type() == pugi::node_element) {
      fState->fCurrent = next;
      return true;
    }
  return false;
}

// Takes a path with backslashes and enters it part by part, so A\B goes into A and then into B.
// With coAlways a new element is appended for each part, for A as well as for B.
bool TXMLOptionsReaderWriter::MoveToChildSection(std::string_view pSectionName,
                                                 TCreationOption pCreationOptions) {
  pugi::xml_node start = fState->fCurrent;
  std::string_view rest = pSectionName;
  bool entered = false;
  while (!rest.empty()) {
    size_t separator = rest.find('\\');
    // With no separator left, find gives npos, and substr then takes the rest as the last part.
    std::string_view part = rest.substr(0, separator);
    rest = separator == std::string_view::npos ? std::string_view() : rest.substr(separator + 1);
    if (part.empty())
      continue;
    if (!fState->MoveToSingleSection(part, pCreationOptions)) {
      // The move is all or nothing: if A exists but B does not, a coNever lookup of A\B ends where
      // it started.
      fState->fCurrent = start;
      return false;
    }
    entered = true;
  }
  // False for an empty path or one made of separators alone, where nothing was entered.
  return entered;
}

void TXMLOptionsReaderWriter::MoveToParentSection() {
  if (fState->AtTopLevel()) {
    // Brings the root element and the document node to one form; going up from the top level is no
    // error.
    fState->fCurrent = fState->fDocument;
    return;
  }
  pugi::xml_node parent = fState->fCurrent.parent();
  fState->fCurrent =
      parent.type() == pugi::node_element ? parent : pugi::xml_node(fState->fDocument);
}

bool TXMLOptionsReaderWriter::MoveToFirstLevelSection(std::string_view pSectionName,
                                                      TCreationOption pCreationOptions) {
  // The path is followed from the document, wherever the position is now. A failure returns to
  // that earlier position, not to the top level.
  pugi::xml_node start = fState->fCurrent;
  fState->fCurrent = fState->fDocument;
  if (MoveToChildSection(pSectionName, pCreationOptions))
    return true;
  fState->fCurrent = start;
  return false;
}

// coNever keeps the check from creating anything, and the position is put back in both cases.
bool TXMLOptionsReaderWriter::SectionExists(std::string_view pSectionName) {
  pugi::xml_node start = fState->fCurrent;
  bool exists = MoveToChildSection(pSectionName, TCreationOption::coNever);
  fState->fCurrent = start;
  return exists;
}

// Empties the element but keeps it and its attributes, so fCurrent stays valid. At the top level
// this removes the content of the root, that is, all stored settings.
void TXMLOptionsReaderWriter::EraseCurrentSection() {
  if (pugi::xml_node element = fState->CurrentElement())
    element.remove_children();
}

void TXMLOptionsReaderWriter::DeleteOption(std::string_view pVarName) {
  pugi::xml_node element = fState->CurrentElement();
  // An empty name would mean the current element in the reading methods; here it is ignored, so a
  // section is not deleted by accident.
  if (!element || pVarName.empty())
    return;
  // The later of two equal names is the one written last.
  TVELLXMLDomElement::RemoveLastChild(element, pVarName);
}

// False means the element is missing. An element without text gives true and an empty string, so
// callers can tell "stored as empty" from "not stored". An empty name reads the current element's
// own text.
bool TXMLOptionsReaderWriter::ReadString(std::string_view pVarName, std::string& pValue) {
  pValue.clear();
  pugi::xml_node node = fState->ValueNode(pVarName);
  if (!node)
    return false;
  pValue = TState::ValueOf(node);
  return true;
}

// ReadInteger, ReadInt64, ReadBool and the plain form of ReadFloat go through the same helper and
// differ in the parser and the type word they hand over. Here the parser gets the 32-bit limits,
// so 3000000000 is outside the range, while ReadInt64 passes limits that include it.
bool TXMLOptionsReaderWriter::ReadInteger(std::string_view pVarName, int32_t& pValue) {
  return ReadConvertedValue(*this, pVarName, "integer", pValue, [](const std::string& pText) {
    return ParseInteger(pText, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max());
  });
}

bool TXMLOptionsReaderWriter::ReadInt64(std::string_view pVarName, int64_t& pValue) {
  return ReadConvertedValue(*this, pVarName, "integer", pValue, [](const std::string& pText) {
    return ParseInteger(pText, std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max());
  });
}

bool TXMLOptionsReaderWriter::ReadFloat(std::string_view pVarName, double& pValue) {
  return ReadFloat(pVarName, pValue, false);
}

bool TXMLOptionsReaderWriter::ReadFloat(std::string_view pVarName, double& pValue,
                                        bool pReadFromMetaData) {
  bool found;
  if (pReadFromMetaData) {
    // A missing attribute gives false without a message; one that does not parse gives false and
    // is reported. In both cases pValue is 0.
    pValue = 0;
    pugi::xml_node element = fState->CurrentElement();
    pugi::xml_attribute attribute;
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
      if (SameText(a.name(), pVarName)) {
        attribute = a;
        break;
      }
    found = false;
    if (attribute) {
      if (std::optional<double> value = ParseFloat(attribute.value())) {
        pValue = *value;
        found = true;
      } else {
        ReportConvertError(
            *this, pVarName,
            fmt::format("'{}' is not a valid floating point value", attribute.value()));
      }
    }
  } else {
    found = ReadConvertedValue(*this, pVarName, "floating point", pValue,
                               [](const std::string& pText) { return ParseFloat(pText); });
  }
  // Applies to both branches, as ReadMetaData does for text: a version read as 9.5 is remembered
  // as "9.5", a failed read as "0".
  if (SameText(pVarName, "AppVersion"))
    fState->fLastReadAppVersion = found ? fmt::format("{}", pValue) : "0";
  return found;
}

bool TXMLOptionsReaderWriter::ReadBool(std::string_view pVarName, bool& pValue) {
  return ReadConvertedValue(*this, pVarName, "boolean", pValue,
                            [](const std::string& pText) { return ParseBool(pText); });
}

bool TXMLOptionsReaderWriter::ReadStrings(std::string_view pVarName,
                                          std::vector<std::string>& pValue) {
  pValue.clear();
  pugi::xml_node node = fState->ValueNode(pVarName);
  if (!node)
    return false;
  // A list stored as one delimited text takes precedence; Item and String children beside it are
  // then not read.
  if (pugi::xml_node delimited = TState::FindChild(node, "DelimitedText")) {
    pValue = detail::SplitDelimitedText(TState::ValueOf(delimited));
    return true;
  }
  // Lines are the children "Item" (as written) or "String" (older files);
  // other children are no lines.
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element &&
        (SameText(child.name(), "Item") || SameText(child.name(), "String")))
      pValue.push_back(TState::ValueOf(child));
  return true;
}

// Numbers and booleans are written through here as well, so the rules of SetValue hold for them
// too. With an empty name the current element itself takes the value and loses its children.
void TXMLOptionsReaderWriter::WriteString(std::string_view pVarName, std::string_view pValue) {
  fState->SetValue(fState->EnsureValueNode(pVarName), pValue);
}

void TXMLOptionsReaderWriter::WriteInteger(std::string_view pVarName, int32_t pValue) {
  WriteString(pVarName, fmt::format("{}", pValue));
}

void TXMLOptionsReaderWriter::WriteInt64(std::string_view pVarName, int64_t pValue) {
  WriteString(pVarName, fmt::format("{}", pValue));
}

// fmt's default format gives the shortest text that reads back as the same double, so 0.1 is
// stored as 0.1, and it uses a point whatever the locale.
void TXMLOptionsReaderWriter::WriteFloat(std::string_view pVarName, double pValue) {
  WriteString(pVarName, fmt::format("{}", pValue));
}

void TXMLOptionsReaderWriter::WriteFloat(std::string_view pVarName, double pValue,
                                         bool pWriteToMetaData) {
  if (!pWriteToMetaData) {
    WriteFloat(pVarName, pValue);
    return;
  }
  // Stores the number as an attribute of the current element, where ReadFloat with
  // pReadFromMetaData looks for it.
  pugi::xml_node element = fState->EnsureCurrentElement();
  std::string name(pVarName);
  pugi::xml_attribute attribute = element.attribute(name.c_str());
  if (!attribute)
    attribute = element.append_attribute(name.c_str());
  attribute.set_value(fmt::format("{}", pValue).c_str());
}

// Replaces the content and resets the conversion handler and the collection flag. The file name,
// stamp, lock and output style stay, so a later EnsureWriteSettings writes the assigned content to
// the same file. A parse error is not thrown; it leaves an empty document and the text in
// fLastXMLParseError.
void TXMLOptionsReaderWriter::Assign(std::string_view pXMLString) {
  TState& state = *fState;
  state.fClearCollectionsOnReading = false;
  state.fDefaultConvertHandler = true;
  state.fOnConvertException = nullptr;
  state.fLastXMLParseError.clear();
  state.fDocument.reset();
  state.fCurrent = state.fDocument;
  pugi::xml_parse_result result =
      state.fDocument.load_buffer(pXMLString.data(), pXMLString.size(), kParseOptions);
  if (!result) {
    state.fLastXMLParseError = result.description();
    state.fDocument.reset();
  }
  state.fCurrent = state.fDocument;
}

// Gives the first element below the root, not the root itself. If the root holds A and A holds B,
// an empty tag name returns A with its content and the tag name B returns just B. Empty when there
// is no such element.
std::string TXMLOptionsReaderWriter::GetXMLString(bool pLineBreak,
                                                  std::string_view pTagName) const {
  pugi::xml_node element;
  for (pugi::xml_node child = fState->fDocument.document_element().first_child(); child;
       child = child.next_sibling())
    if (child.type() == pugi::node_element) {
      element = child;
      break;
    }
  if (element && !pTagName.empty())
    element = TState::FindChild(element, pTagName);
  if (!element)
    return {};
  std::ostringstream stream;
  if (pLineBreak)
    element.print(stream, "  ", pugi::format_default, pugi::encoding_utf8);
  else
    element.print(stream, "", pugi::format_raw, pugi::encoding_utf8);
  return stream.str();
}

void TXMLOptionsReaderWriter::WriteBool(std::string_view pVarName, bool pValue) {
  WriteString(pVarName, pValue ? "True" : "False");
}

void TXMLOptionsReaderWriter::WriteStrings(std::string_view pVarName,
                                           const std::vector<std::string>& pValue) {
  pugi::xml_node node = fState->EnsureValueNode(pVarName);
  // Clears old lines, so that a shorter list leaves none behind, and also a DelimitedText child,
  // which ReadStrings would prefer to the new items. An empty list leaves an empty element and
  // reads back as an empty list.
  node.remove_children();
  for (const std::string& text : pValue)
    fState->SetValue(node.append_child("Item"), text);
}

void TXMLOptionsReaderWriter::WriteObjectType(std::string_view pType) {
  pugi::xml_node element = fState->EnsureCurrentElement();
  pugi::xml_attribute type = element.attribute("Type");
  if (!type)
    type = element.append_attribute("Type");
  type.set_value(std::string(pType).c_str());
}

// A Type attribute with an empty value is treated like a missing one, and both give the fallback
// name.
std::string TXMLOptionsReaderWriter::ReadObjectType() {
  pugi::xml_node element = fState->CurrentElement();
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
       attribute = attribute.next_attribute())
    if (SameText(attribute.name(), "Type"))
      if (*attribute.value())
        return attribute.value();
  return "noClassname";
}

// At the top level this is the name of the root element, and empty when the document has none.
std::string TXMLOptionsReaderWriter::ReadCurrentName() {
  return fState->CurrentElement().name();
}

// Replaces some characters by a question mark for good, unlike EscapeText, whose result can be
// turned back.
std::string TXMLOptionsReaderWriter::SanitizeText(std::string_view pValue) {
  std::string result;
  result.reserve(pValue.size());
  for (size_t i = 0; i < pValue.size();) {
    unsigned char c = static_cast<unsigned char>(pValue[i]);
    if (c == 0x05) {
      result += '?';
      ++i;
      continue;
    }
    // Works on the raw UTF-8 bytes: the characters looked for take three bytes and start with E2
    // or EF. A sequence cut off at the end of the text is copied as it is.
    if ((c == 0xE2 || c == 0xEF) && i + 2 < pValue.size()) {
      unsigned char c1 = static_cast<unsigned char>(pValue[i + 1]);
      unsigned char c2 = static_cast<unsigned char>(pValue[i + 2]);
      bool directionMark = c == 0xE2 && c1 == 0x80 && (c2 == 0x8E || c2 == 0x8F);    // U+200E/F
      bool nonCharacter = c == 0xEF && ((c1 == 0xB7 && c2 >= 0x90 && c2 <= 0xAF) ||  // U+FDD0..FDEF
                                        (c1 == 0xBF && (c2 == 0xBE || c2 == 0xBF))); // U+FFFE/F
      if (directionMark || nonCharacter) {
        // One mark for the three bytes: 61 E2 80 8E 62 becomes "a?b". The euro sign, E2 82 AC,
        // fails the test on its second byte and passes through unchanged.
        result += '?';
        i += 3;
        continue;
      }
    }
    result += pValue[i];
    ++i;
  }
  return result;
}

// A backslash alone is no reason to escape, since text without the mark is not unescaped. Its test
// for characters must match the one in EscapeText, or a value could be marked for nothing or
// stored damaged.
bool TXMLOptionsReaderWriter::NeedsEscaping(std::string_view pValue) {
  for (size_t i = 0; i < pValue.size();) {
    size_t length = 0;
    char32_t code = 0;
    if (!TXMLUtils::DecodeUtf8(pValue, i, code, length))
      return true;
    // A carriage return is allowed in XML, but parsers turn it into a line feed on reading, so it
    // would not come back unchanged.
    if (!TXMLUtils::IsXmlChar(code) || code == U'\r' || TXMLUtils::IsInvisibleChar(code))
      return true;
    i += length;
  }
  return false;
}

std::string TXMLOptionsReaderWriter::EscapeText(std::string_view pValue) {
  std::string result;
  result.reserve(pValue.size() + 8);
  for (size_t i = 0; i < pValue.size();) {
    size_t length = 0;
    char32_t code = 0;
    // A byte that is not part of valid UTF-8 is kept as a byte escape, FF as \b{FF}. Going on by
    // just one byte lets decoding start again at the next one.
    if (!TXMLUtils::DecodeUtf8(pValue, i, code, length)) {
      result += fmt::format("\\b{{{:02X}}}", static_cast<unsigned char>(pValue[i]));
      ++i;
      continue;
    }
    // Backslashes must be doubled once a value is escaped, or UnescapeText would take a literal
    // \x{41} in the original text for an escape and return the letter A.
    if (code == U'\\')
      result += "\\\\";
    else if (!TXMLUtils::IsXmlChar(code) || code == U'\r' || TXMLUtils::IsInvisibleChar(code))
      result += fmt::format("\\x{{{:X}}}", static_cast<uint32_t>(code));
    else
      result.append(pValue.substr(i, length));
    i += length;
  }
  return result;
}

// The inverse of EscapeText. It is lenient: whatever does not form a complete escape stays in the
// text as it is.
std::string TXMLOptionsReaderWriter::UnescapeText(std::string_view pValue) {
  std::string result;
  result.reserve(pValue.size());
  for (size_t i = 0; i < pValue.size(); ++i) {
    // A backslash at the very end has nothing after it to interpret and is kept.
    if (pValue[i] != '\\' || i + 1 >= pValue.size()) {
      result += pValue[i];
      continue;
    }
    char kind = pValue[i + 1];
    // Tested before the other kinds and taken as a pair, so an escaped \\x{41} gives the text
    // \x{41} and not the letter A.
    if (kind == '\\') {
      result += '\\';
      ++i;
      continue;
    }
    size_t close = pValue.find('}', i);
    // At least one digit is needed between the braces and at most eight are allowed: the digits
    // start at i + 3, and 11 - 3 = 8. Eight hex digits are also the most that fit in the 32-bit
    // number.
    if ((kind == 'x' || kind == 'b') && i + 2 < pValue.size() && pValue[i + 2] == '{' &&
        close != std::string_view::npos && close > i + 3 && close - i <= 11) {
      uint32_t number = 0;
      const char* first = pValue.data() + i + 3;
      const char* last = pValue.data() + close;
      auto [end, error] = std::from_chars(first, last, number, 16);
      // The digits must reach up to the brace; \x{1G} stops at the G and is kept as text.
      if (error == std::errc() && end == last) {
        // A byte escape puts back the single raw byte, valid UTF-8 or not, whereas x stands for a
        // character and is encoded as UTF-8.
        if (kind == 'b' && number <= 0xFF) {
          result += static_cast<char>(number);
          // Moves to the closing brace; the loop's own step then goes past it.
          i = close;
          continue;
        }
        if (kind == 'x' && number <= 0x10FFFF) {
          TXMLUtils::AppendUtf8(result, static_cast<char32_t>(number));
          i = close;
          continue;
        }
      }
    }
    // Only the backslash is copied here. What follows is handled as ordinary text in the next
    // rounds, so \q stays \q.
    result += pValue[i];
  }
  return result;
}

} // namespace norvane
