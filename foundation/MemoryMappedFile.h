// Reading large files through a sliding read-only window: the reader sees one
// window of the file at a time and moves it forward until the end. Hashing
// and the content search read files this way, with 32 MiB windows.
//
// The window is filled with positional reads, not mapped into memory: a
// mapped file that another process truncates kills the reader with SIGBUS,
// while a read that comes back short is reported as an EOSError.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/IOFiles.h"
#include "platform/Guid.h"
#include "platform/PositionalFile.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace norvane {

/// A window over a file.
class IMemoryMappedFile {
public:
  static constexpr TGuid IID{"{6A32884D-3275-4C7D-A5D6-7EA30A52AF6D}"};
  virtual ~IMemoryMappedFile() = default;
  /// True when a cancellation indicator is set and reports cancellation.
  /// The object never stops by itself; its reader asks here.
  virtual bool IsCancellationRequested() const = 0;
  /// The file's size when the object was created.
  virtual int64_t GetSize() const = 0;
  /// Bytes in the current window (the window size cut at the end of the file).
  virtual uint32_t GetActualWindowSize() const = 0;
  /// True when the window is at the end: nothing is there for its position.
  virtual bool GetEOF() const = 0;
  /// The bytes of the current window; null before the first window.
  virtual const uint8_t* GetWindowPointer() const = 0;
  virtual bool GetReadOnly() const = 0;
};

/// A read-only window that its reader moves.
class IReadOnlyMemoryMappedFile : public virtual IMemoryMappedFile {
public:
  static constexpr TGuid IID{"{0AB01286-A0D1-4048-A357-D52BA10B4027}"};
  /// The file offset of the current window.
  virtual int64_t GetWindowPosition() const = 0;
  /// The requested window length.
  virtual uint32_t GetWindowSize() const = 0;
  virtual bool GetAutoAlignOffset() const = 0;
  /// The file the window reads.
  virtual std::shared_ptr<TPositionalFile> GetFileStream() const = 0;
  /// Moves the window (see TReadOnlyMemoryMappedFile).
  virtual void SetWindowPosition(int64_t pOffset) = 0;
  virtual void SetWindowSize(uint32_t pNewWindowSize) = 0;
  virtual void SetAutoAlignOffset(bool pValue) = 0;
};

/// What every window keeps: the size at creation, the current window and
/// the optional cancellation indicator.
class TMemoryMappedFileBase : public TInterfacedObject, public virtual IMemoryMappedFile {
public:
  bool IsCancellationRequested() const override {
    return fCancellationIndicator && fCancellationIndicator->IsCancellationRequested();
  }
  int64_t GetSize() const override { return fSize; }
  uint32_t GetActualWindowSize() const override { return fActualWindowSize; }
  bool GetEOF() const override { return fEOF; }
  const uint8_t* GetWindowPointer() const override { return fWindowPointer; }
  bool GetReadOnly() const override { return fReadOnly; }

protected:
  uint32_t fActualWindowSize = 0;
  const uint8_t* fWindowPointer = nullptr;
  bool fEOF = false;
  bool fReadOnly = true;
  int64_t fSize = 0;
  std::shared_ptr<ICancellationIndicator> fCancellationIndicator; // May be null.
};

/// The sliding read-only window. Positions are aligned down to the
/// allocation granularity (TSystem::GetMemoryAllocationGranularity, the page
/// size) unless AutoAlignOffset is turned off.
///
/// The file's size is taken once at creation. When the file shrinks while it
/// is read, moving the window to bytes that are gone raises EOSError with
/// ERROR_HANDLE_EOF ("... was truncated while it was read"); the process is
/// never killed. One reader per object; not thread-safe.
class TReadOnlyMemoryMappedFile : public TMemoryMappedFileBase, public IReadOnlyMemoryMappedFile {
public:
  /// A window of pWindowSize bytes over pFileStream, first at
  /// pPreambleLength (aligned down). The file is shared with the caller.
  /// A file of length 0 raises EOSError (there is nothing to map); a read
  /// failure raises EOSError with the system's code.
  static std::shared_ptr<TReadOnlyMemoryMappedFile>
  Create(std::shared_ptr<TPositionalFile> pFileStream, uint32_t pWindowSize,
         int64_t pPreambleLength, std::shared_ptr<ICancellationIndicator> pCancellationToken);
  /// The same over a file that the object owns from here on and closes
  /// when it is released; start offset 0.
  static std::shared_ptr<TReadOnlyMemoryMappedFile>
  Create(std::unique_ptr<TPositionalFile> pFileHandle, uint32_t pWindowSize,
         std::shared_ptr<ICancellationIndicator> pCancellationToken);
  /// The same over a file handle (TFileHandle::Construct), start offset 0.
  /// The object holds the handle and disposes it (closing the file) when it
  /// is released. An invalid handle raises its open error (EOSError).
  static std::shared_ptr<TReadOnlyMemoryMappedFile>
  Create(std::shared_ptr<IHandle> pFileHandle, uint32_t pWindowSize,
         std::shared_ptr<ICancellationIndicator> pCancellationToken);
  ~TReadOnlyMemoryMappedFile() override;

  int64_t GetWindowPosition() const override { return fOffset; }
  uint32_t GetWindowSize() const override { return fWindowSize; }
  bool GetAutoAlignOffset() const override { return fAutoAlignOffset; }
  std::shared_ptr<TPositionalFile> GetFileStream() const override { return fStream; }

  /// The same offset: nothing. An offset below the size: the window moves
  /// there (aligned). At or beyond the size: the position becomes the size
  /// and the window is at the end, no error.
  /// Without auto-alignment an unaligned offset raises EInvalidArgumentValue
  /// ("fOffset"). Raises EOSError when the bytes cannot be read.
  void SetWindowPosition(int64_t pOffset) override;
  /// A length larger than the file raises EInvalidArgumentValue
  /// ("pNewWindowSize", "Window size larger than file."); otherwise the
  /// window is read again with the new length.
  void SetWindowSize(uint32_t pNewWindowSize) override;
  /// Takes effect at the next move.
  void SetAutoAlignOffset(bool pValue) override { fAutoAlignOffset = pValue; }

  /// Public for std::make_shared only; use Create.
  TReadOnlyMemoryMappedFile(std::shared_ptr<TPositionalFile> pFileStream, uint32_t pWindowSize,
                            int64_t pPreambleLength,
                            std::shared_ptr<ICancellationIndicator> pCancellationToken);

private:
  void MapWindow();

  std::shared_ptr<TPositionalFile> fStream;
  // The caller's handle of the handle form (fStream reads its descriptor),
  // disposed with this object.
  std::shared_ptr<IHandle> fHandle;
  int64_t fOffset = 0;
  uint32_t fWindowSize = 0;
  bool fAutoAlignOffset = true;
  uint32_t fAllocationGranularity = 0;
  // The current window's bytes; fWindowPointer points into it.
  std::unique_ptr<uint8_t[]> fWindow;
  size_t fWindowCapacity = 0;
};

} // namespace norvane
