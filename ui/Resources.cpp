#include "ui/Resources.h"

#include "platform/Exceptions.h"
#include "ui/Form.h"
#include "ui/ImageList.h"
#include "ui/Style.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <array>
#include <functional>

namespace norvane {
namespace {

/// The names of the images by index; "" for a spare entry. A backslash
/// groups names.
constexpr std::array<const char*, TVellResources::kImageCount> kImageNames{
    "Transparent",
    "Item2",
    "Delete",
    "Item4",
    "DirectorySelect",
    "Print",
    "Refresh",
    "Network drive",
    "Size",
    "Harddisk",
    "Percent",
    "reccle bin",
    "Item13",
    "SortByName",
    "SortBySize",
    "SortNone",
    "Chart\\Pie Chart",
    "Chart\\Bar Chart",
    "Details",
    "Bramlow File Search",
    "Software",
    "QueryComposer",
    "Invert_checkstates",
    "Chart\\BarChart(Duplicate)",
    "Item25",
    "Zoom In",
    "Zoom Out",
    "CopyList",
    "ComparePath",
    "CompareIndexFile",
    "KB",
    "MB",
    "GB",
    "Options",
    "Users",
    "Date_Time",
    "Cut",
    "Clipboard",
    "CopyToClipboard",
    "RefreshFolder",
    "Item41",
    "Error",
    "Portable",
    "New Folder",
    "NumberOfFiles",
    "Excel",
    "Template",
    "PrintSettings",
    "Help\\Show Help",
    "Item50",
    "PrintAll",
    "Help\\About",
    "ScanTarget",
    "PrintChart",
    "Item55",
    "Item56",
    "",
    "Item58",
    "TopFiles",
    "Schedule",
    "",
    "NetworkFolder",
    "AddServerShares",
    "Lock",
    "Help\\Check For Update",
    "Decompress",
    "Compress",
    "Item68",
    "Calendar",
    "SystemRestore",
    "Item71",
    "HistoryChart",
    "Group",
    "Folder",
    "Chart\\Treemap",
    "Help\\Feedback",
    "Play",
    "DateAccessed",
    "RemoveFile",
    "DateCreated",
    "RemoveInvalidFile",
    "Item82",
    "ArrowUp",
    "ArrowLeft",
    "ArrorRight",
    "filetypeImage",
    "filetypeIndexFile",
    "filetypeText",
    "MinSize",
    "filetypeXML",
    "CSV",
    "filetypeHTML",
    "AddFile",
    "Mail",
    "Item95",
    "Item96",
    "Folder\\Item97",
    "Item98",
    "Explorer",
    "LoadFromIndexFile",
    "Item101",
    "FilterCheck",
    "Add_Search",
    "Remove_Search",
    "Rename_Search",
    "DateModified",
    "Single User",
    "Item108",
    "Properties",
    "Item110",
    "Item111",
    "Item112",
    "CompareDetail",
    "UniqueFiles",
    "Color",
    "Cloud",
    "Hourglass",
    "Item118",
    "Item119",
    "Item120",
    "ZipFiles",
    "filesOfDate",
    "Item123",
    "SortByCheckstate",
    "ScheduleEdit",
    "Item126",
    "",
    "",
    "Help\\WhatsNew",
    "RefreshAll",
    "compareSnapshot",
    "camera",
    "SetTitle",
    "",
    "SearchLongPaths",
    "",
    "Item137",
    "Item138",
    "PrintWithPreview",
    "Favorites",
    "Binary",
    "EnsureUnchecked",
    "Bytes",
    "TB",
    "Console",
    "SaveOptions",
    "LoadOptions",
    "ResetOptions",
    "Item149",
    "CustomizeScreen",
    "FileExtension",
    "Item152",
    "Item153",
    "Chart\\Size indicators",
    "optionsGear",
    "SearchBigFiles",
    "AdvancedSearch",
    "AddFolder",
    "SearchOldFiles",
    "SearchTemporaryFiles",
    "SelectNone",
    "Copy path",
    "Stop",
    "Item164",
    "CopyName",
    "Remove_file",
    "Chart\\Line Chart",
    "filetypePDF",
    "Item169",
    "Item170",
    "Item171",
    "Digits",
    "Help(Duplicate)",
    "Help\\FAQ",
    "FindInTree",
    "Folder\\Item176",
    "Download",
    "Bramlow\\Item178",
    "LevelOfDetail",
    "SearchRecentlyCreated",
    "BarChartVertical",
    "Deduplicate",
    "SearchDuplicates",
    "ChartElements",
    "ManageTemplates",
    "Item186",
    "Item187",
    "NewTemplate",
    "Select",
    "Check",
    "Uncheck",
    "Check old",
    "Size_Changes",
    "Folder\\Collapse",
    "Folder\\Expand",
    "Compare byte by byte",
    "Right_Panel",
    "LoadForEachDirectory",
    "Plus_green",
    "Item200",
    "Pause",
    "Item202",
    "Item203",
    "Mail(Duplicate)",
    "Item205",
    "Resume",
    "Item207",
    "Item208",
    "Item209",
    "Item210",
    "Item211",
    "Item212",
    "Item213",
    "Remove date",
    "Item215",
    "Item216",
    "Item217",
    "FilesOfExtension",
    "checkbox_check",
    "checkbox_uncheck",
    "FilesOfUser",
    "Item222",
    "Application",
    "Item224",
    "Item225",
    "Bramlow\\Item226",
    "SelectAll",
    "InvertSelection",
    "Rename",
    "run",
    "Hotkey",
    "MenuDots",
    "Item233",
    "Folder\\Item234",
    "Item235",
    "SortByNameRev",
    "SortOption",
    "search_files",
    "Folder\\search_folders",
    "Norvane\\TaskIcon",
    "Item241",
    "Large Icons",
    "Arrow_left",
    "Item244",
    "Service\\Start",
    "Service\\Pause",
    "Service\\Stop",
    "Service\\Neutral",
    "AddBlue",
    "Item250",
    "Font",
    "Item252",
    "Folder\\FolderRemove",
    "Tooltips",
    "Block",
    "Item256",
    "Clock",
    "Item258",
    "DetailsAdd",
    "Localization",
    "Check(Duplicate)",
    "Warning",
    "Item263",
    "Item264",
    "Item265",
    "Item266",
    "Item267",
    "Item268",
    "",
    "uimode_classic",
    "DatabaseRefresh",
    "ConfigureColumn",
    "Reset",
    "FilterEdit",
    "Search_Content",
    "Plus_Simple",
    "Minus_Simple",
    "ArrowDownSimple",
    "ArrowUpSimple",
    "recent_searches",
    "recent_searches_del",
    "Pathlist",
    "ImportPathlist",
    "ExportPathlist",
    "Progress\\0",
    "Progress\\1",
    "Progress\\2",
    "Progress\\3",
    "Progress\\4",
    "Progress\\5",
    "Progress\\6",
    "Progress\\7",
    "Progress\\8",
    "Progress\\9",
    "Progress\\10",
    "Progress\\11",
    "Progress\\12",
    "Progress\\13",
    "Progress\\14",
    "Progress\\15",
    "Progress\\16",
    "user",
    "printer",
    "print_layout",
    "gearwheel",
    "save",
    "sign",
    "",
    "window_gear",
    "Certificate",
    "calculator",
    "",
    "Payroll",
    "",
    "Checks",
    "Send",
    "Previous versions",
    "History",
    "Discount",
    "",
    "Import",
    "Wizard",
    "List",
    "Replace",
    "Search",
    "Recycle Bin",
    "Calendar Clock",
    "Calender",
    "",
    "Change",
    "Restore",
    "Backup",
    "Import database",
    "Address",
    "NewNoteWhite_32x32",
    "Puzzle",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "recyclebin_simple",
    "Favorites_grey",
    "Favorites_black",
    "Favorites_black_full",
    "Favorites_white",
    "Favorites_white_full",
    "",
    "SharePoint_256px",
};

TVellResources* gResources = nullptr;

/// The pictures drawn in code, in the dark grey of the light style's icons.
using TPainterFunction = std::function<void(QPainter&, qreal)>;

QImage DrawPicture(int pSize, const TPainterFunction& pDraw) {
  QImage image(pSize, pSize, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(0x40, 0x40, 0x40), pSize / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  pDraw(painter, pSize);
  return image;
}

std::vector<QImage> Pictures(const TPainterFunction& pDraw) {
  return {DrawPicture(16, pDraw), DrawPicture(32, pDraw)};
}

TPainterFunction PictureOf(int pIndex) {
  switch (pIndex) {
  case 0: // Transparent
    return [](QPainter&, qreal) {};
  case 2: // Delete
    return [](QPainter& p, qreal s) {
      p.drawLine(QPointF(s * 0.25, s * 0.25), QPointF(s * 0.75, s * 0.75));
      p.drawLine(QPointF(s * 0.75, s * 0.25), QPointF(s * 0.25, s * 0.75));
    };
  case 41: // Error: a red disc with an exclamation mark, readable on both styles
    return [](QPainter& p, qreal s) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xD3, 0x2F, 0x2F));
      p.drawEllipse(QPointF(s / 2, s / 2), s * 0.44, s * 0.44);
      QPen mark(Qt::white, s / 8.0, Qt::SolidLine, Qt::RoundCap);
      p.setPen(mark);
      p.drawLine(QPointF(s * 0.5, s * 0.26), QPointF(s * 0.5, s * 0.56));
      p.drawPoint(QPointF(s * 0.5, s * 0.74));
    };
  case 48: // Help\Show Help: a blue disc with a question mark, readable on both styles
    return [](QPainter& p, qreal s) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x1E, 0x6F, 0xC8));
      p.drawEllipse(QPointF(s / 2, s / 2), s * 0.44, s * 0.44);
      QFont font = p.font();
      font.setBold(true);
      font.setPixelSize(static_cast<int>(s * 0.66));
      p.setFont(font);
      p.setPen(Qt::white);
      p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QStringLiteral("?"));
    };
  case 154: // optionsGear
  case 304: // gearwheel
    return [](QPainter& p, qreal s) {
      const QPointF c(s / 2, s / 2);
      for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(c);
        p.rotate(i * 45.0);
        p.drawLine(QPointF(0, -s * 0.28), QPointF(0, -s * 0.42));
        p.restore();
      }
      p.drawEllipse(c, s * 0.25, s * 0.25);
      p.drawEllipse(c, s * 0.08, s * 0.08);
    };
  case 275: // Plus_Simple
    return [](QPainter& p, qreal s) {
      p.drawLine(QPointF(s * 0.5, s * 0.2), QPointF(s * 0.5, s * 0.8));
      p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.8, s * 0.5));
    };
  case 276: // Minus_Simple
    return [](QPainter& p, qreal s) {
      p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.8, s * 0.5));
    };
  case 277: // ArrowDownSimple
    return [](QPainter& p, qreal s) {
      p.drawPolyline(QPolygonF(
          {QPointF(s * 0.2, s * 0.35), QPointF(s * 0.5, s * 0.65), QPointF(s * 0.8, s * 0.35)}));
    };
  case 278: // ArrowUpSimple
    return [](QPainter& p, qreal s) {
      p.drawPolyline(QPolygonF(
          {QPointF(s * 0.2, s * 0.65), QPointF(s * 0.5, s * 0.35), QPointF(s * 0.8, s * 0.65)}));
    };
  case 231: // MenuDots
    return [](QPainter& p, qreal s) {
      p.setBrush(p.pen().color());
      p.setPen(Qt::NoPen);
      for (qreal x : {0.2, 0.5, 0.8})
        p.drawEllipse(QPointF(s * x, s * 0.5), s * 0.08, s * 0.08);
    };
  case 349: // recyclebin_simple
    return [](QPainter& p, qreal s) {
      p.drawLine(QPointF(s * 0.2, s * 0.25), QPointF(s * 0.8, s * 0.25));
      p.drawLine(QPointF(s * 0.4, s * 0.15), QPointF(s * 0.6, s * 0.15));
      p.drawPolyline(QPolygonF({QPointF(s * 0.28, s * 0.3), QPointF(s * 0.33, s * 0.85),
                                QPointF(s * 0.67, s * 0.85), QPointF(s * 0.72, s * 0.3)}));
    };
  case 321: // Wizard
    return [](QPainter& p, qreal s) {
      p.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.6, s * 0.4));
      for (int i = 0; i < 4; ++i) {
        p.save();
        p.translate(s * 0.72, s * 0.28);
        p.rotate(i * 90.0);
        p.drawLine(QPointF(0, s * 0.06), QPointF(0, s * 0.18));
        p.restore();
      }
    };
  default:
    return {};
  }
}

/// The standard images whose dark variants are made together.
constexpr std::array<int, 7> kStandardDarkImages{275, 276, 349, 278, 277, 231, 321};

} // namespace

// ---------------------------------------------------------------------------
// TVirtualImageList

TVirtualImageList::TVirtualImageList(const TVellImageCollection& pCollection, int pSize,
                                     QObject* pOwner)
    : QObject(pOwner), fCollection(pCollection), fSize(pSize) {}

int TVirtualImageList::Count() const {
  return fCollection.Count();
}

QImage TVirtualImageList::GetImage(int pIndex) const {
  if (pIndex < 0 || pIndex >= fCollection.Count())
    return {};
  return fCollection.GetImage(pIndex, fSize);
}

// ---------------------------------------------------------------------------
// TVellResources

TVellResources& TVellResources::Instance() {
  if (!gResources)
    new TVellResources(); // registers itself
  return *gResources;
}

void TVellResources::Release() {
  delete gResources;
}

TVellResources::TVellResources() : fImageCollection(std::make_unique<TVellImageCollection>()) {
  if (gResources)
    throw EInvalidOperation(
        "Invalid usage of singleton. Make sure not to manually create another instance of "
        "TVellResources. Please use the automatically instanciated var \"VellResources\" "
        "instead.");
  fImageCollection->BeginUpdate();
  for (int i = 0; i < kImageCount; ++i) {
    const TPainterFunction draw = PictureOf(i);
    fImageCollection->Add(kImageNames[static_cast<size_t>(i)],
                          draw ? Pictures(draw) : std::vector<QImage>());
  }
  fImageCollection->EndUpdate();
  gResources = this;
}

TVellResources::~TVellResources() {
  if (gResources == this)
    gResources = nullptr;
}

TVirtualImageList* TVellResources::FormList(QObject* pOwner, int pSize, const char* pName) {
  TVellImageCollection& collection = Instance().ImageCollection();
  QObject* form = pOwner;
  if (auto* widget = qobject_cast<QWidget*>(pOwner))
    form = widget->window();
  auto* widget = qobject_cast<QWidget*>(form);
  const int size = widget ? ScaleToControlDpi(widget, pSize) : pSize;
  if (auto* vellForm = qobject_cast<TVELLForm*>(form)) {
    for (auto* list : vellForm->findChildren<TVirtualImageList*>(QString::fromLatin1(pName),
                                                                 Qt::FindDirectChildrenOnly))
      return list;
    auto* list = new TVirtualImageList(collection, size, vellForm);
    list->setObjectName(QString::fromLatin1(pName));
    return list;
  }
  return new TVirtualImageList(collection, size, form);
}

TVirtualImageList* TVellResources::GetVirtualImageList(QObject* pOwner) {
  return FormList(pOwner, 16, "VellResourcesImages16");
}

TVirtualImageList* TVellResources::GetVirtualImageListLarge(QObject* pOwner) {
  return FormList(pOwner, 32, "VellResourcesImages32");
}

TVirtualImageList* TVellResources::GetImageListForSize(int pSize) {
  const int size = pSize <= 16 ? 16 : pSize <= 24 ? 24 : pSize <= 32 ? 32 : 48;
  std::unique_ptr<TVirtualImageList>& list = fSizedImageListCache[size];
  if (!list)
    list = std::make_unique<TVirtualImageList>(*fImageCollection, size, nullptr);
  return list.get();
}

int TVellResources::MakeDarkVariant(int pIndex) {
  const int variant = fImageCollection->AddDarkModeIcon(pIndex, 0.5);
  const int mapped = variant < 0 ? pIndex : variant;
  fDarkModeIndexMapper[pIndex] = mapped;
  return mapped;
}

int TVellResources::GetDarkModeIndex(int pIndex) {
  if (auto found = fDarkModeIndexMapper.find(pIndex); found != fDarkModeIndexMapper.end())
    return found->second;
  fImageCollection->Item(pIndex); // an index outside the collection raises before the update
  fImageCollection->BeginUpdate();
  for (int standard : kStandardDarkImages)
    if (!fDarkModeIndexMapper.count(standard))
      MakeDarkVariant(standard);
  if (!fDarkModeIndexMapper.count(pIndex))
    MakeDarkVariant(pIndex);
  fImageCollection->EndUpdate();
  return fDarkModeIndexMapper[pIndex];
}

} // namespace norvane
