// The program's file toolbox: an owned read handle that leaves a file's time
// stamps alone, whole-file text reading and writing with byte-order marks
// (UTF-8 without a mark by default, written atomically), deletion with the
// escalation of a forced delete, attribute and time stamp changes, owners,
// and the lock test that file operations ask before they touch a file.
//
// Callers: the log and settings writers, file operations, content search and
// hashing, the temporary files and the folder routines (foundation/IODirectory.h).
// Everything reaches the file system through platform/FileSystem.h. The
// routines keep no shared state: all of them may run on any thread.
#pragma once

#include "concurrency/Core.h"
#include "foundation/DateUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Guid.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// ---------------------------------------------------------------------------
// Text encodings

/// The encodings of text files. teUTF8 writes a byte-order mark, teUTF8NoBOM
/// does not; teANSI is the Windows-1252 code page that texts written by the
/// older Windows programs carry (read as the fallback for bytes that are not
/// valid UTF-8; written only when asked for).
enum class TTextEncoding : uint8_t { teUTF8, teUTF8NoBOM, teUTF16LE, teUTF16BE, teANSI };

std::string_view EnumTypeName(TTextEncoding);
std::string_view EnumIdentifier(TTextEncoding pValue);

/// The byte-order mark an encoding writes before its text (empty for
/// teUTF8NoBOM and teANSI).
std::string_view EncodingPreamble(TTextEncoding pEncoding);

/// The encoding named by a byte-order mark at the start of pBytes: UTF-8
/// (EF BB BF), UTF-16 LE (FF FE), UTF-16 BE (FE FF), tested in that order;
/// none without a mark. pPreambleLength gets the mark's length (0 without).
std::optional<TTextEncoding> DetectByteOrderMark(std::string_view pBytes,
                                                 size_t& pPreambleLength) noexcept;

/// True when pBytes are well-formed UTF-8: shortest forms only, no
/// surrogates, nothing above U+10FFFF, no truncated sequence at the end.
bool IsStrictUtf8(std::string_view pBytes) noexcept;

/// The length of pBytes without a UTF-8 sequence that its end cuts off
/// (a lead byte followed by fewer continuation bytes than it announces):
/// where a buffer or a read limit may split a character. Bytes that are not
/// UTF-8 are left as they are.
size_t CompleteUtf8Length(std::string_view pBytes) noexcept;

/// The text (UTF-8) of bytes in an encoding, without a preamble. UTF-16 that
/// is cut in the middle of a unit or holds an unpaired surrogate gives
/// U+FFFD in its place; teUTF8 bytes are taken as they are.
std::string DecodeText(std::string_view pBytes, TTextEncoding pEncoding);

/// The bytes of a text (UTF-8) in an encoding, without a preamble.
/// Characters that teANSI cannot hold become "?".
std::string EncodeText(std::string_view pText, TTextEncoding pEncoding);

/// The text of a whole file's bytes: a byte-order mark chooses the encoding
/// (and is dropped); without one, bytes that are strict UTF-8 are UTF-8 and
/// anything else is read as Windows-1252 (pDetected tells which).
std::string DecodeTextWithDetection(std::string_view pBytes, TTextEncoding* pDetected = nullptr);

// ---------------------------------------------------------------------------
// Handles

/// An open file handle and the error of the open that made it.
class IHandle : public virtual IDisposable {
public:
  static constexpr TGuid IID{"{6364D8C9-C7A5-4376-83AD-8301BF169159}"};
  /// The file descriptor; -1 when opening failed or after Dispose.
  virtual int GetHandle() const = 0;
  virtual bool IsValid() const = 0;
  /// True when valid; otherwise raises the EOSError of the failed open.
  virtual bool CheckValid() const = 0;
};

/// Owns a file descriptor opened for reading. Construct opens without
/// changing the file's access time (so content readers leave time stamps as
/// they were); reading never changes the last-write time on Linux. Dispose
/// may be called from any thread and more than once.
class TFileHandle : public TDisposableObject, public IHandle {
public:
  /// Wraps a descriptor (owned from now on) and the error of its open.
  TFileHandle(int pNativeHandle, const TLastError& pError);
  ~TFileHandle() override;

  /// Opens pFullPath for reading (links followed). Failure is not raised
  /// here: the handle is invalid and CheckValid raises the open's error.
  static std::shared_ptr<IHandle> Construct(std::string_view pFullPath);
  /// Wraps an existing descriptor and its error code.
  static std::shared_ptr<IHandle> Create(int pNativeHandle, uint32_t pErrorCode);
  /// A handle holding no descriptor and error code 0.
  static std::shared_ptr<IHandle> InvalidHandle();

  void Dispose() override;
  int GetHandle() const override { return fHandle.load(std::memory_order_acquire); }
  bool IsValid() const override { return GetHandle() >= 0; }
  bool CheckValid() const override;
  uint32_t ErrorCode() const noexcept { return fError.Code; }

private:
  std::atomic<int> fHandle;
  TLastError fError; // Set once by the constructor.
  std::string fPath; // Set once by Construct, for the message of CheckValid.
};

// ---------------------------------------------------------------------------
// Plain wrappers

/// Opens a file or folder without data access, for status queries (O_PATH);
/// a symbolic link is opened itself. Raises EOSError with the path.
TFileDescriptor OpenPathHandle(std::string_view pPath);
/// Opens pPath for reading without changing its access time. Raises EOSError
/// with the path.
TFileDescriptor OpenFileForReading(std::string_view pPath);
/// The status of pPath itself (a link is not followed). Raises EOSError.
TFileStatus GetFileInformationLongPath(std::string_view pPath);
/// True when pPath names a file (links followed; false for a folder).
bool FileExistsLongPath(std::string_view pPath);
/// The attributes of pPath itself (a link reports FILE_ATTRIBUTE_REPARSE_POINT);
/// INVALID_FILE_ATTRIBUTES when it cannot be read, with the thread's last
/// error set (platform/ErrorCodes.h).
uint32_t GetFileAttributesLongPath(std::string_view pPath);
/// 0 when pPath names an entry; for a last part with wildcards ("dir/*"),
/// 0 when the folder can be listed and an entry matches (for "*" always,
/// as the folder's own entry matches). Else the error code (2 no match or
/// missing, 3 folder missing, 5 folder cannot be listed).
uint32_t GetFindFirstError(std::string_view pPath);
/// The error of opening pPath for reading (0 when it opens).
uint32_t GetOpenForReadError(std::string_view pPath);

/// Whether pPath cannot be changed now: false for a folder and for a missing
/// file; true when it cannot be opened for writing or another process holds
/// a conflicting lock on it; with pWithDeleteAccess also true when its folder
/// does not let the caller remove it.
bool IsFileLocked(std::string_view pPath, bool pWithDeleteAccess);

/// Case-insensitive test of the path's extension (a missing leading dot on
/// pExtension is added).
bool HasExtension(std::string_view pPath, std::string_view pExtension);
bool MatchesAnyExtension(std::string_view pPath, const std::vector<std::string>& pExtensions);
/// ".bmp", ".jpg", ".png", ".jpeg", ".gif".
bool IsImageFileExtension(std::string_view pPath);
/// ".html", ".htm".
bool IsHtmlFileExtension(std::string_view pPath);

/// The whole content of a file, read until its real end (a file that grows
/// or shrinks meanwhile gives what was there). Raises EOSError with the path.
std::vector<uint8_t> ReadAllBytes(std::string_view pPath);

// ---------------------------------------------------------------------------
// Attributes and times

/// Adds attribute bits when none of them is set yet. Only
/// FILE_ATTRIBUTE_READONLY can be changed on Linux (it takes away every
/// write bit); asking to change another bit raises EOSError
/// ERROR_NOT_SUPPORTED. Failures raise EOSError with the path.
void AddFileAttributes(std::string_view pPath, uint32_t pAttributes);
/// Removes attribute bits when any of them is set (READONLY: gives the owner
/// the write bit back). Same failures as AddFileAttributes.
void RemoveFileAttributes(std::string_view pPath, uint32_t pAttributes);
void ClearReadOnlyAttribute(std::string_view pPath);

/// The program's column numbers of the three file times.
inline constexpr int cViewTypeLastChange = 9;
inline constexpr int cViewTypeLastAccess = 10;
inline constexpr int cViewTypeCreationDate = 11;

/// Three optional file times.
struct TFileTimes {
  std::optional<TVellFileTime> LastAccess;
  std::optional<TVellFileTime> LastWrite;
  std::optional<TVellFileTime> Creation;

  static TFileTimes Create(std::optional<TVellFileTime> pLastAccess,
                           std::optional<TVellFileTime> pLastWrite,
                           std::optional<TVellFileTime> pCreation);
  static TFileTimes Empty() { return {}; }
  /// The value of the time of a column (cViewType*); 0 for another column or
  /// a time without value.
  int64_t GetValue(int pColumn) const;
  bool HasValue() const { return LastAccess || LastWrite || Creation; }
};

/// Bits of SetFileTimeValue's field set.
inline constexpr unsigned cFileTimeLastAccess = 1;
inline constexpr unsigned cFileTimeLastWrite = 2;
inline constexpr unsigned cFileTimeCreation = 4;

/// The times of pPath (links followed); Creation has no value where the file
/// system keeps no creation time. Raises EOSError with the path.
TFileTimes GetFileTimes(std::string_view pPath);
/// GetFileTimes; an EOSError gives TFileTimes::Empty().
TFileTimes TryGetFileTimes(std::string_view pPath);
/// GetFileTimes(pPath).GetValue(pColumn).
int64_t GetFileInfoColumnValue(std::string_view pPath, int pColumn);
/// Sets the times that have a value (links followed); with
/// pCreateWhenMissing a missing file is created first (with its folders).
/// Linux cannot set a creation time: a Creation value raises EOSError
/// ERROR_NOT_SUPPORTED after the other times were set. Raises EOSError with
/// the path.
void SetFileTimes(std::string_view pPath, const TFileTimes& pTimes, bool pCreateWhenMissing);
/// SetFileTimes without creating; false when it raised an EOSError.
bool TrySetFileTimes(std::string_view pPath, const TFileTimes& pTimes);
/// Sets the fields named by pFields (cFileTime*) to pTime.
void SetFileTimeValue(std::string_view pPath, TVellFileTime pTime, unsigned pFields,
                      bool pCreateWhenMissing);
/// Sets the last-access time (and with pAccessTimeOnly false also the
/// last-write time) to now, creating the file when missing.
void TouchFile(std::string_view pPath, bool pAccessTimeOnly);

// ---------------------------------------------------------------------------
// Texts

/// Reads a whole text file: one pair of surrounding double quotes is removed
/// from the path; a byte-order mark chooses the encoding, else strict UTF-8,
/// else Windows-1252; trailing line breaks are removed. With pMaxLineCount
/// >= 0 or pLinesToSkip > 0 the text is cut into lines, pLinesToSkip leading
/// lines dropped, at most pMaxLineCount kept (below -1 counts as all) and
/// joined again with the text's own line break. pKeepAccessTime leaves the
/// access time as it was. Raises EOSError for a file that cannot be read,
/// EStreamError "File size is too large. <path>" when it does not fit in
/// memory.
std::string ReadTextFileEx(std::string_view pPath, bool pKeepAccessTime = false,
                           int pMaxLineCount = -1, int pLinesToSkip = 0);
std::string ReadTextFileToString(std::string_view pPath, bool pKeepAccessTime = false,
                                 int pMaxLineCount = -1, int pLinesToSkip = 0);

/// Writes or appends a text. Appending an empty text does nothing. Missing
/// folders are created. Writing (not appending) replaces the file
/// atomically (platform ReplaceFileAtomically): a crash leaves the old or the
/// new content. Without pEncoding, writing uses UTF-8 without a mark, and
/// appending uses the encoding of the file's byte-order mark (UTF-8 without
/// one). A preamble is written only into an empty file. Raises EOSError.
void WriteTextFileEx(std::string_view pPath, std::string_view pText, bool pAppend,
                     std::optional<TTextEncoding> pEncoding = std::nullopt);
/// WriteTextFileEx with UTF-8 (with byte-order mark for a new file).
void WriteTextFileUTF8(std::string_view pPath, std::string_view pText, bool pAppend);

// ---------------------------------------------------------------------------
// Deleting

/// Asked before the whole content of a drive root (on Linux "/" or a mount
/// point) is deleted. Implemented by the user interface (a dialog on the GUI
/// thread); tests supply a fake.
class IDeleteConfirmation {
public:
  virtual ~IDeleteConfirmation() = default;
  /// True to go on. Blocking: waits for the user's answer.
  virtual bool Confirm(std::string_view pCaption, std::string_view pText) = 0;
};

/// The optional progress of a folder-tree deletion.
class IDeleteProgress {
public:
  virtual ~IDeleteProgress() = default;
  /// Polled before each entry; true ends the deletion with EOSError 1223.
  virtual bool CancellationRequested() = 0;
  /// Called after each deleted file.
  virtual void FileDeleted(std::string_view pPath) = 0;
};

/// One item a walk or deletion could not handle.
struct TFileError {
  std::string Path;
  uint32_t Code = 0;
  std::string Message;
};
using TFileErrors = std::vector<TFileError>;

/// What a deletion may do beyond removing the item.
struct TDeleteOptions {
  /// Empty parent folders are removed only strictly below this folder (it
  /// stays itself); empty: no parent folder is removed.
  std::string OperationRoot;
  /// Take ownership of an item whose deletion is denied. Off by default:
  /// nothing changes an item's owner unless the caller asked for it.
  bool TakeOwnership = false;
  /// Asked before a drive root is emptied; none: the deletion is refused
  /// (EOSError 1223), as no one could confirm it.
  IDeleteConfirmation* Confirmation = nullptr;
  /// Receives every item a folder deletion could not remove (the deletion
  /// goes on with the others and raises the first error at the end).
  TFileErrors* Errors = nullptr;
};

/// Deletes a file or link. Missing: EOSError 2 (3 when its folder is
/// missing), also with pForce. With pForce, access denied on a read-only
/// file clears the read-only attribute and tries again (and, only when
/// pOptions.TakeOwnership is set, takes ownership - which this system cannot
/// do, so that step reports its failure). With pRemoveEmptyParents the
/// emptied folders up to pOptions.OperationRoot are removed (their count in
/// pRemovedFolders; errors there are ignored). Raises EOSError with the path.
void DeleteFileEx(std::string_view pPath, bool pForce = false, bool pRemoveEmptyParents = false,
                  int* pRemovedFolders = nullptr, const TDeleteOptions& pOptions = {});
/// DeleteFileEx without parents; 0 or the EOSError's code.
uint32_t DeleteFileGetError(std::string_view pPath, bool pForce,
                            const TDeleteOptions& pOptions = {});
/// Linux has no deletion at the next restart: always false.
bool DeleteFileOnReboot(std::string_view pPath);

// ---------------------------------------------------------------------------
// Owners

/// The owner's SID text (S-1-22-1-<uid>) in pSid; 0, or the error code with
/// pSid empty (the owner is then unknown, never guessed).
uint32_t GetFileOwnerSid(std::string_view pPath, std::string& pSid);
/// The owner's SID text; empty when it cannot be read.
std::string GetFileOwnerSidString(std::string_view pPath);
/// The owner's account name (its SID text when the system knows no name).
/// Raises EOSError with the path.
std::string GetFileOwnerName(std::string_view pPath);
/// GetFileOwnerName; empty for a UNC server or share text ("\\server\share");
/// "Error: <system message>" when it cannot be read.
std::string GetFileOwnerText(std::string_view pPath);
/// Makes the named account the owner. Unknown account: EOSError
/// ERROR_NONE_MAPPED; the change needs privileges a user usually lacks
/// (EOSError 5).
void SetFileOwner(std::string_view pPath, std::string_view pAccountName);
/// The same with a SID text of the form S-1-22-1-<uid>; another SID raises
/// EOSError ERROR_NONE_MAPPED.
void SetFileOwnerSid(std::string_view pPath, std::string_view pSid);
/// Taking ownership and granting oneself full access is not available on
/// this system yet: always raises EOSError ERROR_CALL_NOT_IMPLEMENTED with
/// the path.
void TakeOwnership(std::string_view pPath);
/// TakeOwnership; false when it raised an EOSError.
bool TryTakeOwnership(std::string_view pPath);

} // namespace norvane
