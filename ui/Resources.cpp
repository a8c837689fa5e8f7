/*
 * Holds the program's fixed table of images and turns its rows into functions that draw a picture
 * at a requested size, palette and icon mode. The first call of Instance() builds the one
 * TVellResources object; its constructor walks kImages, asks RendererOf for a renderer and puts it
 * into the image collection at the row's position. Row order is therefore the image index, and a
 * spare row still takes its place. Lists of type TVirtualImageList pair that collection with one
 * size and are kept per form or per size. Dark variants are made on demand, and a map remembers
 * which index stands in for which.
 */
#include "ui/Resources.h"

#include "platform/Exceptions.h"
#include "ui/ControlsCommon.h"
#include "ui/Form.h"
#include "ui/ImageList.h"
#include "ui/Ribbon.h"
#include "ui/Style.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>

namespace norvane {
namespace {

/// Where an image's picture comes from.
enum class TPictureKind : uint8_t {
  /// A spare entry: no picture.
  pkSpare,
  /// A picture that shows nothing (image 0).
  pkTransparent,
  /// A drawing of the ribbon's own (RibbonGlyph), so that a command shows
  /// the same picture in the ribbon, its menus and the dialogs.
  pkGlyph,
  /// An icon of the desktop's freedesktop icon theme; a "-symbolic" one is
  /// drawn in the palette's text colour.
  pkTheme,
  /// A theme icon at half strength (a state that is offered, not on).
  pkFaded,
  /// A one-colour SVG of the program's resources (":/norvane/images/").
  pkOwn,
  /// A picture of the program's resources in its own colours.
  pkProgram,
  /// Drawn in code: text badges, progress steps, simple marks.
  pkDrawn,
};

// Describes one picture as a kind plus a name, small enough to sit in a constexpr table.
// RendererOf turns it into something that draws.
struct TPicture {
  // The default makes a row without a picture a spare one, so IsSpare() reports it and RendererOf
  // gives it no renderer.
  TPictureKind Kind = TPictureKind::pkSpare;
  // What the name refers to depends on Kind: a ribbon glyph, a theme icon, a resource or a key of
  // Drawing(). The pointer is stored as it is, so it has to point to text that lives as long as
  // the table, such as a literal. The default is "" and not null because RendererOf builds a
  // std::string from it.
  const char* Name = "";
};

// These small builders keep kind and name together in a table row, so that a row reads as one
// phrase and cannot leave the kind out.
constexpr TPicture Spare() {
  return {TPictureKind::pkSpare, ""};
}
// Differs from a spare entry in that it has a renderer, one that returns a fully transparent image
// of the requested size.
constexpr TPicture Transparent() {
  return {TPictureKind::pkTransparent, ""};
}
// The name goes to PaintRibbonGlyph when the picture is drawn; nothing checks it while the table
// is loaded.
constexpr TPicture Glyph(const char* pName) {
  return {TPictureKind::pkGlyph, pName};
}
// The ending of the name matters: with "-symbolic" the icon is recoloured with the palette's ink,
// without it the icon keeps its own colours.
constexpr TPicture Theme(const char* pName) {
  return {TPictureKind::pkTheme, pName};
}
// Takes the same path as Theme(), recolouring included, but is painted at an opacity of 0.45.
constexpr TPicture Faded(const char* pName) {
  return {TPictureKind::pkFaded, pName};
}
// The name is given without its folder: "pie-chart" is loaded as "images/pie-chart" and then
// filled with the ink colour.
constexpr TPicture Own(const char* pName) {
  return {TPictureKind::pkOwn, pName};
}
// Unlike Own(), the name is passed on without a folder in front and the picture is not recoloured.
constexpr TPicture Program(const char* pName) {
  return {TPictureKind::pkProgram, pName};
}
// The name must be one that Drawing() knows. An unknown one makes RendererOf raise, and with it
// the constructor of TVellResources, so a typing error shows up at the first use of the resources
// and not when the image is drawn.
constexpr TPicture Drawn(const char* pName) {
  return {TPictureKind::pkDrawn, pName};
}
/// The images named only by their number: nothing of the program shows
/// them, they still draw a neutral picture.
constexpr TPicture Unnamed() {
  // An ordinary theme picture, so IsSpare() is false for these entries and ThemeIconName() returns
  // this name for them.
  return Theme("emblem-documents-symbolic");
}

// One row of kImages. The row's position is its index, so a new image may take over a spare row or
// go at the end, but a row inserted or removed in between would shift the indexes after it. The
// array's length is kImageCount: too many rows do not compile, while too few leave rows at the end
// with a null Name and a spare picture.
struct TImageEntry {
  /// The collection item's name; "" for a spare entry. A backslash groups
  /// names.
  const char* Name;
  TPicture Picture;
};

/// The images by index with their pictures. The index and the name are what
/// the rest of the program refers to.
constexpr std::array<TImageEntry, TVellResources::kImageCount> kImages{{
    {"Transparent", Transparent()}, // 0
    {"Item2", Unnamed()}, // 1
    {"Delete", Glyph("delete")}, // 2
    {"Item4", Theme("document-edit-symbolic")}, // 3
    {"DirectorySelect", Theme("folder-open")}, // 4
    {"Print", Glyph("print")}, // 5
    {"Refresh", Glyph("refresh")}, // 6
    {"Network drive", Theme("folder-remote")}, // 7
    {"Size", Glyph("size")}, // 8
    {"Harddisk", Glyph("drives")}, // 9
    {"Percent", Drawn("percent")}, // 10
    {"reccle bin", Theme("user-trash")}, // 11
    {"Item13", Unnamed()}, // 12
    {"SortByName", Glyph("sort-asc")}, // 13
    {"SortBySize", Theme("view-sort-descending-symbolic")}, // 14
    {"SortNone", Theme("view-list-symbolic")}, // 15
    {"Chart\\Pie Chart", Own("pie-chart")}, // 16
    {"Chart\\Bar Chart", Own("bar-chart")}, // 17
    {"Details", Theme("sidebar-show-right-symbolic")}, // 18
    {"Bramlow File Search", Program("MAINICON")}, // 19
    {"Software", Theme("application-x-addon")}, // 20
    {"QueryComposer", Glyph("composer")}, // 21
    {"Invert_checkstates", Glyph("select-invert")}, // 22
    {"Chart\\BarChart(Duplicate)", Own("bar-chart")}, // 23
    {"Item25", Unnamed()}, // 24
    {"Zoom In", Theme("zoom-in-symbolic")}, // 25
    {"Zoom Out", Theme("zoom-out-symbolic")}, // 26
    {"CopyList", Glyph("copy")}, // 27
    {"ComparePath", Own("compare")}, // 28
    {"CompareIndexFile", Own("compare")}, // 29
    {"KB", Drawn("unit:KB")}, // 30
    {"MB", Drawn("unit:MB")}, // 31
    {"GB", Drawn("unit:GB")}, // 32
    {"Options", Glyph("options")}, // 33
    {"Users", Theme("avatar-default-symbolic")}, // 34
    {"Date_Time", Glyph("clock")}, // 35
    {"Cut", Glyph("cut")}, // 36
    {"Clipboard", Theme("edit-paste-symbolic")}, // 37
    {"CopyToClipboard", Glyph("copy")}, // 38
    {"RefreshFolder", Glyph("refresh")}, // 39
    {"Item41", Unnamed()}, // 40
    {"Error", Drawn("error")}, // 41
    {"Portable", Glyph("portable")}, // 42
    {"New Folder", Theme("folder-new-symbolic")}, // 43
    {"NumberOfFiles", Drawn("digits")}, // 44
    {"Excel", Theme("x-office-spreadsheet")}, // 45
    {"Template", Theme("folder-templates-symbolic")}, // 46
    {"PrintSettings", Theme("document-page-setup-symbolic")}, // 47
    {"Help\\Show Help", Glyph("help")}, // 48
    {"Item50", Unnamed()}, // 49
    {"PrintAll", Glyph("print")}, // 50
    {"Help\\About", Glyph("info")}, // 51
    {"ScanTarget", Theme("find-location-symbolic")}, // 52
    {"PrintChart", Glyph("print")}, // 53
    {"Item55", Glyph("exclude")}, // 54
    {"Item56", Unnamed()}, // 55
    {"", Spare()}, // 56
    {"Item58", Unnamed()}, // 57
    {"TopFiles", Theme("view-sort-descending-symbolic")}, // 58
    {"Schedule", Glyph("autostart")}, // 59
    {"", Spare()}, // 60
    {"NetworkFolder", Theme("folder-remote")}, // 61
    {"AddServerShares", Theme("network-server")}, // 62
    {"Lock", Glyph("admin")}, // 63
    {"Help\\Check For Update", Glyph("update")}, // 64
    {"Decompress", Theme("folder-open-symbolic")}, // 65
    {"Compress", Theme("package-x-generic-symbolic")}, // 66
    {"Item68", Unnamed()}, // 67
    {"Calendar", Glyph("calendar")}, // 68
    {"SystemRestore", Theme("document-revert-symbolic")}, // 69
    {"Item71", Unnamed()}, // 70
    {"HistoryChart", Own("line-chart")}, // 71
    {"Group", Glyph("groups")}, // 72
    {"Folder", Glyph("folder")}, // 73
    {"Chart\\Treemap", Own("treemap")}, // 74
    {"Help\\Feedback", Glyph("feedback")}, // 75
    {"Play", Glyph("start")}, // 76
    {"DateAccessed", Glyph("calendar")}, // 77
    {"RemoveFile", Theme("list-remove-symbolic")}, // 78
    {"DateCreated", Glyph("calendar")}, // 79
    {"RemoveInvalidFile", Theme("edit-clear-symbolic")}, // 80
    {"Item82", Unnamed()}, // 81
    {"ArrowUp", Theme("go-up-symbolic")}, // 82
    {"ArrowLeft", Theme("go-previous-symbolic")}, // 83
    {"ArrorRight", Theme("go-next-symbolic")}, // 84
    {"filetypeImage", Theme("image-x-generic")}, // 85
    {"filetypeIndexFile", Theme("x-office-document-symbolic")}, // 86
    {"filetypeText", Theme("text-x-generic-symbolic")}, // 87
    {"MinSize", Glyph("size")}, // 88
    {"filetypeXML", Theme("text-x-script")}, // 89
    {"CSV", Theme("x-office-spreadsheet")}, // 90
    {"filetypeHTML", Theme("text-html")}, // 91
    {"AddFile", Theme("document-new-symbolic")}, // 92
    {"Mail", Theme("mail-send-symbolic")}, // 93
    {"Item95", Unnamed()}, // 94
    {"Item96", Unnamed()}, // 95
    {"Folder\\Item97", Glyph("folder")}, // 96
    {"Item98", Unnamed()}, // 97
    {"Explorer", Glyph("explore")}, // 98
    {"LoadFromIndexFile", Theme("document-open-symbolic")}, // 99
    {"Item101", Unnamed()}, // 100
    {"FilterCheck", Glyph("filter")}, // 101
    {"Add_Search", Theme("list-add-symbolic")}, // 102
    {"Remove_Search", Theme("list-remove-symbolic")}, // 103
    {"Rename_Search", Glyph("rename")}, // 104
    {"DateModified", Glyph("calendar")}, // 105
    {"Single User", Theme("avatar-default-symbolic")}, // 106
    {"Item108", Unnamed()}, // 107
    {"Properties", Glyph("properties")}, // 108
    {"Item110", Unnamed()}, // 109
    {"Item111", Unnamed()}, // 110
    {"Item112", Unnamed()}, // 111
    {"CompareDetail", Own("compare")}, // 112
    {"UniqueFiles", Theme("emblem-default-symbolic")}, // 113
    {"Color", Glyph("theme")}, // 114
    {"Cloud", Glyph("cloud")}, // 115
    {"Hourglass", Theme("content-loading-symbolic")}, // 116
    {"Item118", Unnamed()}, // 117
    {"Item119", Unnamed()}, // 118
    {"Item120", Unnamed()}, // 119
    {"ZipFiles", Theme("package-x-generic-symbolic")}, // 120
    {"filesOfDate", Glyph("calendar")}, // 121
    {"Item123", Unnamed()}, // 122
    {"SortByCheckstate", Theme("checkbox-checked-symbolic")}, // 123
    {"ScheduleEdit", Glyph("autostart")}, // 124
    {"Item126", Unnamed()}, // 125
    {"", Spare()}, // 126
    {"", Spare()}, // 127
    {"Help\\WhatsNew", Glyph("star")}, // 128
    {"RefreshAll", Glyph("watch")}, // 129
    {"compareSnapshot", Own("compare")}, // 130
    {"camera", Theme("camera-photo-symbolic")}, // 131
    {"SetTitle", Theme("insert-text-symbolic")}, // 132
    {"", Spare()}, // 133
    {"SearchLongPaths", Glyph("path")}, // 134
    {"", Spare()}, // 135
    {"Item137", Unnamed()}, // 136
    {"Item138", Unnamed()}, // 137
    {"PrintWithPreview", Theme("document-print-preview-symbolic")}, // 138
    {"Favorites", Glyph("saved")}, // 139
    {"Binary", Theme("application-x-executable")}, // 140
    {"EnsureUnchecked", Theme("checkbox-symbolic")}, // 141
    {"Bytes", Drawn("unit:B")}, // 142
    {"TB", Drawn("unit:TB")}, // 143
    {"Console", Own("console")}, // 144
    {"SaveOptions", Theme("document-save-symbolic")}, // 145
    {"LoadOptions", Theme("document-open-symbolic")}, // 146
    {"ResetOptions", Theme("document-revert-symbolic")}, // 147
    {"Item149", Unnamed()}, // 148
    {"CustomizeScreen", Theme("view-dual-symbolic")}, // 149
    {"FileExtension", Theme("text-x-generic-symbolic")}, // 150
    {"Item152", Unnamed()}, // 151
    {"Item153", Unnamed()}, // 152
    {"Chart\\Size indicators", Own("bar-chart")}, // 153
    {"optionsGear", Glyph("gear")}, // 154
    {"SearchBigFiles", Glyph("size")}, // 155
    {"AdvancedSearch", Theme("system-search-symbolic")}, // 156
    {"AddFolder", Glyph("folder-add")}, // 157
    {"SearchOldFiles", Glyph("clock")}, // 158
    {"SearchTemporaryFiles", Theme("user-trash-symbolic")}, // 159
    {"SelectNone", Glyph("select-none")}, // 160
    {"Copy path", Glyph("path")}, // 161
    {"Stop", Glyph("stop")}, // 162
    {"Item164", Unnamed()}, // 163
    {"CopyName", Glyph("file")}, // 164
    {"Remove_file", Theme("list-remove-symbolic")}, // 165
    {"Chart\\Line Chart", Own("line-chart")}, // 166
    {"filetypePDF", Drawn("pdf")}, // 167
    {"Item169", Unnamed()}, // 168
    {"Item170", Unnamed()}, // 169
    {"Item171", Unnamed()}, // 170
    {"Digits", Drawn("digits")}, // 171
    {"Help(Duplicate)", Glyph("help")}, // 172
    {"Help\\FAQ", Glyph("info")}, // 173
    {"FindInTree", Theme("edit-find-symbolic")}, // 174
    {"Folder\\Item176", Glyph("folder")}, // 175
    {"Download", Theme("folder-download-symbolic")}, // 176
    {"Bramlow\\Item178", Program("MAINICON")}, // 177
    {"LevelOfDetail", Theme("view-list-bullet-symbolic")}, // 178
    {"SearchRecentlyCreated", Glyph("clock")}, // 179
    {"BarChartVertical", Own("bar-chart")}, // 180
    {"Deduplicate", Glyph("files")}, // 181
    {"SearchDuplicates", Glyph("files")}, // 182
    {"ChartElements", Own("pie-chart")}, // 183
    {"ManageTemplates", Theme("folder-templates")}, // 184
    {"Item186", Unnamed()}, // 185
    {"Item187", Unnamed()}, // 186
    {"NewTemplate", Theme("document-new-symbolic")}, // 187
    {"Select", Theme("edit-select-symbolic")}, // 188
    {"Check", Theme("object-select-symbolic")}, // 189
    {"Uncheck", Theme("checkbox-symbolic")}, // 190
    {"Check old", Theme("object-select-symbolic")}, // 191
    {"Size_Changes", Own("line-chart")}, // 192
    {"Folder\\Collapse", Theme("pan-up-symbolic")}, // 193
    {"Folder\\Expand", Glyph("subfolders")}, // 194
    {"Compare byte by byte", Own("compare")}, // 195
    {"Right_Panel", Glyph("preview")}, // 196
    {"LoadForEachDirectory", Theme("folder-saved-search")}, // 197
    {"Plus_green", Drawn("plus-green")}, // 198
    {"Item200", Unnamed()}, // 199
    {"Pause", Theme("media-playback-pause-symbolic")}, // 200
    {"Item202", Unnamed()}, // 201
    {"Item203", Unnamed()}, // 202
    {"Mail(Duplicate)", Theme("mail-send-symbolic")}, // 203
    {"Item205", Unnamed()}, // 204
    {"Resume", Theme("media-playback-start-symbolic")}, // 205
    {"Item207", Unnamed()}, // 206
    {"Item208", Unnamed()}, // 207
    {"Item209", Unnamed()}, // 208
    {"Item210", Unnamed()}, // 209
    {"Item211", Unnamed()}, // 210
    {"Item212", Unnamed()}, // 211
    {"Item213", Unnamed()}, // 212
    {"Remove date", Theme("edit-clear-symbolic")}, // 213
    {"Item215", Unnamed()}, // 214
    {"Item216", Unnamed()}, // 215
    {"Item217", Theme("drive-multidisk-symbolic")}, // 216
    {"FilesOfExtension", Theme("text-x-generic-symbolic")}, // 217
    {"checkbox_check", Glyph("checkboxes")}, // 218
    {"checkbox_uncheck", Theme("checkbox-symbolic")}, // 219
    {"FilesOfUser", Theme("avatar-default-symbolic")}, // 220
    {"Item222", Unnamed()}, // 221
    {"Application", Glyph("window-new")}, // 222
    {"Item224", Unnamed()}, // 223
    {"Item225", Unnamed()}, // 224
    {"Bramlow\\Item226", Program("MAINICON")}, // 225
    {"SelectAll", Glyph("select-all")}, // 226
    {"InvertSelection", Glyph("select-invert")}, // 227
    {"Rename", Glyph("rename")}, // 228
    {"run", Glyph("open")}, // 229
    {"Hotkey", Glyph("keyboard")}, // 230
    {"MenuDots", Drawn("menu-dots")}, // 231
    {"Item233", Unnamed()}, // 232
    {"Folder\\Item234", Glyph("folder")}, // 233
    {"Item235", Unnamed()}, // 234
    {"SortByNameRev", Glyph("sort-desc")}, // 235
    {"SortOption", Glyph("sort-asc")}, // 236
    {"search_files", Glyph("file")}, // 237
    {"Folder\\search_folders", Glyph("folder")}, // 238
    {"Norvane\\TaskIcon", Glyph("tray")}, // 239
    {"Item241", Unnamed()}, // 240
    {"Large Icons", Theme("view-grid-symbolic")}, // 241
    {"Arrow_left", Glyph("minimize")}, // 242
    {"Item244", Unnamed()}, // 243
    {"Service\\Start", Glyph("start")}, // 244
    {"Service\\Pause", Theme("media-playback-pause-symbolic")}, // 245
    {"Service\\Stop", Glyph("stop")}, // 246
    {"Service\\Neutral", Theme("network-server")}, // 247
    {"AddBlue", Drawn("plus-blue")}, // 248
    {"Item250", Theme("window-close-symbolic")}, // 249
    {"Font", Glyph("font")}, // 250
    {"Item252", Unnamed()}, // 251
    {"Folder\\FolderRemove", Theme("user-trash-symbolic")}, // 252
    {"Tooltips", Theme("dialog-information-symbolic")}, // 253
    {"Block", Glyph("exclude")}, // 254
    {"Item256", Unnamed()}, // 255
    {"Clock", Glyph("clock")}, // 256
    {"Item258", Unnamed()}, // 257
    {"DetailsAdd", Theme("list-add-symbolic")}, // 258
    {"Localization", Glyph("language")}, // 259
    {"Check(Duplicate)", Theme("object-select-symbolic")}, // 260
    {"Warning", Drawn("warning")}, // 261
    {"Item263", Theme("view-pin-symbolic")}, // 262
    {"Item264", Faded("view-pin-symbolic")}, // 263
    {"Item265", Unnamed()}, // 264
    {"Item266", Unnamed()}, // 265
    {"Item267", Unnamed()}, // 266
    {"Item268", Theme("document-edit-symbolic")}, // 267
    {"", Spare()}, // 268
    {"uimode_classic", Theme("view-paged-symbolic")}, // 269
    {"DatabaseRefresh", Glyph("rescan")}, // 270
    {"ConfigureColumn", Glyph("columns")}, // 271
    {"Reset", Glyph("clear")}, // 272
    {"FilterEdit", Glyph("filter-off")}, // 273
    {"Search_Content", Glyph("content")}, // 274
    {"Plus_Simple", Drawn("plus")}, // 275
    {"Minus_Simple", Drawn("minus")}, // 276
    {"ArrowDownSimple", Drawn("arrow-down")}, // 277
    {"ArrowUpSimple", Drawn("arrow-up")}, // 278
    {"recent_searches", Glyph("history")}, // 279
    {"recent_searches_del", Theme("edit-clear-all-symbolic")}, // 280
    {"Pathlist", Theme("view-list-symbolic")}, // 281
    {"ImportPathlist", Theme("document-open-symbolic")}, // 282
    {"ExportPathlist", Glyph("export")}, // 283
    {"Progress\\0", Drawn("progress:0")}, // 284
    {"Progress\\1", Drawn("progress:1")}, // 285
    {"Progress\\2", Drawn("progress:2")}, // 286
    {"Progress\\3", Drawn("progress:3")}, // 287
    {"Progress\\4", Drawn("progress:4")}, // 288
    {"Progress\\5", Drawn("progress:5")}, // 289
    {"Progress\\6", Drawn("progress:6")}, // 290
    {"Progress\\7", Drawn("progress:7")}, // 291
    {"Progress\\8", Drawn("progress:8")}, // 292
    {"Progress\\9", Drawn("progress:9")}, // 293
    {"Progress\\10", Drawn("progress:10")}, // 294
    {"Progress\\11", Drawn("progress:11")}, // 295
    {"Progress\\12", Drawn("progress:12")}, // 296
    {"Progress\\13", Drawn("progress:13")}, // 297
    {"Progress\\14", Drawn("progress:14")}, // 298
    {"Progress\\15", Drawn("progress:15")}, // 299
    {"Progress\\16", Drawn("progress:16")}, // 300
    {"user", Theme("avatar-default-symbolic")}, // 301
    {"printer", Theme("printer")}, // 302
    {"print_layout", Theme("document-page-setup-symbolic")}, // 303
    {"gearwheel", Glyph("gear")}, // 304
    {"save", Glyph("export")}, // 305
    {"sign", Theme("document-edit-symbolic")}, // 306
    {"", Spare()}, // 307
    {"window_gear", Glyph("splash")}, // 308
    {"Certificate", Glyph("admin")}, // 309
    {"calculator", Own("calculator")}, // 310
    {"", Spare()}, // 311
    {"Payroll", Theme("x-office-spreadsheet-symbolic")}, // 312
    {"", Spare()}, // 313
    {"Checks", Theme("emblem-ok-symbolic")}, // 314
    {"Send", Theme("send-to-symbolic")}, // 315
    {"Previous versions", Theme("document-open-recent-symbolic")}, // 316
    {"History", Glyph("history")}, // 317
    {"Discount", Drawn("percent")}, // 318
    {"", Spare()}, // 319
    {"Import", Theme("document-open-symbolic")}, // 320
    {"Wizard", Drawn("wizard")}, // 321
    {"List", Theme("view-list-symbolic")}, // 322
    {"Replace", Glyph("files")}, // 323
    {"Search", Glyph("search")}, // 324
    {"Recycle Bin", Theme("user-trash")}, // 325
    {"Calendar Clock", Glyph("clock")}, // 326
    {"Calender", Glyph("calendar")}, // 327
    {"", Spare()}, // 328
    {"Change", Theme("document-edit-symbolic")}, // 329
    {"Restore", Theme("document-revert-symbolic")}, // 330
    {"Backup", Theme("document-save-as-symbolic")}, // 331
    {"Import database", Theme("document-open-symbolic")}, // 332
    {"Address", Theme("x-office-address-book")}, // 333
    {"NewNoteWhite_32x32", Theme("document-new-symbolic")}, // 334
    {"Puzzle", Theme("application-x-addon-symbolic")}, // 335
    {"", Spare()}, // 336
    {"", Spare()}, // 337
    {"", Spare()}, // 338
    {"", Spare()}, // 339
    {"", Spare()}, // 340
    {"", Spare()}, // 341
    {"", Spare()}, // 342
    {"", Spare()}, // 343
    {"", Spare()}, // 344
    {"", Spare()}, // 345
    {"", Spare()}, // 346
    {"", Spare()}, // 347
    {"", Spare()}, // 348
    {"recyclebin_simple", Drawn("bin")}, // 349
    {"Favorites_grey", Drawn("star:grey")}, // 350
    {"Favorites_black", Drawn("star:black")}, // 351
    {"Favorites_black_full", Drawn("star:black-full")}, // 352
    {"Favorites_white", Drawn("star:white")}, // 353
    {"Favorites_white_full", Drawn("star:white-full")}, // 354
    {"", Spare()}, // 355
    {"SharePoint_256px", Glyph("cloud")}, // 356
}};

// The one instance, set at the end of the constructor and cleared by the destructor. There is no
// lock around it, so Instance() and Release() have to be called from the same thread.
TVellResources* gResources = nullptr;

// --- Drawing --------------------------------------------------------------------

/// The colour of a one-colour picture's lines for a palette and a mode.
QColor InkOf(const QPalette& pPalette, QIcon::Mode pMode) {
  // Normal and Active share the default branch. Selected takes the highlighted text colour because
  // the picture then lies on the highlight, where the window's text colour may not stand out.
  switch (pMode) {
  case QIcon::Disabled:
    return pPalette.color(QPalette::Disabled, QPalette::WindowText);
  case QIcon::Selected:
    return pPalette.color(QPalette::HighlightedText);
  default:
    return pPalette.color(QPalette::WindowText);
  }
}

QImage EmptyImage(int pSize) {
  // A new QImage has undefined pixels, so the fill is needed before anything is painted with
  // blending. IconImage also relies on it: what the icon leaves uncovered must have alpha 0 to
  // stay uncoloured.
  QImage image(pSize, pSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

/// An icon at pSize; with pInk every pixel it covers takes that colour (its
/// coverage kept), so that a one-colour picture reads on either style.
QImage IconImage(const QIcon& pIcon, int pSize, QIcon::Mode pMode, const QColor& pInk,
                 qreal pOpacity = 1.0) {
  QImage image = EmptyImage(pSize);
  QPainter painter(&image);
  painter.setOpacity(pOpacity);
  // With an ink the icon is painted in Normal mode, because the caller has already chosen the ink
  // for the mode. Passing Disabled here as well would let the icon engine change the coverage a
  // second time.
  pIcon.paint(&painter, image.rect(), Qt::AlignCenter, pInk.isValid() ? QIcon::Normal : pMode);
  if (pInk.isValid()) {
    // The opacity is already part of the coverage painted above. Were it left below 1, the fill
    // would be blended with the icon's old colours instead of replacing them.
    painter.setOpacity(1.0);
    // SourceIn keeps the alpha that is already in the image and takes the colour from the fill. A
    // pixel covered at 45 % becomes ink at 45 %, and an empty pixel stays empty.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), pInk);
  }
  return image;
}

/// The theme's icon of pName, its full-colour form when the theme has no
/// one-colour form, and null when the theme has neither.
QIcon ThemeIcon(std::string_view pName) {
  // A string_view need not end with a zero, so the length is passed along.
  const QString name = QString::fromLatin1(pName.data(), static_cast<qsizetype>(pName.size()));
  QIcon icon = QIcon::fromTheme(name);
  // The nine characters cut off are "-symbolic": "document-edit-symbolic" is tried again as
  // "document-edit". RendererOf decides on recolouring by the name in the table, so an icon found
  // by this second try is filled with the ink too.
  if (icon.isNull() && name.endsWith(QLatin1String("-symbolic")))
    icon = QIcon::fromTheme(name.chopped(9));
  return icon;
}

// Looks at the name in the table, not at the icon that was found, so the answer can be worked out
// once when the renderer is made.
bool IsSymbolic(std::string_view pName) {
  return pName.ends_with("-symbolic");
}

/// The ink and the background a drawing is made for.
struct TDrawingColours {
  // Comes from InkOf, so it already reflects the icon mode; a drawing needs no mode of its own.
  QColor Ink;
  /// A dark background: the drawings in their own colours take lighter
  /// shades, as the ribbon's do.
  bool Dark = false;
};

/// A painter of a drawn picture on a 32 × 32 grid.
using TDrawing = std::function<void(QPainter& pPainter, const TDrawingColours& pColours)>;

// The round cap is more than a matter of looks: drawPoint() with such a pen gives a round dot as
// wide as the pen, which is how the exclamation marks of "error" and "warning" get their dots.
QPen Pen(const QColor& pColour, qreal pWidth) {
  return QPen(pColour, pWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

/// A short text in a rounded frame (size units, "123", "%").
TDrawing Badge(QString pText, bool pFramed = true) {
  // The text is moved into the lambda because the drawing is kept and called long after Badge()
  // has returned.
  return [text = std::move(pText), pFramed](QPainter& p, const TDrawingColours& pColours) {
    if (pFramed) {
      p.setPen(Pen(pColours.Ink, 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(2, 6, 28, 20), 4, 4);
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // Longer texts get smaller letters so that they fit the frame, which is 28 units wide: "B" is
    // set at 18, "KB" at 14 and "123" at 11. These are pixel sizes, which here means grid units,
    // so the text scales with the rest of the drawing and does not depend on the screen's DPI.
    font.setPixelSize(text.size() <= 1 ? 18 : text.size() == 2 ? 14 : 11);
    p.setFont(font);
    p.setPen(pColours.Ink);
    // The text box and the frame share the centre (16, 16): the box runs from y 5 to 27, the frame
    // from 6 to 26.
    p.drawText(QRectF(0, 5, 32, 22), Qt::AlignCenter, text);
  };
}

// Builds a five-pointed star from ten corners, outer and inner in turn, 36 degrees apart and
// starting at the top. With radii 14 and 6 the first corner is (16, 3) and the second about (19.5,
// 12.1). The lowest tips reach only about y 28.3, which is why the centre lies at y 17 and not 16:
// the star then sits about midway in the grid.
QPolygonF Star(qreal pOuter, qreal pInner) {
  QPolygonF star;
  for (int i = 0; i < 10; ++i) {
    const qreal radius = i % 2 == 0 ? pOuter : pInner;
    const qreal angle = M_PI / 5 * i - M_PI / 2;
    star << QPointF(16 + radius * std::cos(angle), 17 + radius * std::sin(angle));
  }
  return star;
}

/// The drawn pictures by name; an empty function for an unknown name.
TDrawing Drawing(std::string_view pName) {
  // Names with a prefix carry a parameter after the colon and are tested first; the names further
  // down are compared as a whole. "unit:KB" loses its five-character prefix and becomes a badge
  // that reads "KB".
  if (pName.starts_with("unit:"))
    return Badge(QString::fromLatin1(pName.substr(5).data(),
                                     static_cast<qsizetype>(pName.size() - 5)));
  if (pName.starts_with("progress:")) {
    // Stays 0 if no number follows the prefix, since from_chars leaves its target alone on
    // failure; the picture is then the empty ring.
    int step = 0;
    std::from_chars(pName.data() + 9, pName.data() + pName.size(), step);
    // A ring that fills clockwise in sixteen steps.
    return [step](QPainter& p, const TDrawingColours& pColours) {
      // The whole ring is drawn first at a quarter of the ink's strength, so that the part still
      // to be filled remains visible.
      QColor faint = pColours.Ink;
      faint.setAlphaF(0.25);
      p.setPen(Pen(faint, 5));
      p.setBrush(Qt::NoBrush);
      const QRectF ring(5, 5, 22, 22);
      p.drawEllipse(ring);
      if (step > 0) {
        p.setPen(Pen(pColours.Ink, 5));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // start of 90 * 16 is therefore twelve o'clock, and the minus sign makes the arc run
        // clockwise. Step 4 gives -1440, that is 90 degrees or a quarter of the ring; step 16
        // gives -5760, the full circle. Multiplying before dividing keeps the integer result
        // exact.
        p.drawArc(ring, 90 * 16, -step * 360 * 16 / 16);
      }
    };
  }
  if (pName.starts_with("star:")) {
    // The rest is a colour with an optional "-full": "white-full" is a filled white star, "grey"
    // an outlined grey one. A colour other than grey or white comes out black.
    const std::string_view kind = pName.substr(5);
    // These carry their colour in their name: the favourite marks the
    // caller picks for a light or a dark background.
    const QColor colour = kind.starts_with("grey")    ? QColor(0x80, 0x80, 0x80)
                          : kind.starts_with("white") ? QColor(Qt::white)
                                                      : QColor(Qt::black);
    const bool full = kind.ends_with("-full");
    return [colour, full](QPainter& p, const TDrawingColours&) {
      p.setPen(Pen(colour, 2));
      // The outline is drawn in both cases, so the full and the empty star have the same size and
      // can replace each other without a jump.
      p.setBrush(full ? QBrush(colour) : QBrush(Qt::NoBrush));
      p.drawPolygon(Star(14, 6));
    };
  }
  if (pName == "percent")
    return Badge(QStringLiteral("%"), false);
  if (pName == "digits")
    return Badge(QStringLiteral("123"));
  if (pName == "pdf")
    return [](QPainter& p, const TDrawingColours& pColours) {
      p.setPen(Pen(pColours.Ink, 1.6));
      p.setBrush(Qt::NoBrush);
      // The page's outline with its top right corner cut off. The red label comes after it because
      // it has to cover the left edge of the page, from which it sticks out by 4 units.
      p.drawPolygon(QPolygonF({QPointF(7, 3), QPointF(20, 3), QPointF(26, 9), QPointF(26, 29),
                               QPointF(7, 29)}));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xD3, 0x2F, 0x2F));
      p.drawRoundedRect(QRectF(3, 14, 22, 11), 2, 2);
      QFont font(QStringLiteral("DejaVu Sans"));
      font.setBold(true);
      font.setPixelSize(9);
      p.setFont(font);
      p.setPen(Qt::white);
      p.drawText(QRectF(3, 14, 22, 11), Qt::AlignCenter, QStringLiteral("PDF"));
    };
  if (pName == "plus-green" || pName == "plus-blue") {
    const bool green = pName == "plus-green";
    return [green](QPainter& p, const TDrawingColours& pColours) {
      // These take their colour from the background and not from the ink, so selection does not
      // change them. The disabled look is added later, in RendererOf.
      const QColor colour = green ? (pColours.Dark ? QColor(0x5C, 0xC0, 0x6A) : QColor(0x2E, 0x9A, 0x44))
                                  : (pColours.Dark ? QColor(0x5A, 0xA0, 0xF0) : QColor(0x21, 0x6F, 0xCE));
      p.setPen(Pen(colour, 5));
      p.drawLine(QPointF(16, 5), QPointF(16, 27));
      p.drawLine(QPointF(5, 16), QPointF(27, 16));
    };
  }
  if (pName == "error") // a red disc with an exclamation mark, readable on both styles
    return [](QPainter& p, const TDrawingColours&) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xD3, 0x2F, 0x2F));
      p.drawEllipse(QPointF(16, 16), 14, 14);
      p.setPen(Pen(Qt::white, 4));
      p.drawLine(QPointF(16, 8.5), QPointF(16, 18));
      // The dot of the exclamation mark; it gets its size from the pen's width of 4.
      p.drawPoint(QPointF(16, 23.5));
    };
  if (pName == "warning") // an amber triangle with an exclamation mark
    return [](QPainter& p, const TDrawingColours&) {
      p.setPen(Pen(QColor(0xB0, 0x7A, 0x00), 1.5));
      p.setBrush(QColor(0xF0, 0xB4, 0x2A));
      p.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(30, 28), QPointF(2, 28)}));
      // A dark mark, unlike the white one of "error", because the amber behind it is light on
      // either style.
      p.setPen(Pen(QColor(0x30, 0x30, 0x30), 3.5));
      p.drawLine(QPointF(16, 11), QPointF(16, 19));
      p.drawPoint(QPointF(16, 24));
    };
  if (pName == "plus")
    return [](QPainter& p, const TDrawingColours& pColours) {
      p.setPen(Pen(pColours.Ink, 4));
      p.drawLine(QPointF(16, 6.4), QPointF(16, 25.6));
      p.drawLine(QPointF(6.4, 16), QPointF(25.6, 16));
    };
  if (pName == "minus")
    return [](QPainter& p, const TDrawingColours& pColours) {
      p.setPen(Pen(pColours.Ink, 4));
      p.drawLine(QPointF(6.4, 16), QPointF(25.6, 16));
    };
  if (pName == "arrow-down" || pName == "arrow-up") {
    const bool down = pName == "arrow-down";
    return [down](QPainter& p, const TDrawingColours& pColours) {
      p.setPen(Pen(pColours.Ink, 4));
      // Grid y grows downwards, so the arrow that points down has its tip at the larger value.
      // Both values lie 4.8 from the middle, which makes the two arrows exact mirror images.
      const qreal tip = down ? 20.8 : 11.2;
      const qreal base = down ? 11.2 : 20.8;
      p.drawPolyline(QPolygonF({QPointF(6.4, base), QPointF(16, tip), QPointF(25.6, base)}));
    };
  }
  if (pName == "menu-dots")
    return [](QPainter& p, const TDrawingColours& pColours) {
      p.setPen(Qt::NoPen);
      p.setBrush(pColours.Ink);
      for (qreal x : {6.4, 16.0, 25.6})
        p.drawEllipse(QPointF(x, 16), 2.6, 2.6);
    };
  if (pName == "bin")
    return [](QPainter& p, const TDrawingColours& pColours) {
      p.setPen(Pen(pColours.Ink, 3));
      p.setBrush(Qt::NoBrush);
      p.drawLine(QPointF(6.4, 8), QPointF(25.6, 8));
      p.drawLine(QPointF(12.8, 4.8), QPointF(19.2, 4.8));
      // An open line, not a polygon: the top of the body stays free because the lid above is a
      // separate stroke.
      p.drawPolyline(QPolygonF({QPointF(9, 9.6), QPointF(10.6, 27.2), QPointF(21.4, 27.2),
                                QPointF(23, 9.6)}));
    };
  if (pName == "wizard")
    return [](QPainter& p, const TDrawingColours& pColours) {
      p.setPen(Pen(pColours.Ink, 3));
      p.drawLine(QPointF(6.4, 25.6), QPointF(19.2, 12.8));
      for (int i = 0; i < 4; ++i) {
        // Four short rays around the wand's tip at (23, 9), each turned by a further 90 degrees.
        // Saving and restoring brings back the grid's own transformation, including the scale set
        // by DrawnImage; without it the shifts and turns would add up from ray to ray.
        p.save();
        p.translate(23, 9);
        p.rotate(i * 90.0);
        p.drawLine(QPointF(0, 2), QPointF(0, 5.8));
        p.restore();
      }
    };
  // An empty function tells RendererOf that the name is unknown.
  return {};
}

/// Draws pDrawing at pSize × pSize.
QImage DrawnImage(const TDrawing& pDrawing, int pSize, const TDrawingColours& pColours) {
  QImage image = EmptyImage(pSize);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.scale(pSize / 32.0, pSize / 32.0);
  pDrawing(painter, pColours);
  return image;
}

/// What an image is drawn with at any size; empty for a spare entry.
TImageRenderer RendererOf(const TPicture& pPicture) {
  // A copy that the lambdas below capture by value, since they are called after this function has
  // returned.
  const std::string name = pPicture.Name;
  switch (pPicture.Kind) {
  case TPictureKind::pkSpare:
    // The constructor tests for this empty renderer and adds the entry without a picture.
    return {};
  case TPictureKind::pkTransparent:
    return [](int pSize, const QPalette&, QIcon::Mode) { return EmptyImage(pSize); };
  case TPictureKind::pkGlyph:
    return [name](int pSize, const QPalette& pPalette, QIcon::Mode pMode) {
      QImage image = EmptyImage(pSize);
      QPainter painter(&image);
      PaintRibbonGlyph(painter, image.rect(), name, pPalette, pMode);
      return image;
    };
  case TPictureKind::pkTheme:
  case TPictureKind::pkFaded: {
    const bool symbolic = IsSymbolic(name);
    const qreal opacity = pPicture.Kind == TPictureKind::pkFaded ? 0.45 : 1.0;
    return [name, symbolic, opacity](int pSize, const QPalette& pPalette, QIcon::Mode pMode) {
      // The theme is asked when the image is drawn, not when the renderer is made, so a later
      // drawing can pick up a changed icon theme.
      const QIcon icon = ThemeIcon(name);
      // A theme without the name (another desktop's) still shows a page.
      if (icon.isNull()) {
        QImage image = EmptyImage(pSize);
        QPainter painter(&image);
        PaintRibbonGlyph(painter, image.rect(), "file", pPalette, pMode);
        return image;
      }
      // An invalid colour means "do not recolour": the icon then keeps its colours and receives
      // the mode itself.
      return IconImage(icon, pSize, pMode, symbolic ? InkOf(pPalette, pMode) : QColor(), opacity);
    };
  }
  case TPictureKind::pkOwn:
    return [name](int pSize, const QPalette& pPalette, QIcon::Mode pMode) {
      // The ink is passed for every picture of this kind, so just the shape of the resource
      // matters, not its colours.
      return IconImage(ProgramResourceIcon("images/" + name), pSize, pMode,
                       InkOf(pPalette, pMode));
    };
  case TPictureKind::pkProgram:
    return [name](int pSize, const QPalette&, QIcon::Mode pMode) {
      return IconImage(ProgramResourceIcon(name), pSize, pMode, QColor());
    };
  case TPictureKind::pkDrawn: {
    TDrawing drawing = Drawing(name);
    // Checked while the renderer is made, so that the drawing can be called later without another
    // test.
    if (!drawing)
      throw EInvalidOperation("TVellResources: no drawing named " + name);
    return [drawing = std::move(drawing)](int pSize, const QPalette& pPalette, QIcon::Mode pMode) {
      // Whether the style counts as dark is read from the window colour's lightness, which runs
      // from 0 to 255; 128 and above counts as light.
      const TDrawingColours colours{InkOf(pPalette, pMode),
                                    pPalette.color(QPalette::Window).lightness() < 128};
      QImage image = DrawnImage(drawing, pSize, colours);
      if (pMode == QIcon::Disabled) {
        // The drawings in their own colours grey out like the theme's.
        QImage grey = image.convertToFormat(QImage::Format_ARGB32);
        // Needs the ARGB32 copy made above, with colours not multiplied by alpha: halving the
        // alpha alone would leave a premultiplied pixel invalid. For example, the opaque red (211,
        // 47, 47) of "error" becomes grey 103 with alpha 127.
        for (int y = 0; y < grey.height(); ++y) {
          auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
          for (int x = 0; x < grey.width(); ++x) {
            const int g = qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]) / 2);
          }
        }
        return grey;
      }
      return image;
    };
  }
  }
  // Each kind above returns or raises, so this is reached only with a value outside the
  // enumeration.
  return {};
}

/// The standard images whose dark variants are made together.
constexpr std::array<int, 7> kStandardDarkImages{275, 276, 349, 278, 277, 231, 321};

} // namespace

// Finds an image by its name and returns a null icon if there is none, so a caller can test the
// result with isNull(). The first call may build the whole resources object through Instance().
QIcon ProgramImage(std::string_view pName) {
  const TVellImageCollection& images = TVellResources::Instance().ImageCollection();
  const int index = images.IndexOf(pName);
  return index < 0 ? QIcon() : images.Icon(index);
}

std::string TVellResources::ThemeIconName(int pIndex) {
  // The limit is the size of the table, not the number of images in the collection, so an index
  // beyond the table gives an empty name. Just the constant table is read; no instance is needed.
  if (pIndex < 0 || pIndex >= kImageCount)
    return {};
  const TPicture& picture = kImages[static_cast<size_t>(pIndex)].Picture;
  return picture.Kind == TPictureKind::pkTheme || picture.Kind == TPictureKind::pkFaded
             ? picture.Name
             : std::string();
}

// An index outside the table is not spare, so false does not prove that the index is valid.
bool TVellResources::IsSpare(int pIndex) {
  return pIndex >= 0 && pIndex < kImageCount &&
         kImages[static_cast<size_t>(pIndex)].Picture.Kind == TPictureKind::pkSpare;
}

// ---------------------------------------------------------------------------
// TVirtualImageList

TVirtualImageList::TVirtualImageList(const TVellImageCollection& pCollection, int pSize,
                                     QObject* pOwner)
    : QObject(pOwner), fCollection(pCollection), fSize(pSize) {}

// Asks the collection on each call instead of keeping a number, so images added to it later are
// counted as well.
int TVirtualImageList::Count() const {
  return fCollection.Count();
}

// Returns the image at this list's size. An index out of range gives a null image here and is not
// passed on to the collection.
QImage TVirtualImageList::GetImage(int pIndex) const {
  if (pIndex < 0 || pIndex >= fCollection.Count())
    return {};
  return fCollection.GetImage(pIndex, fSize);
}

// ---------------------------------------------------------------------------
// TVellResources

TVellResources& TVellResources::Instance() {
  // The result of new is not stored here because the constructor sets gResources as its last step.
  // If the constructor raises, the pointer stays null and the next call tries again.
  if (!gResources)
    new TVellResources(); // registers itself
  return *gResources;
}

// The destructor resets gResources, so a second call deletes null, which does nothing, and a later
// Instance() builds a new object. Lists obtained from GetImageListForSize() are deleted along with
// it.
void TVellResources::Release() {
  delete gResources;
}

// Fills the collection with one entry per table row, in table order. A second object is refused
// while one is registered, since Instance() can refer to just one.
TVellResources::TVellResources() : fImageCollection(std::make_unique<TVellImageCollection>()) {
  if (gResources)
    throw EInvalidOperation(
        "Invalid usage of singleton. Make sure not to manually create another instance of "
        "TVellResources. Please use the automatically instanciated var \"VellResources\" "
        "instead.");
  // Nothing is drawn here: each picture is drawn when it is first shown.
  fImageCollection->BeginUpdate();
  for (const TImageEntry& entry : kImages) {
    // Both branches add exactly one entry. Skipping the spare rows would move the images after
    // them to lower indexes than the ones the program uses.
    if (TImageRenderer renderer = RendererOf(entry.Picture))
      fImageCollection->AddRendered(entry.Name, std::move(renderer));
    else
      fImageCollection->Add(entry.Name, {});
  }
  fImageCollection->EndUpdate();
  // Comes last so that an object whose construction failed is never registered.
  gResources = this;
}

TVellResources::~TVellResources() {
  // Without this, Instance() would go on returning the deleted object.
  if (gResources == this)
    gResources = nullptr;
}

// Finds or makes the image list for the window that pOwner belongs to. A TVELLForm keeps one list
// per name, shared by the controls inside it; any other owner gets a new list on each call. The
// new list is a child of the window, or of pOwner if that is no widget, and Qt deletes it together
// with its parent. With a null pOwner it has no parent, and the caller must delete it.
TVirtualImageList* TVellResources::FormList(QObject* pOwner, int pSize, const char* pName) {
  TVellImageCollection& collection = Instance().ImageCollection();
  QObject* form = pOwner;
  if (auto* widget = qobject_cast<QWidget*>(pOwner))
    form = widget->window();
  auto* widget = qobject_cast<QWidget*>(form);
  // The size is scaled for the window's screen if there is a window; an owner that is no widget
  // gets pSize unchanged.
  const int size = widget ? ScaleToControlDpi(widget, pSize) : pSize;
  if (auto* vellForm = qobject_cast<TVELLForm*>(form)) {
    // Looks among the form's direct children by object name and returns the first match. A list
    // found this way keeps the size it was made with; the size worked out above is used for new
    // lists only.
    for (auto* list : vellForm->findChildren<TVirtualImageList*>(QString::fromLatin1(pName),
                                                                 Qt::FindDirectChildrenOnly))
      return list;
    auto* list = new TVirtualImageList(collection, size, vellForm);
    // The next call finds the list by this name; without it each call would add another list to
    // the form.
    list->setObjectName(QString::fromLatin1(pName));
    return list;
  }
  return new TVirtualImageList(collection, size, form);
}

TVirtualImageList* TVellResources::GetVirtualImageList(QObject* pOwner) {
  // The name has to differ from the one for the large images, because FormList tells a form's
  // lists apart by name and not by size. The 16 in it is the size before scaling.
  return FormList(pOwner, 16, "VellResourcesImages16");
}

TVirtualImageList* TVellResources::GetVirtualImageListLarge(QObject* pOwner) {
  return FormList(pOwner, 32, "VellResourcesImages32");
}

// Rounds the size up to 16, 24, 32 or 48, so at most four lists are ever cached: 17 gives the list
// for 24, and 33 as well as 100 give the one for 48. The size is not scaled for a screen.
TVirtualImageList* TVellResources::GetImageListForSize(int pSize) {
  const int size = pSize <= 16 ? 16 : pSize <= 24 ? 24 : pSize <= 32 ? 32 : 48;
  std::unique_ptr<TVirtualImageList>& list = fSizedImageListCache[size];
  // The list is made without a QObject parent because the cache owns it; a parent would delete it
  // a second time. Callers must not delete it.
  if (!list)
    list = std::make_unique<TVirtualImageList>(*fImageCollection, size, nullptr);
  return list.get();
}

// Asks the collection for a dark variant and records which index to use from now on. If the
// collection answers with a negative number, the image is mapped to itself, so callers still get a
// usable index and the attempt is not repeated.
int TVellResources::MakeDarkVariant(int pIndex) {
  const int variant = fImageCollection->AddDarkModeIcon(pIndex, 0.5);
  const int mapped = variant < 0 ? pIndex : variant;
  fDarkModeIndexMapper[pIndex] = mapped;
  return mapped;
}

int TVellResources::GetDarkModeIndex(int pIndex) {
  // Indexes that have been asked for before end here, without touching the collection.
  if (auto found = fDarkModeIndexMapper.find(pIndex); found != fDarkModeIndexMapper.end())
    return found->second;
  fImageCollection->Item(pIndex); // an index outside the collection raises before the update
  fImageCollection->BeginUpdate();
  // The first request for an index not yet mapped also makes the variants of the standard images,
  // so that they share one update of the collection. Asking for image 2 first, for instance, adds
  // variants for the seven standard images and then for 2; asking for 275 afterwards is answered
  // from the map.
  for (int standard : kStandardDarkImages)
    if (!fDarkModeIndexMapper.count(standard))
      MakeDarkVariant(standard);
  // Tested again because pIndex may be one of the standard images and have been mapped by the
  // loop; a second variant would otherwise be added for it.
  if (!fDarkModeIndexMapper.count(pIndex))
    MakeDarkVariant(pIndex);
  fImageCollection->EndUpdate();
  return fDarkModeIndexMapper[pIndex];
}

} // namespace norvane
