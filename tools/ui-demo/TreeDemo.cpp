// The result list of norvane-ui-demo: a tree of 1,000,000 found files with
// a name, size, folder and date column, the master check box, file-type
// icons, sorting by a header click, and a drop-down field above it, so that
// people (and tools/screenshot) can scroll, select and sort a list of the
// size the program shows.
#include "ui/ComboBox.h"
#include "ui/Form.h"
#include "ui/Style.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>
#include <charconv>
#include <cstdint>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

namespace norvane::demo {

namespace {

// The window title spells this number out on its own, so change both together.
constexpr uint32_t cRows = 1'000'000;

/// The found files: made from their index, so that a million of them cost
/// no memory beyond the tree's nodes.
struct TFoundFiles {
  static constexpr const char* cWords[] = {"report", "Invoice", "backup",    "photo",  "setup",
                                           "notes",  "index",   "Übersicht", "budget", "meeting",
                                           "draft",  "final",   "holiday",   "Résumé", "project"};
  static constexpr const char* cExtensions[] = {".pdf", ".jpg", ".txt", ".docx", ".png", ".json"};
  static constexpr const char* cFolders[] = {"/home/anna/Documents", "/home/anna/Pictures/2024",
                                             "/mnt/archive/projects", "/home/anna/Downloads",
                                             "/srv/share/accounts"};
  static void Name(uint32_t pItem, std::string& pText) {
    // The unsigned product wraps at 32 bits and scatters neighbouring indexes, and the same index
    // gives the same name each time. Item 1: 2654435761 % 15 is 1 and (2654435761 >> 8) % 6 is 3,
    // so "Invoice 000001.docx".
    const uint32_t mixed = pItem * 2654435761u;
    fmt::format_to(std::back_inserter(pText), "{} {:06}{}", cWords[mixed % std::size(cWords)],
                   pItem, cExtensions[(mixed >> 8) % std::size(cExtensions)]);
  }
  // Must pick with the same factor and shift as Name, or the icon would not fit the extension
  // shown.
  static int Extension(uint32_t pItem) {
    return static_cast<int>(((pItem * 2654435761u) >> 8) % std::size(cExtensions));
  }
  // Stays below 50,000,000 bytes; item 1 gives 46,822,519, shown as "44.7 MB".
  static uint64_t Size(uint32_t pItem) { return (pItem * 2246822519u) % 50'000'000u; }
  static const char* Folder(uint32_t pItem) {
    // The product is formed before the shift; item 1 gives 204155619 % 5 = 4,
    // "/srv/share/accounts".
    return cFolders[(pItem * 3266489917u >> 4) % std::size(cFolders)];
  }
};

/// Sizes as the list shows them.
void FormatSize(uint64_t pBytes, std::string& pText) {
  // Units are powers of 1024 and the text is appended: 1023 gives "1023 bytes", 1024 gives "1.0
  // KB".
  if (pBytes < 1024)
    fmt::format_to(std::back_inserter(pText), "{} bytes", pBytes);
  else if (pBytes < 1024 * 1024)
    fmt::format_to(std::back_inserter(pText), "{:.1f} KB", pBytes / 1024.0);
  else
    fmt::format_to(std::back_inserter(pText), "{:.1f} MB", pBytes / (1024.0 * 1024.0));
}

} // namespace

bool ShowTreeDemo(const std::string& pWhat) {
  if (pWhat != "tree")
    return false;
  auto* form = new TVELLForm(nullptr, "DemoResultsForm");
  form->SetPreserveFormSettings(false);
  // Closing deletes the form, and its destroyed signal, connected below, ends the program.
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->setWindowTitle(QStringLiteral("Norvane - 1,000,000 results"));
  const int margin = ScaleToControlDpi(form, 8);
  auto* root = new QVBoxLayout(form);
  root->setContentsMargins(margin, margin, margin, margin);
  root->setSpacing(margin);

  auto* filters = new QHBoxLayout();
  auto* typesLabel = new QLabel(QStringLiteral("File &types:"), form);
  auto* types = new TCheckListCombobox(form);
  // The entries with "//" count too: index 1 is "PDF" and 5 is "JPEG".
  types->SetItems({"//Documents", "PDF", "Word", "Text", "//Pictures", "JPEG", "PNG"});
  types->SetChecked(1, true);
  types->SetChecked(5, true);
  types->setFixedWidth(ScaleToControlDpi(form, 260));
  types->SetAutoHeight(true);
  typesLabel->setBuddy(types);
  filters->addWidget(typesLabel);
  filters->addWidget(types);
  filters->addStretch(1);
  root->addLayout(filters);

  auto* tree = new TVirtualStringTreeEx(form, "SearchResultList");
  // Room for the one uint32_t that OnInitNode writes and the other handlers read; the size and the
  // type in GetNodeData must agree, and it is set before there are rows.
  tree->SetNodeDataSize(sizeof(uint32_t));
  // Static because the tree is given a pointer to images, which must outlive it. The order follows
  // cExtensions, as Extension is the index: 3 is ".docx" and "x-office-document".
  static std::vector<QIcon> icons;
  for (const char* name : {"application-pdf", "image-jpeg", "text-plain", "x-office-document",
                           "image-png", "text-x-generic"})
    icons.push_back(QIcon::fromTheme(QString::fromLatin1(name),
                                     QIcon::fromTheme(QStringLiteral("text-x-generic"))));
  // 16 pixels at 96 dpi become 24 at 144: multiplied first, divided after, so the fraction is not
  // lost.
  static const TIconTreeImages images(icons, QSize(16, 16) * ScaleToControlDpi(form, 96) / 96);
  tree->SetImages(&images);
  // Keeps the row's index as its item number, so the node still stands for the same file after a
  // sort has moved it.
  tree->OnInitNode = [](TVirtualStringTree& pSender, TVirtualNode*, TVirtualNode* pNode,
                        TVirtualNodeInitStates&) {
    *pSender.GetNodeData<uint32_t>(pNode) = pNode->Index;
    pNode->CheckType = TCheckType::ctCheckBox;
  };
  tree->OnGetText = [](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex pColumn,
                       TVSTTextType, std::string& pText) {
    const uint32_t item = *pSender.GetNodeData<uint32_t>(pNode);
    switch (pColumn) {
    case 0:
      TFoundFiles::Name(item, pText);
      break;
    case 1:
      FormatSize(TFoundFiles::Size(item), pText);
      break;
    case 2:
      pText = TFoundFiles::Folder(item);
      break;
    default:
      // Days stop at 28 so that every month has them; item 35 reads "2024-12-08 11:35".
      fmt::format_to(std::back_inserter(pText), "2024-{:02}-{:02} {:02}:{:02}", 1 + item % 12,
                     1 + item % 28, item % 24, item % 60);
    }
  };
  tree->OnGetImageIndex = [](TVirtualStringTree& pSender, TVirtualNode* pNode, TVTImageKind pKind,
                             TColumnIndex pColumn, bool&, int& pIndex) {
    // Other columns and the state and overlay kinds leave pIndex as it came.
    if (pColumn == 0 && pKind != TVTImageKind::ikState && pKind != TVTImageKind::ikOverlay)
      pIndex = TFoundFiles::Extension(*pSender.GetNodeData<uint32_t>(pNode));
  };
  // Sort keys, one per row and sort: a million rows sort without twenty
  // million comparisons. Numbers as big-endian bytes order as numbers.
  tree->OnGetSortKey = [](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex pColumn,
                          std::string& pKey) {
    const uint32_t item = *pSender.GetNodeData<uint32_t>(pNode);
    // Writes eight bytes, highest first, so keys of equal length compare byte by byte like the
    // numbers: with the lowest first, 256 would come before 1.
    auto number = [&pKey](uint64_t pValue) {
      for (int shift = 56; shift >= 0; shift -= 8)
        pKey.push_back(static_cast<char>((pValue >> shift) & 0xFF));
    };
    switch (pColumn) {
    case 1:
      number(TFoundFiles::Size(item));
      break;
    case 2:
      pKey = TFoundFiles::Folder(item);
      break;
    case 3:
      // Month * 100 + day, 1208 for item 35; a day stays under 100, so the month decides first.
      number((1 + item % 12) * 100 + (1 + item % 28));
      break;
    default:
      TFoundFiles::Name(item, pKey);
    }
  };
  // The options are a copy: changes count after SetOptions. The selection, misc and paint options
  // below work the same way.
  TVTHeaderOptions header = tree->Header().Options();
  header.Include(TVTHeaderOption::hoVisible);
  header.Include(TVTHeaderOption::hoHeaderClickAutoSort);
  tree->Header().SetOptions(header);
  // The order fixes the column numbers that the handlers switch on.
  const std::pair<const char*, int> columns[] = {
      {"Name", 300}, {"Size", 90}, {"Folder", 220}, {"Modified", 130}};
  for (const auto& [caption, width] : columns) {
    TVirtualTreeColumn& column = tree->Header().Columns().Add();
    column.SetText(caption);
    column.SetWidth(ScaleToControlDpi(tree, width));
  }
  tree->Header().Columns()[1].SetAlignment(Qt::AlignRight);
  TVTSelectionOptions selection = tree->SelectionOptions();
  selection.Include(TVTSelectionOption::toMultiSelect);
  selection.Include(TVTSelectionOption::toFullRowSelect);
  tree->SetSelectionOptions(selection);
  TVTMiscOptions misc = tree->MiscOptions();
  misc.Include(TVTMiscOption::toCheckSupport);
  tree->SetMiscOptions(misc);
  TVTPaintOptions paint = tree->PaintOptions();
  paint.Exclude(TVTPaintOption::toShowRoot);
  paint.Exclude(TVTPaintOption::toShowTreeLines);
  tree->SetPaintOptions(paint);
  tree->SetShowMasterCheckbox(true);
  // Comes after the data size, the handlers and the options, so no row is set up without them.
  tree->SetRootNodeCount(cRows);
  root->addWidget(tree, 1);

  auto* status = new QLabel(form);
  auto showCount = [tree, status](TVirtualStringTree&, TVirtualNode*) {
    status->setText(QString::fromStdString(
        fmt::format("{} of {} rows selected", tree->SelectedCount(), tree->VisibleCount())));
  };
  tree->OnChange = showCount;
  // Called once by hand, so the label has a text before the first change.
  showCount(*tree, nullptr);
  root->addWidget(status);

  form->resize(ScaleToControlDpi(form, 820), ScaleToControlDpi(form, 560));
  QObject::connect(form, &QObject::destroyed, qApp, &QApplication::quit);
  form->show();
  tree->setFocus();
  return true;
}

} // namespace norvane::demo
