/*
 * Writes lists into a workbook file, if wanted together with the sheets of an existing workbook.
 * The workbook object fills a temporary file beside the target through the module's writers;
 * Commit finishes it and renames it over the target, while Discard, also run by the destructor,
 * removes it. Old content waits in memory and is copied strictly in order, fOldWritten being the
 * index of the next old sheet: SheetForAppend copies as far as the sheet it needs, Commit the
 * rest. All sheets share the workbook's formats and limits, and column widths are held back until
 * Commit.
 */
#include "export/XlsxWorkbook.h"

#include "export/ExportFramework.h"

#include "foundation/StringUtils.h"
#include "platform/Locale.h"
#include "platform/ProgramModule.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

// The module is looked up on first use and the reference kept from then on. If the lookup throws,
// the static stays uninitialized and the next call tries again.
const detail::IXlsxModule& XlsxModule() {
  static const detail::IXlsxModule& sModule = ProgramModuleInterface<detail::IXlsxModule>(
      detail::cXlsxModuleFile, detail::cXlsxModuleEntry, detail::cXlsxModuleVersion);
  return sModule;
}

// Handed to the module's reader, so that it matches sheet names by the same rule as HasSheet and
// SheetForAppend.
bool SameSheetName(std::string_view pA, std::string_view pB) {
  return SameText(pA, pB);
}

} // namespace

// Two decimals and the unit "KB" give #,0.00 "KB"; a count, or the unit "Bytes", gets no decimals.
std::string XlsxNumberFormat(bool pIsCount, int32_t pDecimals, std::string_view pUnit) {
  std::string unit(Trim(pUnit));
  std::string format = "0";
  if (pDecimals >= 1 && !pIsCount && !SameText(unit, "Bytes"))
    format += "." + std::string(static_cast<size_t>(std::min(pDecimals, 30)), '0');
  format = "#," + format;
  // A bare percent sign makes the spreadsheet show the value times 100, so the cell has to hold
  // the fraction: 0.25 appears as 25%.
  if (unit == "%") {
    format += "%";
  } else if (!unit.empty()) {
    // Quotes in the unit are dropped, since one would end the quoted literal early.
    std::string quoted;
    for (char c : unit)
      if (c != '"')
        quoted += c;
    format += " \"" + quoted + "\"";
  }
  return format;
}

namespace {

// Adds pText as literal text of a number format: quoted, but for the
// separators every reader shows as they stand (a decimal point must stay
// bare before fractions of a second).
void AddLiteral(std::string& pOut, std::string_view pText) {
  // Goes byte by byte: the first byte of a multi-byte UTF-8 character opens the quotes and the
  // others are inserted behind it, so the character stays whole.
  for (const char c : pText) {
    if (c == '"')
      pOut += "\\\"";
    else if (c == ' ' || c == '-' || c == ':' || c == '.' || c == ',')
      pOut += c; // shown as they stand
    else if (pOut.size() >= 2 && pOut.back() == '"' && pOut[pOut.size() - 2] != '\\') {
      // "Uhr" thus becomes one quoted run instead of three. The backslash test above keeps an
      // escaped quote from being taken for the end of such a run.
      pOut.insert(pOut.size() - 1, 1, c); // into the quoted text before it
    } else {
      pOut += '"';
      pOut += c;
      pOut += '"';
    }
  }
}

// Translates a date pattern run by run of equal letters, ignoring case. Codes that stand for a
// format of the settings (c, t, tt and five or more d) are expanded by recursion; pDepth ends it
// at 2, so settings that name each other cannot recurse for ever.
void AddDateFormat(std::string& pOut, std::string_view pFormat, const TFormatSettings& pSettings,
                   int pDepth) {
  // Decides whether an m means minutes or months. An h sets it, separators, quoted text and AM/PM
  // leave it alone, and a run of another letter except m and n clears it. Expanded formats have a
  // flag of their own.
  bool afterHour = false;
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  size_t i = 0;
  while (i < pFormat.size()) {
    const char c = pFormat[i];
    if (c == '"' || c == '\'') {
      const size_t end = pFormat.find(c, i + 1);
      // Without a closing quote the rest of the pattern is literal.
      const size_t stop = end == std::string_view::npos ? pFormat.size() : end;
      AddLiteral(pOut, pFormat.substr(i + 1, stop - i - 1));
      i = stop + 1;
      continue;
    }
    const std::string_view rest = pFormat.substr(i);
    const auto starts = [&](std::string_view pWord) {
      if (rest.size() < pWord.size())
        return false;
      for (size_t k = 0; k < pWord.size(); ++k)
        if (lower(rest[k]) != pWord[k])
          return false;
      return true;
    };
    // Tested before the letter runs, or the m of "am/pm" would be read as a month or a minute.
    if (starts("am/pm") || starts("ampm")) {
      pOut += "AM/PM";
      i += starts("am/pm") ? 5 : 4;
      continue;
    }
    if (starts("a/p")) {
      pOut += "A/P";
      i += 3;
      continue;
    }
    size_t run = 1;
    while (i + run < pFormat.size() && lower(pFormat[i + run]) == lower(c))
      ++run;
    const char letter = lower(c);
    const auto repeat = [&](char pCode, size_t pCount) { pOut.append(pCount, pCode); };
    switch (letter) {
    case 'y':
      repeat('y', run <= 2 ? 2 : 4);
      break;
    case 'm':
      // A number format writes months and minutes alike as m, but three or more always name a
      // month, so minutes are held to two.
      repeat('m', afterHour ? std::min<size_t>(run, 2) : std::min<size_t>(run, 4));
      break;
    case 'n':
      repeat('m', std::min<size_t>(run, 2));
      break;
    case 'd':
      // At the depth limit these runs fall through to the plain weekday name, dddd.
      if (run == 5 && pDepth < 2)
        AddDateFormat(pOut, pSettings.ShortDateFormat, pSettings, pDepth + 1);
      else if (run >= 6 && pDepth < 2)
        AddDateFormat(pOut, pSettings.LongDateFormat, pSettings, pDepth + 1);
      else
        repeat('d', std::min<size_t>(run, 4));
      break;
    case 'h':
      repeat('h', std::min<size_t>(run, 2));
      break;
    case 's':
      repeat('s', std::min<size_t>(run, 2));
      break;
    case 'z':
      // Fractions of a second follow the seconds after a decimal point.
      if (pOut.empty() || pOut.back() != '.')
        pOut += '.';
      // "ss.zzz" and "sszzz" both end up as "ss.000", as the point is added only where none stands
      // yet.
      repeat('0', run >= 3 ? 3 : 1);
      break;
    case 't':
      if (pDepth < 2)
        AddDateFormat(pOut, run >= 2 ? pSettings.LongTimeFormat : pSettings.ShortTimeFormat,
                      pSettings, pDepth + 1);
      break;
    case 'c':
      if (pDepth < 2) {
        AddDateFormat(pOut, pSettings.ShortDateFormat, pSettings, pDepth + 1);
        pOut += ' ';
        AddDateFormat(pOut, pSettings.LongTimeFormat, pSettings, pDepth + 1);
      }
      break;
    case '/':
      // AddLiteral quotes a "/", so that a spreadsheet shows it as it is instead of putting its
      // own locale's date separator there.
      for (size_t k = 0; k < run; ++k)
        AddLiteral(pOut, pSettings.DateSeparator);
      break;
    case ':':
      for (size_t k = 0; k < run; ++k)
        AddLiteral(pOut, pSettings.TimeSeparator);
      break;
    default:
      AddLiteral(pOut, pFormat.substr(i, run));
    }
    if (letter == 'h')
      afterHour = true;
    else if (letter != 'm' && letter != 'n' && std::isalpha(static_cast<unsigned char>(letter)))
      afterHour = false;
    i += run;
  }
}

} // namespace

// With ":" as the time separator, "yyyy-mm-dd hh:nn" becomes "yyyy-mm-dd hh:mm".
std::string XlsxDateFormat(std::string_view pFormat, const TFormatSettings& pSettings) {
  std::string out;
  AddDateFormat(out, pFormat, pSettings, 0);
  return out;
}

// Returns the formula without a leading "=". Quotes inside an argument are doubled, as a formula
// string requires: a"b is written "a""b".
std::string XlsxHyperlinkFormula(std::string_view pTarget, std::string_view pCaption) {
  const auto quoted = [](std::string_view pText) {
    std::string out = "\"";
    for (char c : pText) {
      out += c;
      if (c == '"')
        out += '"';
    }
    return out + "\"";
  };
  // Stored formulas always separate arguments by a comma, whatever the
  // locale shows.
  return "HYPERLINK(" + quoted(pTarget) + "," + quoted(pCaption) + ")";
}

// --- Reading -------------------------------------------------------------------------------

TXlsxBookContent ReadXlsxWorkbook(const std::string& pPath) {
  // The module reports failure by its result and the reason in why. Throwing here keeps a partly
  // filled book from reaching the caller.
  TXlsxBookContent book;
  std::string why;
  if (!XlsxModule().ReadWorkbook(pPath, SameSheetName, book, why))
    throw EXlsxReadError(fmt::format("The workbook \"{}\" cannot be appended to: {}.", pPath, why));
  return book;
}

// --- Writing -------------------------------------------------------------------------------

namespace {

// Takes the error number as an argument because a close made before the throw could overwrite
// errno.
[[noreturn]] void ThrowWriteError(std::string_view pWhat, const std::string& pPath, int pErrno) {
  throw EStreamError(fmt::format("{} \"{}\": {}", pWhat, pPath, std::strerror(pErrno)));
}

} // namespace

// The new file's descriptor is closed at once, since the module takes the path. When the module
// gives no book, the file is removed here by hand: a constructor that throws does not run its own
// destructor.
TXlsxWorkbook::TXlsxWorkbook(std::string pTarget, TXlsxLimits pLimits, std::string pAuthor)
    : fTarget(std::move(pTarget)), fLimits(pLimits), fAuthor(std::move(pAuthor)) {
  // The library then writes into the file taken beside the target.
  const detail::IXlsxModule& module = XlsxModule();
  ::close(CreateFileBeside(fTarget, fTempPath));
  fBook = module.NewWorkbook(fTempPath, fAuthor);
  if (!fBook) {
    ::unlink(fTempPath.c_str());
    throw EStreamError(fmt::format("Cannot write the workbook \"{}\".", fTarget));
  }
}

TXlsxWorkbook::~TXlsxWorkbook() {
  Discard();
}

// May run again, or after Commit: resetting an empty book does nothing, and an empty fTempPath
// means that no file is left to remove. The book has to go first, because freeing it still writes
// to the file.
void TXlsxWorkbook::Discard() noexcept {
  // The library frees a workbook only by writing it; what it wrote goes.
  fBook.reset();
  if (!fTempPath.empty()) {
    ::unlink(fTempPath.c_str());
    fTempPath.clear();
  }
}

// Checks the sheets created so far and the old ones still to be copied. Old sheets before
// fOldWritten are either in fSheets already or were given up, and the name of one given up is free
// again.
bool TXlsxWorkbook::HasSheet(std::string_view pName) const {
  const std::string name = detail::XlsxCutCharacters(pName, detail::cXlsxSheetNameLength);
  for (const auto& sheet : fSheets)
    if (SameText(sheet->Name(), name))
      return true;
  for (size_t i = fOldWritten; i < fOld.Sheets.size(); ++i)
    if (SameText(fOld.Sheets[i].Name, name))
      return true;
  return false;
}

// Tries the valid form of the name, then the same name with " (1)", " (2)" and so on, starting at
// pFirst but not below 1.
std::string TXlsxWorkbook::AlternativeSheetName(std::string_view pName, int32_t pFirst) const {
  std::string name = XlsxValidSheetName(pName);
  if (name.empty())
    name = "Sheet";
  if (!HasSheet(name))
    return name;
  for (int32_t n = std::max(pFirst, 1);; ++n) {
    const std::string suffix = fmt::format(" ({})", n);
    // Cut before the suffix is added, so that it is never cut away.
    std::string candidate =
        detail::XlsxCutCharacters(name, detail::cXlsxSheetNameLength - suffix.size());
    if (!candidate.empty() && candidate.back() == '\'')
      candidate.back() = '_';
    candidate += suffix;
    if (!HasSheet(candidate))
      return candidate;
  }
}

// Takes the name as given, without making it valid or unique. fSheets owns the sheets in order of
// creation; fPlaces points to them in the order shown. The pointers hold while fSheets grows,
// because each sheet is allocated on its own.
TXlsxSheet& TXlsxWorkbook::NewSheet(const std::string& pName) {
  detail::IXlsxSheetWriter* sheet = fBook->AddSheet(pName);
  if (!sheet)
    throw EStreamError(fmt::format("Cannot add the sheet \"{}\" to \"{}\".", pName, fTarget));
  fSheets.push_back(std::unique_ptr<TXlsxSheet>(new TXlsxSheet(*this, sheet, pName)));
  // The old workbook's sheets keep their order behind the new lists.
  fPlaces.push_back(fSheets.back().get());
  return *fSheets.back();
}

// The new sheet goes right behind pAfter, or to the front when pAfter is null or not found. Adding
// A and then B without pAfter therefore shows B before A.
TXlsxSheet& TXlsxWorkbook::AddSheet(std::string_view pName, const TXlsxSheet* pAfter) {
  if (!pAfter && fPlaces.empty() && fOldWritten == 0 && !fOld.Sheets.empty()) {
    // An empty first sheet (a workbook's "Sheet1") gives its place up to
    // the new list rather than staying in front of it.
    const TXlsxSheetContent& first = fOld.Sheets.front();
    if (first.Cells.empty() && first.Pictures.empty() && first.LastRow < 0 && !first.Hidden) {
      // Counting the sheet as written means it is never copied. This has to precede
      // AlternativeSheetName, so that the new list can take over its name.
      fOldWritten = 1;
    }
  }
  TXlsxSheet& sheet = NewSheet(AlternativeSheetName(pName, 1));
  // NewSheet has put the sheet last in fPlaces; it is taken out there and inserted at its real
  // place.
  fPlaces.pop_back();
  const auto after = std::find(fPlaces.begin(), fPlaces.end(), pAfter);
  fPlaces.insert(pAfter && after != fPlaces.end() ? after + 1 : fPlaces.begin(), &sheet);
  return sheet;
}

// Belongs before sheets are added or looked up: copying restarts at the first old sheet, and
// HasSheet can only avoid names it knows.
void TXlsxWorkbook::SetOldContent(TXlsxBookContent pContent) {
  fOld = std::move(pContent);
  fOldWritten = 0;
}

// Returns null when no sheet has the name. An old sheet is first copied into the new book, and the
// caller then writes on in that copy.
TXlsxSheet* TXlsxWorkbook::SheetForAppend(std::string_view pName) {
  const std::string name =
      detail::XlsxCutCharacters(XlsxValidSheetName(pName), detail::cXlsxSheetNameLength);
  for (const auto& sheet : fSheets)
    if (SameText(sheet->Name(), name))
      return sheet.get();
  for (size_t i = fOldWritten; i < fOld.Sheets.size(); ++i) {
    if (!SameText(fOld.Sheets[i].Name, name))
      continue;
    // Sheets ahead of the match are copied first to keep their order. With fOldWritten at 0 and a
    // match at index 2, sheets 0, 1 and 2 are written, fOldWritten ends at 3 and the wanted sheet
    // is the last in fSheets.
    while (fOldWritten < i)
      WriteOldSheet(fOldWritten++);
    WriteOldSheet(fOldWritten++);
    return fSheets.back().get();
  }
  return nullptr;
}

// Replays an old sheet mostly through the methods used for new cells, so that its formats and
// links count against the same limits. Old formats and links therefore use up room before later
// lists do.
void TXlsxWorkbook::WriteOldSheet(size_t pIndex) {
  TXlsxSheetContent& content = fOld.Sheets[pIndex];
  TXlsxSheet& sheet = NewSheet(content.Name);
  if (content.Hidden)
    sheet.Hide();
  for (const auto& column : content.Columns)
    sheet.SetColumns(column.First, column.Last, column.Width, column.Hidden);
  std::map<std::pair<int32_t, int32_t>, const std::string*> links;
  for (const auto& link : content.Links)
    links[{link.Row, link.Column}] = &link.Target;
  size_t nextRow = 0;
  // Sends row settings just before the first cell at or below their row, so settings and cells
  // reach the writer in one common order. It stops at the first larger row, which is why
  // content.Rows has to be in ascending order.
  const auto rowsUpTo = [&](int32_t pRow) {
    while (nextRow < content.Rows.size() && content.Rows[nextRow].Row <= pRow) {
      const auto& row = content.Rows[nextRow++];
      sheet.SetRow(row.Row, row.OutlineLevel, row.Hidden);
    }
  };
  for (const auto& cell : content.Cells) {
    rowsUpTo(cell.Row);
    // Style 0 means no format, and an index outside the style table is treated the same way.
    const TXlsxStyle* style =
        cell.Style > 0 && static_cast<size_t>(cell.Style) < fOld.Styles.size() ? &fOld.Styles[cell.Style] : nullptr;
    using TKind = TXlsxSheetContent::TCell::TKind;
    if (const auto link = links.find({cell.Row, cell.Column});
        link != links.end() && cell.Kind == TKind::Text) {
      // The old link as it was, counted against the sheet's limit.
      const int error = sheet.fSheet->WriteUrl(cell.Row, cell.Column, link->second->c_str(),
                                               Format(style), XlsxCellText(cell.Text).c_str());
      // On an error the cell falls through to the switch below and is kept as text without its
      // link.
      if (error == 0) {
        ++sheet.fLinks;
        sheet.fLastRow = std::max(sheet.fLastRow, cell.Row);
        continue;
      }
    }
    switch (cell.Kind) {
    case TKind::Number:
      sheet.WriteNumber(cell.Row, cell.Column, cell.Number, style);
      break;
    case TKind::Boolean:
      sheet.WriteBoolean(cell.Row, cell.Column, cell.Number != 0, style);
      break;
    case TKind::Formula:
      // The old result goes along with the formula, so that a program that does not recalculate
      // still has a value to show.
      sheet.WriteFormula(cell.Row, cell.Column, cell.Formula, cell.Number, cell.Text,
                         cell.FormulaIsText, style);
      break;
    case TKind::Text:
      // An empty text with a negative Number marks a blank cell that matters only for its format.
      if (cell.Number < 0 && cell.Text.empty())
        sheet.Check(sheet.fSheet->WriteBlank(cell.Row, cell.Column, Format(style)), cell.Row);
      else
        sheet.WriteText(cell.Row, cell.Column, cell.Text, style);
      break;
    }
  }
  // Rows below the last cell can have a height level or be hidden too, so the remaining settings
  // are sent here.
  rowsUpTo(detail::cXlsxRowCount);
  sheet.fLastRow = std::max(sheet.fLastRow, content.LastRow);
  for (const auto& picture : content.Pictures) {
    // Unlike a link, a picture that cannot be carried over stops the export, since the file with
    // the original is about to be replaced.
    if (const int error = sheet.fSheet->InsertPicture(picture); error != 0)
      throw EStreamError(fmt::format("Cannot carry a picture of sheet \"{}\" over: {}",
                                     content.Name, XlsxModule().ErrorText(error)));
    sheet.fLastPictureRow = std::max(sheet.fLastPictureRow, picture.Row);
  }
  // Its memory is no longer needed.
  TXlsxSheetContent emptied;
  // Has to stay at the end: links points into the old content, which is freed here.
  emptied.Name = content.Name;
  content = std::move(emptied);
}

// Equal styles share one format through fFormats, and the default style gives null. Once
// MaxNumberFormats different number formats are in use, a further one is dropped and the rest of
// the style kept: with a limit of 2 and "0" and "0.00" taken, "0%" is lost while "0.00" still
// works.
lxw_format* TXlsxWorkbook::Format(const TXlsxStyle* pStyle) {
  if (!pStyle || *pStyle == TXlsxStyle{})
    return nullptr;
  TXlsxStyle style = *pStyle;
  if (!style.NumberFormat.empty() && !fNumberFormats.count(style.NumberFormat)) {
    if (static_cast<int32_t>(fNumberFormats.size()) >= fLimits.MaxNumberFormats)
      style.NumberFormat.clear();
    else
      fNumberFormats.emplace(style.NumberFormat, static_cast<int32_t>(fNumberFormats.size()));
  }
  // Without its number format the style may have become the default one.
  if (style == TXlsxStyle{})
    return nullptr;
  if (auto it = fFormats.find(style); it != fFormats.end())
    return it->second;
  lxw_format* format = fBook->AddFormat(style);
  fFormats.emplace(style, format);
  return format;
}

// Has no effect once the book is gone, after Commit or Discard. An empty pLastModifiedBy is
// replaced by the author.
void TXlsxWorkbook::SetProperties(std::string pTitle, std::string pLastModifiedBy) {
  if (fBook)
    fBook->SetProperties(detail::TXlsxProperties{
        std::move(pTitle), fAuthor, pLastModifiedBy.empty() ? fAuthor : std::move(pLastModifiedBy)});
}

// The target stays untouched until the rename. If a step before it throws, fTempPath is still set
// and the destructor removes the temporary file.
void TXlsxWorkbook::Commit() {
  while (fOldWritten < fOld.Sheets.size())
    WriteOldSheet(fOldWritten++);
  // A workbook needs at least one sheet.
  if (fSheets.empty())
    NewSheet("Sheet1");
  for (const auto& sheet : fSheets)
    sheet->WriteColumns();
  // Gives, for each place shown, the index of its sheet in order of creation: sheets created as A,
  // B and shown as B, A yield {1, 0}.
  std::vector<size_t> order;
  for (const TXlsxSheet* place : fPlaces)
    order.push_back(static_cast<size_t>(
        std::find_if(fSheets.begin(), fSheets.end(),
                     [&](const auto& pSheet) { return pSheet.get() == place; }) -
        fSheets.begin()));
  const int error = fBook->Close(order);
  fBook.reset();
  if (error != 0)
    throw EStreamError(fmt::format("Cannot write the workbook \"{}\": {}", fTarget,
                                   XlsxModule().ErrorText(error)));
  const int fd = ::open(fTempPath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    ThrowWriteError("Cannot write", fTarget, errno);
  // A replaced file keeps its permissions.
  struct stat old {};
  // A failing stat usually means there is no target yet; the new file then keeps the mode it was
  // created with.
  if (::stat(fTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(fd, old.st_mode & 07777) != 0) {
    const int saved = errno;
    ::close(fd);
    ThrowWriteError("Cannot write", fTarget, saved);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    ThrowWriteError("Cannot write", fTarget, saved);
  }
  if (::close(fd) != 0)
    ThrowWriteError("Cannot write", fTarget, errno);
  // Both files lie in one folder, so the rename swaps them in one step and a reader finds either
  // the old workbook or the new one.
  if (::rename(fTempPath.c_str(), fTarget.c_str()) != 0)
    ThrowWriteError("Cannot replace", fTarget, errno);
  // The temporary name no longer exists; clearing it leaves Discard nothing to remove.
  fTempPath.clear();
  // The rename itself is made durable with the folder.
  const int folder = ::open(FolderOfPath(fTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here is not reported, as the target has already been replaced.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

// --- Sheets --------------------------------------------------------------------------------

void TXlsxSheet::Check(int pError, int32_t pRow) {
  // Rows count from 0 here and from 1 in the message. After a success fLastRow can only grow, so
  // writing an earlier row does not lower it.
  if (pError != 0)
    throw EStreamError(fmt::format("Cannot write row {} of sheet \"{}\": {}", pRow + 1, fName,
                                   XlsxModule().ErrorText(pError)));
  fLastRow = std::max(fLastRow, pRow);
}

void TXlsxSheet::WriteText(int32_t pRow, int32_t pColumn, std::string_view pText,
                           const TXlsxStyle* pStyle) {
  const std::string text = XlsxCellText(pText);
  Check(fSheet->WriteString(pRow, pColumn, text.c_str(), fBook.Format(pStyle)), pRow);
}

void TXlsxSheet::WriteNumber(int32_t pRow, int32_t pColumn, double pValue,
                             const TXlsxStyle* pStyle) {
  Check(fSheet->WriteNumber(pRow, pColumn, pValue, fBook.Format(pStyle)), pRow);
}

void TXlsxSheet::WriteBoolean(int32_t pRow, int32_t pColumn, bool pValue,
                              const TXlsxStyle* pStyle) {
  Check(fSheet->WriteBoolean(pRow, pColumn, pValue, fBook.Format(pStyle)), pRow);
}

// The formula is stored with its result, pText or pNumber as pIsText says; only that one is used.
void TXlsxSheet::WriteFormula(int32_t pRow, int32_t pColumn, std::string_view pFormula,
                              double pNumber, std::string_view pText, bool pIsText,
                              const TXlsxStyle* pStyle) {
  const std::string formula = detail::XlsxFormulaText(pFormula);
  if (pIsText)
    Check(fSheet->WriteFormulaText(pRow, pColumn, formula.c_str(), fBook.Format(pStyle),
                                   XlsxCellText(pText).c_str()),
          pRow);
  else
    Check(fSheet->WriteFormulaNumber(pRow, pColumn, formula.c_str(), fBook.Format(pStyle), pNumber),
          pRow);
}

// Falls back in steps: a real link, past the sheet's limit a HYPERLINK formula, and otherwise the
// caption as plain text.
void TXlsxSheet::WriteLink(int32_t pRow, int32_t pColumn, std::string_view pTarget,
                           std::string_view pCaption, const TXlsxStyle* pStyle) {
  if (fLinks >= fBook.Limits().MaxLinksPerSheet) {
    // Past the limit a formula links, for targets a formula can hold.
    if (detail::XlsxCharacterCount(pTarget) < 256) {
      WriteFormula(pRow, pColumn, XlsxHyperlinkFormula(pTarget, pCaption), 0, pCaption, true,
                   pStyle);
      return;
    }
    // A string in a formula holds at most 255 characters, so a longer target is given up and the
    // caption stays.
    WriteText(pRow, pColumn, pCaption, pStyle);
    return;
  }
  const std::string caption = XlsxCellText(pCaption);
  const int error = fSheet->WriteUrl(pRow, pColumn, std::string(pTarget).c_str(),
                                     fBook.Format(pStyle), caption.c_str());
  if (error != 0) {
    // A target the format cannot hold (too long): the caption alone.
    WriteText(pRow, pColumn, pCaption, pStyle);
    return;
  }
  // Only real links count against the limit, not formulas or bare captions. This path does not go
  // through Check, so fLastRow is raised by hand.
  ++fLinks;
  fLastRow = std::max(fLastRow, pRow);
}

void TXlsxSheet::SetRow(int32_t pRow, uint8_t pOutlineLevel, bool pHidden) {
  Check(fSheet->SetRow(pRow, pOutlineLevel, pHidden), pRow);
}

// fColumns maps the first column of a range to its end, width and visibility, and its ranges never
// overlap. Setting 3 to 5 inside an existing 0 to 9 leaves 0 to 2, the new 3 to 5, and 6 to 9.
void TXlsxSheet::SetColumns(int32_t pFirst, int32_t pLast, double pWidth, bool pHidden) {
  if (pLast < pFirst)
    return;
  // Cut the ranges it overlaps down to what lies outside it.
  std::vector<std::pair<int32_t, TColumns>> kept;
  // The range that starts at or before pFirst may reach into the new one, so the walk begins one
  // entry earlier.
  auto it = fColumns.upper_bound(pFirst);
  if (it != fColumns.begin())
    --it;
  while (it != fColumns.end() && it->first <= pLast) {
    const int32_t first = it->first;
    const TColumns range = it->second;
    if (range.Last < pFirst) {
      ++it;
      continue;
    }
    it = fColumns.erase(it);
    if (first < pFirst)
      kept.push_back({first, TColumns{pFirst - 1, range.Width, range.Hidden}});
    if (range.Last > pLast)
      kept.push_back({pLast + 1, TColumns{range.Last, range.Width, range.Hidden}});
  }
  // The remainders go back only after the walk, so the loop never meets its own pieces.
  for (const auto& [first, range] : kept)
    fColumns.emplace(first, range);
  fColumns.emplace(pFirst, TColumns{pLast, pWidth, pHidden});
}

// Run by Commit, when no later call can change a range any more.
void TXlsxSheet::WriteColumns() {
  for (const auto& [first, range] : fColumns)
    fSheet->SetColumns(first, range.Last, range.Width, range.Hidden);
  fColumns.clear();
}

void TXlsxSheet::Hide() {
  fSheet->Hide();
}

void TXlsxSheet::InsertImage(int32_t pRow, int32_t pColumn, const std::string& pImage,
                             double pScale) {
  // The columns under a picture widen once, so that the grid keeps it in
  // view with the sheet's own proportions.
  if (!fPicturesWidened) {
    constexpr double cDefaultWidth = 8.43;
    // Ranges do not overlap and columns start at 0, so only a range with the key 0 can cover the
    // first column.
    const auto first = fColumns.find(0);
    const bool known = first != fColumns.end() && first->second.Width > 0;
    // A first column 8 wide sets columns 0 to 40 to 10 and replaces the widths they had. Repeating
    // this for every picture would widen them each time by a quarter.
    SetColumns(0, 40, (known ? first->second.Width : cDefaultWidth) * 1.25);
    fPicturesWidened = true;
  }
  const int error = fSheet->InsertImage(pRow, pColumn, pImage, pScale);
  if (error != 0)
    throw EStreamError(fmt::format("Cannot insert the picture into sheet \"{}\": {}", fName,
                                   XlsxModule().ErrorText(error)));
  // Pictures are tracked apart from fLastRow, by the row of their upper edge.
  fLastPictureRow = std::max(fLastPictureRow, pRow);
}

// Tells beforehand whether Format would keep the style's number format or drop it. The two tests
// have to change together.
bool TXlsxSheet::CanFormat(const TXlsxStyle& pStyle) const {
  return pStyle.NumberFormat.empty() || fBook.fNumberFormats.count(pStyle.NumberFormat) > 0 ||
         static_cast<int32_t>(fBook.fNumberFormats.size()) < fBook.Limits().MaxNumberFormats;
}

} // namespace norvane
