// The writing side of the message framework: the handler interfaces, the
// base handler that filters by level and category, the string handler that
// renders one line through a format with placeholders, and two concrete
// handlers (in memory, standard error). The message manager
// (services/MessageManager.h) hands every message to the registered handlers.
#pragma once

#include "platform/Diagnostics.h"
#include "platform/Guid.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

using TMessageCategories = std::vector<std::string>;

/// The tag a log line shows for a level ("SLNT", "ERRR", "WARN", "INFO",
/// "DTAL", "DBUG"); empty for a value outside the enumeration.
std::string_view MessageLevelToText(TMessageLevel pLevel) noexcept;

/// The default line format of string handlers.
inline constexpr std::string_view cDefaultMessageFormat =
    "%DATE%T%TIME% -- %MESSAGELEVEL% [%CATEGORY%] %MESSAGE%";

/// Receives messages from the message manager. Implementations are
/// thread-safe: level, categories and the writing may be used at once from
/// several threads.
class IMessageHandler {
public:
  static constexpr TGuid IID{"{C8C5FAF5-B090-4C76-81D0-68EB2A0058F0}"};
  virtual ~IMessageHandler() = default;
  /// A copy of the handler's categories.
  virtual TMessageCategories GetCategories() const = 0;
  virtual TMessageLevel GetMessageLevel() const = 0;
  /// Copies the list; an empty list passes every category.
  virtual void SetCategories(const TMessageCategories& pCategories) = 0;
  /// The most verbose level still written; mlSilent writes nothing.
  virtual void SetMessageLevel(TMessageLevel pLevel) = 0;
  /// Writes the message when it passes the handler's level and categories.
  virtual void Write(std::string_view pMessage, std::string_view pExceptionText,
                     TMessageLevel pMessageLevel, std::string_view pCategory) = 0;
};

/// A handler that renders each message into one text line.
class IStringMessageHandler : public virtual IMessageHandler {
public:
  static constexpr TGuid IID{"{2CCA1AE5-EB54-450E-BA4C-AD4BC736BD7B}"};
  virtual std::string GetMessageFormat() const = 0;
  virtual void SetMessageFormat(std::string pFormat) = 0;
};

/// The filter every handler shares. A new handler is at mlSilent, so it
/// writes nothing until a level is set. Thread-safe.
class TAbstractMessageHandler : public virtual IMessageHandler {
public:
  TMessageCategories GetCategories() const override;
  TMessageLevel GetMessageLevel() const override { return fMessageLevel.load(); }
  void SetCategories(const TMessageCategories& pCategories) override;
  void SetMessageLevel(TMessageLevel pLevel) override { fMessageLevel.store(pLevel); }

  /// Drops the message when the handler is silent, when the message is more
  /// verbose than the handler's level, or when the handler has categories
  /// and the message's category (compared ignoring case) is not among them;
  /// otherwise calls WriteMessage.
  void Write(std::string_view pMessage, std::string_view pExceptionText,
             TMessageLevel pMessageLevel, std::string_view pCategory) override;

  /// Whether a message of this level and category passes the filter.
  bool Passes(TMessageLevel pMessageLevel, std::string_view pCategory) const;

protected:
  /// The handler's own output of a message that passed. May be called from
  /// several threads at once.
  virtual void WriteMessage(std::string_view pMessage, std::string_view pExceptionText,
                            TMessageLevel pMessageLevel, std::string_view pCategory) = 0;

private:
  std::atomic<TMessageLevel> fMessageLevel{TMessageLevel::mlSilent};
  mutable std::mutex fCategoriesLock;
  TMessageCategories fCategories; // Guarded by fCategoriesLock.
};

/// A handler that renders messages through its line format (default
/// cDefaultMessageFormat). Thread-safe.
class TAbstractStringMessageHandler : public TAbstractMessageHandler,
                                      public virtual IStringMessageHandler {
public:
  std::string GetMessageFormat() const override;
  void SetMessageFormat(std::string pFormat) override;

  /// One line for the message, with the current local date and time.
  std::string FormatMessage(std::string_view pMessage, std::string_view pExceptionText,
                            TMessageLevel pMessageLevel, std::string_view pCategory) const;

  /// The rendering rule: an empty message gives the exception text alone;
  /// otherwise "%DATE%" (yyyy-mm-dd), "%TIME%" (hh:mm:ss), "%MESSAGELEVEL%",
  /// "%CATEGORY%" and "%MESSAGE%" are replaced in this order, every
  /// occurrence, case-sensitive; the message, inserted last, is not scanned
  /// again. A non-empty exception text follows after one blank.
  static std::string RenderLine(std::string_view pFormat, std::string_view pMessage,
                                std::string_view pExceptionText, TMessageLevel pMessageLevel,
                                std::string_view pCategory, const std::tm& pLocalTime);

private:
  mutable std::mutex fFormatLock;
  std::string fMessageFormat{cDefaultMessageFormat}; // Guarded by fFormatLock.
};

/// Keeps the messages it writes in memory, as rendered lines and as they
/// came. For tests and for views of recent messages. Thread-safe.
class TMemoryMessageHandler : public TAbstractStringMessageHandler {
public:
  struct TEntry {
    std::string Message;
    std::string ExceptionText;
    TMessageLevel Level;
    std::string Category;
  };

  std::vector<std::string> Lines() const;
  std::vector<TEntry> Entries() const;
  void Clear();

protected:
  void WriteMessage(std::string_view pMessage, std::string_view pExceptionText,
                    TMessageLevel pMessageLevel, std::string_view pCategory) override;

private:
  mutable std::mutex fLock;
  std::vector<std::string> fLines; // Guarded by fLock.
  std::vector<TEntry> fEntries;    // Guarded by fLock.
};

/// Writes each rendered line to standard error. Thread-safe: lines of
/// several threads never interleave.
class TStdErrMessageHandler : public TAbstractStringMessageHandler {
protected:
  void WriteMessage(std::string_view pMessage, std::string_view pExceptionText,
                    TMessageLevel pMessageLevel, std::string_view pCategory) override;
};

} // namespace norvane
