// The export framework: what every writer of result lists shares. A writer
// (text, CSV, path list, HTML) gets its rows from row sources, one per
// result list, in the order of the list on screen, and writes each row as
// it is read, so that memory stays flat however many rows a list holds.
//
// File writers never write into the target itself: the report is written
// to a temporary file beside it (with the old content copied first when
// appending), which takes the target's place only when the export has
// ended. A cancelled or failed export leaves the old file as it was.
//
// The settings of the medium are copied into the exporter when an export
// starts (TExportMediaSnapshot), so that a dialog that changes them on the
// GUI thread does not change a running export, and nothing of the process
// (its number formats, its throttle) is changed by an export.
//
// An exporter is used by one thread at a time (the export's worker); two
// exporters share nothing.
#pragma once

#include "foundation/DateUtils.h"
#include "foundation/ItemModelTypes.h"
#include "platform/Exceptions.h"
#include "settings/ExportTypes.h"
#include "settings/GlobalOptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class IVellProgressControl;

/// How a column's cells line up.
enum class TExportAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

/// One output column: its id, caption, alignment and width in characters.
struct TExportColumn {
  TShellColumnId Id;
  std::string Caption;
  TExportAlignment Alignment = TExportAlignment::taLeftJustify;
  int32_t Width = 20;
  /// The width on screen in pixels at 96 dpi; 0: Width characters of 7.
  int32_t PixelWidth = 0;
};

/// How the list draws one cell: bold, italic and the font colour.
struct TExportCellStyle {
  bool Bold = false;
  bool Italic = false;
  /// 0xRRGGBB; 0: the writer's own colour (black).
  uint32_t Color = 0;
  friend bool operator==(const TExportCellStyle&, const TExportCellStyle&) = default;
};

/// The list's sort: the index of its sort column in Columns, -1 for none.
struct TExportSort {
  int32_t Column = -1;
  bool Descending = false;
};

/// One row as a source hands it over; a source refills the same object for
/// every row, so that its strings keep their buffers.
struct TExportRow {
  /// The cell texts, one per column, formatted as the list shows them.
  std::vector<std::string> Cells;
  /// The item's native path (links of HTML reports, path lists).
  std::string Path;
  /// 0 for the rows of a flat list; one more per folder level.
  int32_t Level = 0;
  bool IsLast = false;
  /// The item's picture in the list's image list; -1: none.
  int32_t ImageIndex = -1;
  /// The cells' values as numbers (sizes in bytes, ratios in millionths,
  /// dates as file times; INT64_MIN for none), one per column; empty when
  /// the source has only texts. Typed writers (workbooks) read them.
  std::vector<int64_t> Values;
  /// Whether the writer reads Values (set by the writer before the first
  /// row): a source may leave them empty otherwise, since asking an item
  /// for a value can cost more than its text.
  bool WantsValues = true;
  /// Whether the writer reads Path (set as WantsValues is).
  bool WantsPath = true;
  /// The cells' looks, one per column; empty when the source knows none.
  /// Writers use them when the medium asks for bold text and colours.
  std::vector<TExportCellStyle> Styles;
};

/// The pictures of the rows as PNG files in memory, by image index. The
/// writers take them through this interface; the window fills it from its
/// image lists. Called on the export's thread.
class IExportIconSource {
public:
  virtual ~IExportIconSource() = default;
  /// The PNG of the picture at pImageIndex; "" when there is none.
  virtual std::string PngOf(int32_t pImageIndex) = 0;
};

/// The rows of one result list. Next is called on the export's thread.
class IExportRowSource {
public:
  virtual ~IExportRowSource() = default;
  /// The columns of every row, in display order.
  virtual const std::vector<TExportColumn>& Columns() const = 0;
  /// The list's caption ("" for none).
  virtual std::string Caption() const = 0;
  /// The list's sort column and direction.
  virtual TExportSort Sort() const { return {}; }
  /// Whether the root of the list's folder is a hidden one (its state
  /// rsHidden): workbooks then fold one level less deep.
  virtual bool RootIsHidden() const { return false; }
  /// The number of rows, for progress (an estimate is fine).
  virtual int64_t RowCount() const = 0;
  /// Fills pRow with the next row; false after the last one.
  virtual bool Next(TExportRow& pRow) = 0;
};

/// A section of a report that is a picture (a chart) rather than a list:
/// it writes itself into an image file. Called on the export's thread.
class IImageFileExportable {
public:
  static constexpr TGuid IID{"{48E462CA-2BD1-4D41-9192-A3568CB62924}"};
  virtual ~IImageFileExportable() = default;
  /// The section's title ("" for none).
  virtual std::string Title() const = 0;
  /// Writes the picture into the existing file pPath (PNG or JPEG), at
  /// pWidth x pHeight pixels (-1: its own size); false when it cannot.
  virtual bool WriteImage(const std::string& pPath, int32_t pWidth, int32_t pHeight) = 0;
};

/// The values of a medium's settings that a writer reads, taken at the
/// start of an export.
struct TExportMediaSnapshot {
  THeaderSettings HeaderSettings{THeaderSetting::ColumnHeaders, THeaderSetting::SummaryInformation};
  std::string ListSeparator = ",";
  bool AppendtoFiles = false;
  /// File links in HTML reports.
  bool UseHyperLinks = true;
  bool ProminentLinks = false;
  /// Folders of a tree fold (outline groups of workbooks).
  bool ExpandableReport = false;
  /// The rows' bold text and colours as the list shows them.
  bool UseBoldTextAndColors = false;
  /// How workbooks scale sizes, and the date format of their date cells.
  TSizeFormat SizeFormat = TSizeFormat::Default();
  TDateFormat DateFormat = TDateFormat::dfDate;
  /// The unit of cost cells (the export command sets the settings' one).
  std::string CostUnit;
  /// The page layout of printouts and PDF files, in 0.1 mm: the medium's
  /// margins, and the export font size and orientation of the options
  /// (which the export command fills in).
  TRect PrintMargins{100, 100, 100, 100};
  int32_t FontSize = 32;
  bool Landscape = false;

  /// The values of pSettings now (every value read under its lock).
  static TExportMediaSnapshot Of(const TMediaSettings& pSettings);
  bool WantsColumnHeaders() const { return HeaderSettings.Contains(THeaderSetting::ColumnHeaders); }
  bool WantsSummary() const { return HeaderSettings.Contains(THeaderSetting::SummaryInformation); }
};

/// One export run.
struct TListExportSettings {
  /// The lists, in order; each is read once.
  std::vector<std::shared_ptr<IExportRowSource>> Lists;
  /// The picture sections, after the lists.
  std::vector<std::shared_ptr<IImageFileExportable>> Pictures;
  /// Progress and cancellation; nullptr: none.
  std::shared_ptr<IVellProgressControl> Progress;
  /// The report's title line (ExportTitleLine).
  std::string TitleLine;
  /// The header line (the exported folder's title and its root's texts)
  /// and the drive line (its drive, size, used and free space, the parts
  /// joined by blanks); both empty for a result list, which has no folder.
  std::string HeaderLine;
  std::string DriveLine;
  /// The rows' pictures; nullptr: reports without pictures.
  std::shared_ptr<IExportIconSource> Icons;
  /// The medium's settings; the export command fills it from the media
  /// options (TExportMediaSnapshot::Of).
  TExportMediaSnapshot Media;
};

/// The title line of a report: pExportTitle when it is not empty, else
/// pProductName + " Report, " + pDateText, where pDateText is the short
/// date, two blanks and the short time.
std::string ExportTitleLine(std::string_view pExportTitle, std::string_view pProductName,
                            std::string_view pDateText);

/// The exporter interface: PerformExport once or more (each call adds a
/// report to the same target), then Dispose, which finishes the target.
class IExportMaster {
public:
  static constexpr TGuid IID{"{479C8FCB-1D09-497A-971D-58BE71FABD8D}"};
  virtual ~IExportMaster() = default;
  /// Writes one report. Raises EStreamError or EOSError for a target that
  /// cannot be written, EAbort when the progress control was cancelled
  /// (the target then stays as it was before the export).
  virtual void PerformExport(const TListExportSettings& pSettings) = 0;
  /// Finishes the target: the temporary file replaces it. Raises as
  /// PerformExport. Without a successful PerformExport it removes the
  /// temporary file and leaves the target alone.
  virtual void Dispose() = 0;
};

/// Where a writer's bytes go: a file or a string.
class TExportSink {
public:
  virtual ~TExportSink() = default;
  virtual void Write(std::string_view pBytes) = 0;
  /// Bytes in the output so far, old content included.
  virtual int64_t Position() const = 0;
};

/// The base of every writer: the walk over the lists with progress and
/// cancellation. A writer answers the walk's events.
class TBaseExport : public IExportMaster {
public:
  void PerformExport(const TListExportSettings& pSettings) override;

protected:
  virtual TMediaType MediaType() const = 0;
  /// The sink for the next report; created on the first PerformExport.
  virtual TExportSink& Sink() = 0;
  /// Before every report, with its settings in place.
  virtual void BeforeReport() {}
  /// Once per exporter, before the first report.
  virtual void Initialize() {}
  virtual void WriteSummaryHeader() {}
  virtual void BeginList(IExportRowSource& /*pSource*/) {}
  virtual void EndList(IExportRowSource& /*pSource*/) {}
  virtual void ProcessNode(const TExportRow& pRow, IExportRowSource& pSource) = 0;
  /// Whether ProcessNode reads the rows' Values.
  virtual bool ReadsValues() const { return false; }
  /// Whether ProcessNode reads the rows' Path.
  virtual bool ReadsPaths() const { return true; }
  virtual void WriteSectionBreak() {}
  /// A picture section. This writer's: EInvalidOperation, as it shows no
  /// pictures.
  virtual void ExportPresenter(IImageFileExportable& pPicture);
  /// Whether the run was cancelled through its progress control (a writer
  /// may hold a cancel back, as the page layout does until a page ends).
  virtual bool IsCanceled() const;
  /// Writes to the sink.
  void Write(std::string_view pText) { Sink().Write(pText); }
  void WriteLine(std::string_view pText = {}) {
    Sink().Write(pText);
    Sink().Write("\r\n");
  }

  /// The settings of the running PerformExport.
  const TListExportSettings& Settings() const { return fSettings; }
  const TExportMediaSnapshot& Media() const { return fSettings.Media; }
  /// The header row: captions joined by pSeparator.
  static std::string HeaderRowText(const std::vector<TExportColumn>& pColumns,
                                   std::string_view pSeparator);

private:
  TListExportSettings fSettings;
  bool fInitialized = false;
};

/// A sink into a string (reports for the clipboard and mail bodies).
class TStringSink : public TExportSink {
public:
  void Write(std::string_view pBytes) override { fText += pBytes; }
  int64_t Position() const override { return static_cast<int64_t>(fText.size()); }
  std::string& Text() { return fText; }

private:
  std::string fText;
};

/// The folder of a path: "." for a bare name, "/" for a name at the root.
std::string FolderOfPath(const std::string& pPath);
/// A new empty file beside pTarget (".name.pid-n.part", taken with O_EXCL
/// so that no other file is overwritten, mode 0666 less the umask), open
/// for writing; pPath gets its path. Raises EStreamError.
int CreateFileBeside(const std::string& pTarget, std::string& pPath);

/// An existing file that a report cannot be appended to (the export
/// command then asks whether to replace it).
NORVANE_DECLARE_EXCEPTION(ECannotAppend, EStreamError);

/// A file writer: the report goes to a temporary file in the target's
/// folder, which replaces the target at Dispose. With appending, the old
/// content is copied into it first (PrepareAppend may refuse).
class TFileExport : public TBaseExport {
public:
  /// pFilePath empty: the report is kept in memory (ReportText).
  explicit TFileExport(std::string pFilePath);
  ~TFileExport() override;
  void Dispose() override;
  void PerformExport(const TListExportSettings& pSettings) override;

  const std::string& FilePath() const { return fFilePath; }
  /// The report of an exporter without a file, after Dispose.
  const std::string& ReportText() const { return fText.Text(); }
  /// Make the next PerformExport replace the file rather than append
  /// (the medium's AppendtoFiles otherwise decides).
  void SetReplace(bool pReplace) { fForceReplace = pReplace; }

protected:
  bool ForcedReplace() const { return fForceReplace; }
  TExportSink& Sink() override;
  void BeforeReport() override { Open(); }
  /// How many bytes of the old file an append keeps: pTail is its end (up
  /// to 4096 bytes), pOldSize its length. A writer may keep less (the HTML
  /// writer drops the closing tags) or refuse with ECannotAppend. The
  /// default keeps everything.
  virtual int64_t PrepareAppend(std::string_view /*pTail*/, int64_t pOldSize) { return pOldSize; }
  /// Writes the end of the document before the file is closed.
  virtual void Finish() {}
  /// Whether the output started empty (no byte-order mark yet).
  bool StartedEmpty() const { return fStartedEmpty; }

private:
  class TFileSink;
  void Open();
  void Discard() noexcept;

  std::string fFilePath;
  std::unique_ptr<TFileSink> fSink;
  mutable TStringSink fText;
  bool fForceReplace = false;
  bool fStartedEmpty = true;
  bool fSucceeded = false;
  bool fFailed = false;
};

} // namespace norvane
