// The program's streams and text encodings: a buffered file stream with
// line-oriented text reading and writing and byte-order-mark detection
// (TVellFileStream), the text encodings it reads and writes (UTF-8 with and
// without mark, UTF-16 LE/BE, the ANSI code page Windows-1252 as fallback),
// and the small sequential-stream interface that hashing reads from.
//
// A stream that creates or replaces a file writes a temporary file beside it
// and renames it over the target when the stream is closed, so a crash never
// leaves a half-written file under the target's name.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

// ---------------------------------------------------------------------------
// Stream errors

/// A file stream could not be opened or created. Carries the Windows-style
/// code of the failure besides the message.
class EFileStreamError : public EStreamError {
public:
  EFileStreamError(std::string pMessage, uint32_t pErrorCode)
      : EStreamError(std::move(pMessage)), fErrorCode(pErrorCode) {}
  const char* ClassName() const noexcept override { return "EFileStreamError"; }
  uint32_t ErrorCode() const noexcept { return fErrorCode; }

private:
  uint32_t fErrorCode;
};

/// "Cannot create file "<name>". <system message>"
class EFCreateError : public EFileStreamError {
public:
  using EFileStreamError::EFileStreamError;
  const char* ClassName() const noexcept override { return "EFCreateError"; }
};

/// "Cannot open file "<name>". <system message>"
class EFOpenError : public EFileStreamError {
public:
  using EFileStreamError::EFileStreamError;
  const char* ClassName() const noexcept override { return "EFOpenError"; }
};

// ---------------------------------------------------------------------------
// Sequential streams (the COM stream contract, kept for the readers of item
// content)

/// Result codes of the sequential streams: S_OK when all that was asked was
/// read or written, S_FALSE when less was (the end of a stream); a negative
/// value is a failure.
inline constexpr int32_t S_OK = 0;
inline constexpr int32_t S_FALSE = 1;
inline constexpr int32_t STG_E_READFAULT = static_cast<int32_t>(0x8003001Eu);
inline constexpr int32_t STG_E_WRITEFAULT = static_cast<int32_t>(0x8003001Du);

/// A stream read and written from front to back. A Read may return fewer
/// bytes than asked before the end; only 0 bytes read means the end.
class ISequentialStream {
public:
  virtual ~ISequentialStream() = default;
  /// Reads up to pSize bytes into pBuffer; pRead receives the count.
  virtual int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) = 0;
  /// Writes pSize bytes; pWritten receives the count.
  virtual int32_t Write(const void* pBuffer, uint32_t pSize, uint32_t& pWritten) = 0;
};

/// Where a seek counts from.
enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };
std::string_view EnumTypeName(TSeekOrigin);
std::string_view EnumIdentifier(TSeekOrigin pValue);

/// A sequential stream that can also move and tell its size.
class IStream : public ISequentialStream {
public:
  /// Moves the position; pNewPosition receives it. A negative result is a failure.
  virtual int32_t Seek(int64_t pOffset, TSeekOrigin pOrigin, int64_t& pNewPosition) = 0;
  /// The stream's size in bytes; a negative result is a failure.
  virtual int32_t GetSize(int64_t& pSize) = 0;
};

// ---------------------------------------------------------------------------
// Byte streams

/// The program's byte stream: read, write, seek. One thread at a time.
class TStream {
public:
  virtual ~TStream() = default;
  /// Reads up to pSize bytes; returns the count (0 at the end). Raises
  /// EStreamError (or EOSError) when reading fails.
  virtual size_t Read(void* pBuffer, size_t pSize) = 0;
  /// Writes pSize bytes; returns the count. Raises when writing fails.
  virtual size_t Write(const void* pBuffer, size_t pSize) = 0;
  /// Moves the position; returns the new one. Raises for a negative position.
  virtual int64_t Seek(int64_t pOffset, TSeekOrigin pOrigin) = 0;
  virtual int64_t Size() = 0;
  /// Sets the size (cuts or extends with zero bytes).
  virtual void SetSize(int64_t pSize) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pPosition) { Seek(pPosition, TSeekOrigin::soBeginning); }
  /// Reads exactly pSize bytes; raises EReadError "Stream read error" when
  /// the stream ends first.
  void ReadBuffer(void* pBuffer, size_t pSize);
  /// Writes exactly pSize bytes; raises EWriteError "Stream write error".
  void WriteBuffer(const void* pBuffer, size_t pSize);
};

NORVANE_DECLARE_EXCEPTION(EReadError, EStreamError);
NORVANE_DECLARE_EXCEPTION(EWriteError, EStreamError);

/// The sequential stream of a byte stream (the platform's stream adapter):
/// reads and writes go to pStream, failures become STG_E_READFAULT /
/// STG_E_WRITEFAULT and leave the failure as the thread's last error.
/// Does not own the stream.
std::shared_ptr<IStream> CreateStreamAdapter(TStream& pStream);

/// A byte stream reading and writing through a COM-style stream.
std::unique_ptr<TStream> CreateOleStreamAdapter(std::shared_ptr<IStream> pStream);

// ---------------------------------------------------------------------------
// Text encodings

/// A text encoding: converts the program's UTF-8 texts to bytes and back.
/// The encodings are shared, stateless objects that live until program end.
/// Thread-safe.
class TEncoding {
public:
  virtual ~TEncoding() = default;
  /// The class name that messages show ("TUTF8Encoding").
  virtual std::string_view ClassName() const noexcept = 0;
  /// The byte-order mark written before a text; empty when there is none.
  virtual std::string_view GetPreamble() const noexcept = 0;
  /// The bytes of a UTF-8 text in this encoding. Characters that the
  /// encoding cannot hold become "?".
  virtual std::string GetBytes(std::string_view pText) const = 0;
  /// The UTF-8 text of bytes in this encoding.
  virtual std::string GetString(std::string_view pBytes) const = 0;

  /// UTF-8 with the mark EF BB BF.
  static const TEncoding* UTF8();
  /// UTF-16 little-endian with the mark FF FE.
  static const TEncoding* Unicode();
  /// UTF-16 big-endian with the mark FE FF.
  static const TEncoding* BigEndianUnicode();
  /// The ANSI code page: Windows-1252, the fallback for texts without mark
  /// that are not valid UTF-8.
  static const TEncoding* ANSI();
  /// 7-bit ASCII; other characters become "?".
  static const TEncoding* ASCII();

  /// The encoding whose mark begins pBytes (UTF-8, then UTF-16 LE, then
  /// UTF-16 BE), with the mark's length; null and 0 without a mark.
  static const TEncoding* DetectFromPreamble(std::string_view pBytes, size_t& pPreambleLength);
};

/// The shared UTF-8 encoding without byte-order mark (class
/// "TUTF8EncodingNoBOM"): nothing is written before the text. One instance
/// serves the whole program. Thread-safe; always the same object.
const TEncoding* GetUTF8EncodingNoBOM();

/// True when pBytes is valid UTF-8 in the strict sense: shortest forms only,
/// no surrogate code points, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view pBytes) noexcept;

/// UTF-8 (WTF-8 for unpaired surrogates) and UTF-16 into each other. An
/// unpaired surrogate survives both ways; a byte that starts no UTF-8
/// sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view pText);
std::string Utf16ToUtf8(std::u16string_view pText);

// ---------------------------------------------------------------------------
// The buffered file stream

/// File modes of the stream; the numbers are those of the Windows file
/// modes, so modes stored in settings keep their meaning.
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
inline constexpr uint16_t fmCreate = 0xFF00;

/// A buffered file stream (32 KB buffer) with line-oriented text reading and
/// writing. Reading detects the text's encoding from its byte-order mark;
/// a text without mark is read as UTF-8 when it is valid UTF-8, else in the
/// ANSI code page.
///
/// Opening with the create mode (or Create with pAppend false) creates or
/// replaces the file atomically: the bytes go to a temporary file in the same
/// folder, which Close (or the destructor) flushes to disk and renames over
/// the target. Until then the old file stays as it was; a stream destroyed
/// while an exception unwinds discards its temporary file and leaves the old
/// file untouched. Other modes read and write the file in place.
///
/// One thread at a time.
class TVellFileStream : public TStream {
public:
  static constexpr size_t cBufferSize = 0x8000;

  /// Opens pFilename for writing: an existing file is appended to
  /// (pAppend) or replaced; a missing one is created with its folders.
  /// Raises EFCreateError / EFOpenError.
  TVellFileStream(std::string_view pFilename, bool pAppend,
                  std::shared_ptr<ICancellationToken> pCancellationToken = nullptr);
  /// Opens pFilename with a file mode (fmOpenRead, fmOpenWrite,
  /// fmOpenReadWrite, optionally with fmCreate). A write mode on a missing
  /// file creates it. Before a writing open the folder chain is created; a
  /// failure there is logged and the open reports the real problem.
  /// Raises EFCreateError / EFOpenError.
  TVellFileStream(std::string_view pFilename, uint16_t pMode,
                  std::shared_ptr<ICancellationToken> pCancellationToken = nullptr);
  /// Wraps an open descriptor (owned from here on). A negative descriptor
  /// raises EFOpenError "Cannot open file "". <message of the last error>".
  /// Reads and writes are positional, so a descriptor that cannot seek (a
  /// pipe) fails with EOSError at the first read or write.
  explicit TVellFileStream(int pHandle,
                           std::shared_ptr<ICancellationToken> pCancellationToken = nullptr);
  /// Writes buffered data and closes; a replacing stream puts its file in
  /// place (unless an exception is unwinding). Failures are logged.
  ~TVellFileStream() override;

  TVellFileStream(const TVellFileStream&) = delete;
  TVellFileStream& operator=(const TVellFileStream&) = delete;

  /// Writes buffered data, flushes the file to disk and, for a replacing
  /// stream, renames it over the target. Raises EOSError on failure (the
  /// temporary file is then removed and the target keeps its old content).
  /// The stream cannot be used afterwards. A second call does nothing.
  void Close();

  size_t Read(void* pBuffer, size_t pSize) override;
  /// Raises EWriteError "Stream write error" on a stream opened for reading.
  size_t Write(const void* pBuffer, size_t pSize) override;
  int64_t Seek(int64_t pOffset, TSeekOrigin pOrigin) override;
  int64_t Size() override;
  void SetSize(int64_t pSize) override;
  /// Writes buffered bytes to the file.
  void FlushBuffer();

  /// The file name given at opening (empty for a wrapped descriptor).
  const std::string& FileName() const noexcept { return fFileName; }
  int Handle() const noexcept { return fHandle; }

  /// The encoding of WriteWideString and the one ReadLine detected; UTF-8
  /// (with mark) after construction. Not owned; never null after ReadLine.
  const TEncoding* Encoding() const noexcept { return fEncoding; }
  void SetEncoding(const TEncoding* pEncoding) noexcept { fEncoding = pEncoding; }
  /// Kept for the stream's users; the stream itself never looks at it.
  const std::shared_ptr<ICancellationToken>& CancellationToken() const noexcept {
    return fCancellationToken;
  }

  /// Writes the bytes as they are; returns their count.
  int32_t WriteAnsiString(std::string_view pString);
  /// WriteAnsiString(pString) and CR LF; the sum.
  int32_t WriteAnsiStringLine(std::string_view pString);
  /// With pUseBOM at position 0 first writes the encoding's mark (not
  /// counted); then the text converted by the encoding. Returns the bytes of
  /// the text (0 for an empty text).
  int32_t WriteWideString(std::string_view pString, bool pUseBOM = false);
  /// WriteWideString(pString, pUseBOM) then CR LF with the mark request set;
  /// the sum.
  int32_t WriteWideStringLine(std::string_view pString, bool pUseBOM = false);

  /// The rest of the stream as bytes: from position 0 unless
  /// pFromPosition. Returns the count.
  int32_t ReadAnsiString(std::string& pString, bool pFromPosition);
  /// The rest of the stream from the current position.
  int32_t ReadAnsiString(std::string& pString) { return ReadAnsiString(pString, true); }
  /// As ReadAnsiString into UTF-16 units ((remaining bytes) / 2; an odd
  /// last byte is not read).
  int32_t ReadWideString(std::u16string& pString, bool pFromPosition);
  int32_t ReadWideString(std::u16string& pString) { return ReadWideString(pString, true); }

  /// One line, one byte per character: LF, CR LF or the end ends it; a lone
  /// CR stays in the line (not counted). Returns the characters counted,
  /// -1 at the end of the stream when nothing was counted.
  int32_t ReadAnsiStringLine(std::string& pString);
  /// The same with one UTF-16 unit per character.
  int32_t ReadWideStringLine(std::u16string& pString);
  /// One text line as UTF-8. At position 0 the encoding is detected first
  /// (mark, else strict UTF-8, else the ANSI code page) and the mark
  /// skipped. UTF-16 LE, UTF-8, ASCII and ANSI are read; any other encoding
  /// raises EEncodingError "Unknown Encoding <class name>". Returns the count
  /// of the line reading, -1 at the end.
  int32_t ReadLine(std::string& pString);

private:
  void OpenFile(const std::string& pFilename, uint16_t pMode);
  void OpenReplacing(const std::string& pFilename);
  void EnsureOpen() const;
  bool ReadByte(uint8_t& pByte);
  bool ReadUnit(char16_t& pUnit);
  void DiscardReadBuffer() noexcept;
  void DetectEncoding();
  void DiscardTemporary() noexcept;
  /// Writes all of pData at fBufferStart; raises the I/O error of a failed write.
  void WriteAt(const uint8_t* pData, size_t pSize);
  void CloseHandle() noexcept;

  int fHandle = -1;
  std::string fFileName;
  // Set for a replacing stream: the temporary file renamed over fTargetPath.
  std::string fTempPath;
  std::string fTargetPath;
  int fUncaughtAtOpen = 0; // std::uncaught_exceptions() when opened.

  // The buffer holds either bytes read from [fBufferStart, fBufferStart +
  // fBufferLength) with fBufferIndex the next one, or fBufferLength bytes
  // waiting to be written at fBufferStart.
  std::unique_ptr<uint8_t[]> fBuffer;
  int64_t fBufferStart = 0;
  size_t fBufferLength = 0;
  size_t fBufferIndex = 0;
  bool fWriting = false;
  bool fCanWrite = false; // Opened with write access.

  const TEncoding* fEncoding;
  std::shared_ptr<ICancellationToken> fCancellationToken;
};

/// Creates (or replaces) pFilename for writing (mode create plus write). An
/// opening failure becomes an EOSError with the first error's message and
/// its code, holding the first error as inner exception.
std::unique_ptr<TVellFileStream> CreateFileStreamLongPath(std::string_view pFilename);

} // namespace norvane
