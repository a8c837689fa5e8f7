// Text encodings of files and whole-file text reading and writing.
#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFiles.h"
#include "foundation/StringUtils.h"
#include "foundation/detail/NativePath.h"
#include "platform/Diagnostics.h"

#include <new>
#include <stdexcept>

namespace norvane {
namespace {

// Line breaks of a text: "\r\n" or "\n".
bool EndsWithLineBreak(std::string_view pText, size_t& pLength) {
  if (pText.size() >= 2 && pText.substr(pText.size() - 2) == "\r\n") {
    pLength = 2;
    return true;
  }
  if (!pText.empty() && pText.back() == '\n') {
    pLength = 1;
    return true;
  }
  return false;
}

std::vector<std::string_view> SplitLines(std::string_view pText) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  for (;;) {
    size_t end = pText.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.push_back(pText.substr(pos));
      return lines;
    }
    size_t lineEnd = end > pos && pText[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(pText.substr(pos, lineEnd - pos));
    pos = end + 1;
  }
}

[[noreturn]] void RaiseForPath(const TLastError& pError, std::string_view pPath) {
  throw EOSErrorHelper::CreateFromLastError(pError, pPath);
}

} // namespace

std::string DecodeTextWithDetection(std::string_view pBytes, const TEncoding** pDetected) {
  size_t preamble = 0;
  const TEncoding* encoding = TEncoding::DetectFromPreamble(pBytes, preamble);
  if (!encoding)
    encoding = IsValidUtf8(pBytes) ? GetUTF8EncodingNoBOM() : TEncoding::ANSI();
  if (pDetected)
    *pDetected = encoding;
  return encoding->GetString(pBytes.substr(preamble));
}

std::string ReadTextFileEx(std::string_view pPath, bool pKeepAccessTime, int pMaxLineCount,
                           int pLinesToSkip) {
  const std::string path = UnquoteString(pPath, U'"');
  TFileStatus before;
  const bool haveAccessTime = pKeepAccessTime && !GetFileStatus(path, true, before).Failed();

  TFileDescriptor fd;
  if (TLastError error = OpenForReading(path, fd); error.Failed())
    RaiseForPath(error, path);
  std::string bytes;
  try {
    if (TLastError error = ReadToEnd(fd.Get(), bytes); error.Failed())
      RaiseForPath(error, path);
  } catch (const std::bad_alloc&) {
    throw EStreamError("File size is too large. " + path);
  } catch (const std::length_error&) {
    throw EStreamError("File size is too large. " + path);
  }
  fd.Close();

  std::string text = DecodeTextWithDetection(bytes);
  bytes.clear();
  size_t breakLength = 0;
  while (EndsWithLineBreak(text, breakLength))
    text.resize(text.size() - breakLength);

  if (pMaxLineCount != -1 || pLinesToSkip > 0) {
    std::vector<std::string_view> lines = SplitLines(text);
    const size_t skip = pLinesToSkip > 0 ? std::min(lines.size(), size_t(pLinesToSkip)) : 0;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(skip));
    if (pMaxLineCount >= 0 && lines.size() > size_t(pMaxLineCount))
      lines.resize(size_t(pMaxLineCount));
    // Join with the break the text itself uses, so a Linux text gains no CR.
    size_t firstBreak = text.find('\n');
    const std::string_view separator =
        firstBreak != std::string::npos && firstBreak > 0 && text[firstBreak - 1] == '\r'
            ? "\r\n"
            : "\n";
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0)
        joined += separator;
      joined += lines[i];
    }
    text = std::move(joined);
  }

  if (haveAccessTime) {
    // O_NOATIME is refused for files of other users; put the time back then.
    TFileStatus after;
    if (!GetFileStatus(path, true, after).Failed() && after.LastAccess != before.LastAccess) {
      if (TLastError error = SetFileTimesOfPath(path, before.LastAccess, std::nullopt);
          error.Failed())
        WriteMessage("Access time of \"" + path + "\" could not be restored: " + error.Message(),
                     TMessageLevel::mlDebug);
    }
  }
  return text;
}

std::string ReadTextFileToString(std::string_view pPath, bool pKeepAccessTime, int pMaxLineCount,
                                 int pLinesToSkip) {
  return ReadTextFileEx(pPath, pKeepAccessTime, pMaxLineCount, pLinesToSkip);
}

void WriteTextFileEx(std::string_view pPath, std::string_view pText, bool pAppend,
                     const TEncoding* pEncoding) {
  if (pAppend && pText.empty())
    return;
  const std::string path(pPath);
  const std::string folder = detail::ParentFolder(path);
  if (!folder.empty() && !DirectoryExistsLongPath(folder))
    ForceDirectoriesLongPath(folder);

  if (pAppend && FileExistsLongPath(path)) {
    TFileDescriptor fd;
    if (TLastError error = OpenForAppending(path, fd); error.Failed())
      RaiseForPath(error, path);
    TFileStatus status;
    if (TLastError error = GetFileStatusOfDescriptor(fd.Get(), path, status); error.Failed())
      RaiseForPath(error, path);
    const TEncoding* encoding = pEncoding;
    if (!encoding && status.Size > 0) {
      std::string head;
      if (TLastError error = ReadAt(fd.Get(), 0, 4, head); error.Failed())
        RaiseForPath(error, path);
      size_t preamble = 0;
      encoding = TEncoding::DetectFromPreamble(head, preamble);
    }
    if (!encoding)
      encoding = GetUTF8EncodingNoBOM(); // the program's default, not a code page
    std::string data;
    if (status.Size == 0)
      data = encoding->GetPreamble();
    data += encoding->GetBytes(pText);
    if (TLastError error = WriteAll(fd.Get(), data); error.Failed())
      RaiseForPath(error, path);
    return;
  }

  const TEncoding* encoding = pEncoding ? pEncoding : GetUTF8EncodingNoBOM();
  std::string data(encoding->GetPreamble());
  data += encoding->GetBytes(pText);
  if (TLastError error = ReplaceFileAtomically(path, data); error.Failed())
    RaiseForPath(error, path);
}

void WriteTextFileUTF8(std::string_view pPath, std::string_view pText, bool pAppend) {
  WriteTextFileEx(pPath, pText, pAppend, TEncoding::UTF8());
}

} // namespace norvane
