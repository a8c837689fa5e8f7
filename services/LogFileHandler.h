// The log-file handler: a string handler that appends each message that passes
// its filter as one line to a UTF-8 text file, with an optional header line, a
// size limit and numbered backups. The debug log (services/Debug.h) uses it.
#pragma once

#include "platform/Enums.h"
#include "platform/Guid.h"
#include "services/MessageHandlers.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace norvane {

/// What the handler does with an existing file when it first opens it.
enum class TFileMessageHandlerModes : uint8_t {
  fmhmAppend,   ///< keep the file and append
  fmhmOverwrite ///< replace the file at the first line
};

inline std::string_view EnumTypeName(TFileMessageHandlerModes) {
  return "TFileMessageHandlerModes";
}
/// "fmhmAppend" ...; empty outside the enumeration.
std::string_view EnumIdentifier(TFileMessageHandlerModes pMode);

/// The default file name of a log-file handler, in the user's documents folder.
inline constexpr std::string_view cDefaultLogFileName = "VELLSoftware.log";
/// The default size limit in MB.
inline constexpr int32_t cDefaultMaxLogFileSizeMB = 50;

/// A handler that writes its lines into a file.
class IFileMessageHandler : public virtual IStringMessageHandler {
public:
  static constexpr TGuid IID{"{8A0A4E45-3E32-452B-8822-A548F4A13F20}"};
  virtual TFileMessageHandlerModes GetAppend() const = 0;
  virtual std::string GetFilePath() const = 0;
  virtual int32_t GetMaxBakFileCount() const = 0;
  virtual int32_t GetMaxFileSize() const = 0;
  virtual bool GetPrintHeader() const = 0;
  virtual void SetAppend(TFileMessageHandlerModes pMode) = 0;
  virtual void SetFilePath(std::string_view pFilePath) = 0;
  virtual void SetMaxBakFileCount(int32_t pCount) = 0;
  virtual void SetMaxFileSize(int32_t pMaxSizeInMB) = 0;
  virtual void SetPrintHeader(bool pPrintHeader) = 0;
};

/// Appends one line per message ("\r\n" ended) to its file. No descriptor is
/// kept between lines: every line is one append (O_APPEND) of its own, so
/// other programs may read, move or delete the file at any time (a deleted
/// file is recreated by the next line). A new or empty file first gets the
/// UTF-8 byte-order mark; missing folders are created.
///
/// Size limit: checked when the file is opened and after every line. A file
/// that reached the limit is rotated: with MaxBakFileCount n > 0 it is
/// renamed to the newest backup ("VELLSoftware.bak0.log"; up to bak<n-1>,
/// the oldest is dropped, the others move up by one); with n = 0 it is
/// deleted. The next line starts a new file. A rotation that fails is
/// reported and not tried again before the next opening; the file then keeps
/// growing, and no line is lost.
///
/// Failures: an operating-system error while writing (disk full, a folder
/// that cannot be created ...) loses that line and is reported on the
/// error output of the console (services/Console.h) with the system's text,
/// the path and the code; writing returns
/// normally and the next line tries again.
///
/// Thread-safe: settings, opening, writing and rotation share one lock, so
/// lines of concurrent writers never interleave and none is lost by a
/// rotation.
class TFileMessageHandler : public TAbstractStringMessageHandler,
                            public virtual IFileMessageHandler {
public:
  /// Mode fmhmOverwrite, header on, no backups, 50 MB, the file
  /// cDefaultLogFileName in the user's documents folder (the current folder
  /// when there is none).
  TFileMessageHandler();

  TFileMessageHandlerModes GetAppend() const override;
  std::string GetFilePath() const override;
  int32_t GetMaxBakFileCount() const override;
  /// The limit in MB (the rounded-up MB of a limit set in bytes).
  int32_t GetMaxFileSize() const override;
  bool GetPrintHeader() const override;
  /// Takes effect at the next opening.
  void SetAppend(TFileMessageHandlerModes pMode) override;
  /// Expands the path to a full, normalised one (relative to the current
  /// folder); a different path makes the next line open the file anew, the
  /// same path (in any spelling) changes nothing. EArgumentException for an
  /// empty path.
  void SetFilePath(std::string_view pFilePath) override;
  /// Negative values become 0.
  void SetMaxBakFileCount(int32_t pCount) override;
  /// In MB (1,048,576 bytes); values below 1 become 1, above 2047 become
  /// 2047.
  void SetMaxFileSize(int32_t pMaxSizeInMB) override;
  /// The limit in bytes (at least 1), for callers that need a small one.
  void SetMaxFileSizeInBytes(uint64_t pMaxSize);
  uint64_t GetMaxFileSizeInBytes() const;
  /// Takes effect at the next opening: a new file (or a replaced one) gets
  /// the line format itself as its first line.
  void SetPrintHeader(bool pPrintHeader) override;

protected:
  void WriteMessage(std::string_view pMessage, std::string_view pExceptionText,
                    TMessageLevel pMessageLevel, std::string_view pCategory) override;

private:
  void OpenLocked();
  void AppendLocked(std::string_view pText);
  /// Rotates when pSize reached the limit (and no rotation failed since the
  /// opening).
  void RotateIfFullLocked(uint64_t pSize);

  mutable std::mutex fFileLock;
  // All guarded by fFileLock.
  TFileMessageHandlerModes fAppend = TFileMessageHandlerModes::fmhmOverwrite;
  bool fFileClosed = true;
  bool fRotationFailed = false;
  std::string fFilePath;
  int32_t fMaxBakFileCount = 0;
  uint64_t fMaxFileSize = static_cast<uint64_t>(cDefaultMaxLogFileSizeMB) * 1048576u;
  bool fPrintHeader = true;
};

} // namespace norvane
