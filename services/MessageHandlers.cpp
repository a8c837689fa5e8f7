/*
 * Filters messages, renders them as text lines and delivers these to memory or standard error.
 * Write is the entry: it asks Passes and then calls WriteMessage, which each concrete handler
 * supplies. The handlers here get their line from FormatMessage, which adds the local time and a
 * copy of the format and leaves the text to RenderLine. They format before taking their output
 * lock, so a slow output does not hold up formatting in other threads.
 */
#include "services/MessageHandlers.h"

#include "foundation/StringUtils.h"

#include <cstdio>
#include <fmt/format.h>

namespace norvane {
namespace {

/// Replaces every occurrence of pPlaceholder; the inserted value is not
/// scanned again.
void ReplaceAll(std::string& pText, std::string_view pPlaceholder, std::string_view pValue) {
  // The search resumes behind the inserted value; a message that itself contains "%MESSAGE%" would
  // otherwise be replaced without end. The placeholder must not be empty, since an empty text is
  // found at every position.
  size_t at = pText.find(pPlaceholder);
  while (at != std::string::npos) {
    pText.replace(at, pPlaceholder.size(), pValue);
    at = pText.find(pPlaceholder, at + pValue.size());
  }
}

// Shared by all standard-error handlers, because they write to the same stream; a lock in each
// object would not keep two handlers apart.
std::mutex gStdErrLock;

} // namespace

// A value outside the enumeration gives an empty text, so its placeholder just disappears from the
// line.
std::string_view MessageLevelToText(TMessageLevel pLevel) noexcept {
  switch (pLevel) {
  case TMessageLevel::mlSilent:
    return "SLNT";
  case TMessageLevel::mlError:
    return "ERRR";
  case TMessageLevel::mlWarning:
    return "WARN";
  case TMessageLevel::mlInformation:
    return "INFO";
  case TMessageLevel::mlDetail:
    return "DTAL";
  case TMessageLevel::mlDebug:
    return "DBUG";
  }
  return {};
}

// ---------------------------------------------------------------------------
// TAbstractMessageHandler

TMessageCategories TAbstractMessageHandler::GetCategories() const {
  std::lock_guard lock(fCategoriesLock);
  return fCategories;
}

void TAbstractMessageHandler::SetCategories(const TMessageCategories& pCategories) {
  std::lock_guard lock(fCategoriesLock);
  fCategories = pCategories;
}

bool TAbstractMessageHandler::Passes(TMessageLevel pMessageLevel,
                                     std::string_view pCategory) const {
  // Read once, so both tests below judge the same level even if another thread changes it
  // meanwhile.
  TMessageLevel level = fMessageLevel.load();
  // Needs its own test: a message of level mlSilent would pass the comparison below, as the two
  // levels are equal.
  if (level == TMessageLevel::mlSilent)
    return false;
  // The numeric order of the enumerators decides here, so reordering TMessageLevel changes what
  // gets through.
  if (static_cast<int>(pMessageLevel) > static_cast<int>(level))
    return false;
  std::lock_guard lock(fCategoriesLock);
  // An empty set means no restriction; otherwise one matching category is enough.
  if (fCategories.empty())
    return true;
  for (const std::string& category : fCategories)
    if (SameText(category, pCategory))
      return true;
  return false;
}

void TAbstractMessageHandler::Write(std::string_view pMessage, std::string_view pExceptionText,
                                    TMessageLevel pMessageLevel, std::string_view pCategory) {
  // Passes has released its lock by the time WriteMessage runs, so categories can be read or
  // changed during a slow write.
  if (Passes(pMessageLevel, pCategory))
    WriteMessage(pMessage, pExceptionText, pMessageLevel, pCategory);
}

// ---------------------------------------------------------------------------
// TAbstractStringMessageHandler

std::string TAbstractStringMessageHandler::GetMessageFormat() const {
  std::lock_guard lock(fFormatLock);
  return fMessageFormat;
}

void TAbstractStringMessageHandler::SetMessageFormat(std::string pFormat) {
  std::lock_guard lock(fFormatLock);
  fMessageFormat = std::move(pFormat);
}

std::string TAbstractStringMessageHandler::FormatMessage(std::string_view pMessage,
                                                         std::string_view pExceptionText,
                                                         TMessageLevel pMessageLevel,
                                                         std::string_view pCategory) const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills a buffer of this call, unlike localtime with its shared one, so several threads can
  // format at once.
  localtime_r(&now, &local);
  return RenderLine(GetMessageFormat(), pMessage, pExceptionText, pMessageLevel, pCategory,
                    local);
}

std::string TAbstractStringMessageHandler::RenderLine(std::string_view pFormat,
                                                      std::string_view pMessage,
                                                      std::string_view pExceptionText,
                                                      TMessageLevel pMessageLevel,
                                                      std::string_view pCategory,
                                                      const std::tm& pLocalTime) {
  // Without a message the format is not used at all: the line is the bare exception text, with no
  // date or level, and is empty when both are empty.
  if (pMessage.empty())
    return std::string(pExceptionText);
  std::string line(pFormat);
  // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 is printed as 03.
  ReplaceAll(line, "%DATE%",
             fmt::format("{:04d}-{:02d}-{:02d}", pLocalTime.tm_year + 1900, pLocalTime.tm_mon + 1,
                         pLocalTime.tm_mday));
  ReplaceAll(line, "%TIME%",
             fmt::format("{:02d}:{:02d}:{:02d}", pLocalTime.tm_hour, pLocalTime.tm_min,
                         pLocalTime.tm_sec));
  ReplaceAll(line, "%MESSAGELEVEL%", MessageLevelToText(pMessageLevel));
  ReplaceAll(line, "%CATEGORY%", pCategory);
  // Replaced last, so that a message containing "%TIME%" or "%CATEGORY%" is shown as written. The
  // exception text is added after all replacements for the same effect, and needs no placeholder
  // in the format.
  ReplaceAll(line, "%MESSAGE%", pMessage);
  if (!pExceptionText.empty()) {
    line += ' ';
    line += pExceptionText;
  }
  return line;
}

// ---------------------------------------------------------------------------
// Concrete handlers

std::vector<std::string> TMemoryMessageHandler::Lines() const {
  std::lock_guard lock(fLock);
  return fLines;
}

std::vector<TMemoryMessageHandler::TEntry> TMemoryMessageHandler::Entries() const {
  std::lock_guard lock(fLock);
  return fEntries;
}

void TMemoryMessageHandler::Clear() {
  // Both lists are changed under one lock here and in WriteMessage, so the line and the entry at
  // one index belong to the same message.
  std::lock_guard lock(fLock);
  fLines.clear();
  fEntries.clear();
}

void TMemoryMessageHandler::WriteMessage(std::string_view pMessage,
                                         std::string_view pExceptionText,
                                         TMessageLevel pMessageLevel,
                                         std::string_view pCategory) {
  std::string line = FormatMessage(pMessage, pExceptionText, pMessageLevel, pCategory);
  std::lock_guard lock(fLock);
  fLines.push_back(std::move(line));
  // The parameters are views that may not outlive the call, so the entry keeps its own copies.
  fEntries.push_back({std::string(pMessage), std::string(pExceptionText), pMessageLevel,
                      std::string(pCategory)});
}

void TStdErrMessageHandler::WriteMessage(std::string_view pMessage,
                                         std::string_view pExceptionText,
                                         TMessageLevel pMessageLevel,
                                         std::string_view pCategory) {
  std::string line = FormatMessage(pMessage, pExceptionText, pMessageLevel, pCategory);
  line += '\n';
  std::lock_guard lock(gStdErrLock);
  // Standard error is the last resort: a failure to write it has nowhere to go.
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Flushed under the lock, so the line is handed on before another handler writes, even if the
  // stream has been given a buffer.
  std::fflush(stderr);
}

} // namespace norvane
