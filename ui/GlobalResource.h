// One process-wide reference count per text key, so that independent parts
// of the program can tell whether a shared resource (a file, the PDF
// export's shared document) is still in use before they release it.
//
// Takers add references in batches: a batch is the AddReference calls of one
// thread up to its FinishAdding. Readers and releasers wait until no batch is
// open, so they see a settled count. A batch that is never finished does not
// hang them: after the settle time-out the wait is reported and the count is
// read as it stands (every added reference is already counted, so nothing is
// released early). A key is never counted below zero: a release of a key
// that holds no reference is reported and changes nothing.
#pragma once

#include "platform/Guid.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace norvane {

/// Thread-safe.
class IGlobalResourceReferences {
public:
  static constexpr TGuid IID{"{6039885E-2918-4B83-8809-07A5DDFC2950}"};
  virtual ~IGlobalResourceReferences() = default;
  /// Counts one more reference; opens the calling thread's batch when it has
  /// none open.
  virtual void AddReference(std::string_view pKey) = 0;
  /// Waits until no batch is open, then counts one reference less. A key
  /// without references stays at 0 and the underflow is reported as a
  /// warning.
  virtual void RemoveReference(std::string_view pKey) = 0;
  /// Waits until no batch is open; the count of the key, 0 for a key never
  /// added. Keys are case-sensitive.
  virtual int32_t GetReferenceCount(std::string_view pKey) = 0;
  /// Closes the calling thread's batch. From a thread without an open batch
  /// it closes every open batch (adding is declared finished for all), and
  /// that is written to the debug log.
  virtual void FinishAdding() = 0;
};

/// The one implementation; reached through Instance only, so that there is
/// one shared dictionary.
class TGlobalResourceReferences final : public IGlobalResourceReferences {
public:
  /// The singleton, made on first use. Thread-safe.
  static std::shared_ptr<IGlobalResourceReferences> Instance();

  /// How long a reader waits for open batches before it reports them and
  /// reads the count as it stands. Default 30 s; tests shorten it.
  static void SetSettleTimeout(std::chrono::milliseconds pTimeout);

  void AddReference(std::string_view pKey) override;
  void RemoveReference(std::string_view pKey) override;
  int32_t GetReferenceCount(std::string_view pKey) override;
  void FinishAdding() override;

  ~TGlobalResourceReferences() override;
  TGlobalResourceReferences(const TGlobalResourceReferences&) = delete;
  TGlobalResourceReferences& operator=(const TGlobalResourceReferences&) = delete;

private:
  TGlobalResourceReferences();
  struct TState;
  std::unique_ptr<TState> fState;
};

} // namespace norvane
