// The main window's reports of a result list, each reached as a user
// reaches it (the ribbon's application menu) and checked by an independent
// reader: the print preview shows as many pages as pdfinfo counts in the
// PDF export of the same list, and its page set-up (the print page of the
// options) turns the pages of both; the path list holds as many lines as
// the list has rows (wc -l), one path each; the e-mail of the list reaches
// a real SMTP server (aiosmtpd on 127.0.0.1, read back with Python's email
// package), or the desktop's mail program (a stand-in xdg-email that
// records what it was handed, whose attachment still exists afterwards);
// mail settings that cannot send lead to the options' mail page.
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/OptionsDialog.h"
#include "app/StatusbarPresenter.h"
#include "export/print/PageSetup.h"
#include "export/print/PrintPreview.h"
#include "foundation/LocalUNCPaths.h"
#include "searchui/CustomStyleDropdown.h"
#include "services/Localization.h"
#include "settings/Options.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/export/SmtpTestServer.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/StandInProgram.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Ribbon.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTimer>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// Calls pAct with the next shown modal widget of type T, however many
/// others show first (only a hang keeps it from coming).
template <typename T> void WhenModalOfTypeShows(std::function<void(T*)> pAct) {
  test::WhenModalShows([pAct](QWidget* pModal) {
    if (auto* wanted = qobject_cast<T*>(pModal))
      pAct(wanted);
    else
      WhenModalOfTypeShows<T>(pAct);
  });
}

class MainWindowReportsTest : public test::TMainWindowTest {
protected:
  MainWindowReportsTest() : TMainWindowTest("norvane-reports") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    fTree = fRoot + "/tree";
    fs::create_directories(fTree);
    // Enough rows for several pages on either paper.
    for (int i = 0; i < 150; ++i)
      std::ofstream(fmt::format("{}/file-{:03}.txt", fTree, i)) << i;
    fOut = fRoot + "/out";
    fs::create_directories(fOut);
    // No written file is opened with the desktop's program.
    fOptions->SetOpenSavedFiles(false);
  }

  /// The window over the tree with "*", once it lists every file (pFiles).
  void OpenOverTree(const std::function<void(TMainFormServices&)>& pAdjust = {},
                    size_t pFiles = 150) {
    MakeWindow(pAdjust);
    fWindow->SearchComboBox()->SetText("*");
    fWindow->HandleCommandLine("\"" + fTree + "\"");
    QApplication::setActiveWindow(fWindow.get());
    ASSERT_TRUE(DriveUntil([&] {
      return fSearch->GetStartCount() > 0 && fSearch->IsSettled() && ListedPaths().size() == pFiles;
    })) << ListedPaths().size();
  }

  /// The command as the user finds it in the ribbon's application menu:
  /// there, shown and enabled.
  QAction* MenuCommand(const char* pName) {
    fWindow->Actions()->UpdateAll();
    QMenu* menu = fWindow->Ribbon()->ApplicationMenu();
    EXPECT_NE(menu, nullptr);
    QAction* action = menu ? test::FindInMenu(*menu, pName) : nullptr;
    EXPECT_NE(action, nullptr) << pName << " is not in the application menu";
    if (action) {
      EXPECT_TRUE(action->isVisible()) << pName;
      EXPECT_TRUE(action->isEnabled()) << pName;
    }
    return action;
  }

  /// Saves through the program's save dialog as pName, not opened after.
  void AnswerSaveDialog(const std::string& pName, const char* pMask) {
    test::WhenModalShows([pName, pMask](QWidget* pDialog) {
      auto* files = qobject_cast<QFileDialog*>(pDialog);
      ASSERT_NE(files, nullptr);
      if (auto* open = pDialog->findChild<QCheckBox*>("CheckBox0"))
        open->setChecked(false);
      for (const QString& filter : files->nameFilters())
        if (filter.contains(pMask))
          files->selectNameFilter(filter);
      files->selectFile(QString::fromStdString(pName));
      static_cast<QDialog*>(files)->accept();
    });
  }

  /// Waits for the end of the export to pFile, as the status bar tells it;
  /// a dialog that shows meanwhile (an error) is closed and fails the test.
  bool ExportEnded(const std::string& pFile) {
    std::string unexpected;
    // The dialog runs its own loop inside the one that waits: a timer of
    // the event loop sees it there.
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&unexpected] {
      if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
        for (QLabel* label : modal->findChildren<QLabel*>())
          unexpected += label->text().toStdString() + "\n";
        modal->close();
      }
    });
    watch.start();
    const bool ended = DriveUntil([&] {
      return !unexpected.empty() ||
             (fWindow->StatusbarPresenter()->Hint().find("\"" + pFile + "\"") !=
                  std::string::npos &&
              fWindow->StatusbarPresenter()->Hint().find("Finished") != std::string::npos);
    });
    EXPECT_EQ(unexpected, "");
    return ended && unexpected.empty();
  }

  /// The export pAction of the menu to pFile (of the type pMask); whether it ended.
  bool ExportThroughMenu(const std::string& pFile, const char* pMask, const char* pAction) {
    AnswerSaveDialog(pFile, pMask);
    QAction* action = MenuCommand(pAction);
    if (!action)
      return false;
    action->trigger();
    const bool ended = ExportEnded(pFile);
    EXPECT_TRUE(ended) << fWindow->StatusbarPresenter()->Hint();
    return ended;
  }

  int PdfPages(const std::string& pFile) {
    int status = 0;
    const std::string pages = test::CommandOutput(
        "pdfinfo " + test::ShellQuote(pFile) + " | sed -n 's/^Pages: *//p'", status);
    return status == 0 && !pages.empty() ? std::stoi(pages) : -1;
  }

  /// The PDF export of the list through the menu; pdfinfo's page count.
  int ExportPdf(const std::string& pName) {
    const std::string file = fOut + "/" + pName;
    if (!ExportThroughMenu(file, "*.pdf", "ExportAsPdfAction"))
      return -1;
    return PdfPages(file);
  }

  std::string fTree, fOut;
};

TEST_F(MainWindowReportsTest, ThePrintPreviewHasThePdfsPagesAndItsPageSetupTurnsBoth) {
  if (!test::HaveProgram("pdfinfo"))
    GTEST_SKIP() << "pdfinfo is missing (poppler-utils, scripts/install-deps)";
  fOptions->SetOrientationLandscape(false);
  OpenOverTree();
  const int portraitPdf = ExportPdf("portrait.pdf");
  ASSERT_GT(portraitPdf, 1) << "the fixture's rows fill more than a page";

  int portrait = -1;
  int landscape = -1;
  bool setupOnThePrintPage = false;
  bool landscapeShownAgain = false;
  WhenModalOfTypeShows<TVELLPrintPreview>([&](TVELLPrintPreview* pPreview) {
    portrait = pPreview->Presenter().PageCount();
    EXPECT_EQ(pPreview->TotalPagesLabel->text().toStdString(), fmt::format("/ {}", portrait));
    // The preview's page set-up is the print page of the options.
    WhenModalOfTypeShows<TOptionsForm>([&](TOptionsForm* pOptions) {
      setupOnThePrintPage = pOptions->CurrentPage() == TOptionsPage::opPrint;
      pOptions->PageSetup()->OrientationLandscapeCheckbox->click();
      pOptions->OKButton()->click();
    });
    ASSERT_TRUE(pPreview->PageSetupAction->isEnabled());
    pPreview->PageSetupAction->trigger();
    landscape = pPreview->Presenter().PageCount();
    // Opened again, the print page shows the orientation chosen there.
    WhenModalOfTypeShows<TOptionsForm>([&](TOptionsForm* pOptions) {
      landscapeShownAgain =
          pOptions->PageSetup()->Orientation() == TPrinterOrientation::poLandscape;
      pOptions->CancelButton()->click();
    });
    pPreview->PageSetupAction->trigger();
    pPreview->close();
  });
  QAction* preview = MenuCommand("PrintPreviewAction");
  ASSERT_NE(preview, nullptr);
  preview->trigger();

  EXPECT_TRUE(setupOnThePrintPage);
  EXPECT_TRUE(landscapeShownAgain);
  EXPECT_TRUE(fOptions->GetOrientationLandscape());
  EXPECT_EQ(portrait, portraitPdf);
  // Fewer rows go on a page turned sideways: more pages, in both.
  EXPECT_GT(landscape, portrait);
  EXPECT_EQ(ExportPdf("landscape.pdf"), landscape);
}

TEST_F(MainWindowReportsTest, ThePathListHoldsOneLineForEveryRow) {
  OpenOverTree();
  const std::string file = fOut + "/paths.txt";
  ASSERT_TRUE(ExportThroughMenu(file, "*.txt", "ExportAsPathListAction"));
  int status = 0;
  EXPECT_EQ(test::CommandOutput("wc -l < " + test::ShellQuote(file), status),
            std::to_string(ListedPaths().size()));
  // Each line is the path of a row, nothing else (a line ends with CR LF).
  const std::string sorted = test::CommandOutput(
      "tr -d '\\r' < " + test::ShellQuote(file) + " | sed 's/^\\xef\\xbb\\xbf//' | sort", status);
  std::string expected;
  for (const std::string& path : ListedPaths())
    expected += (expected.empty() ? "" : "\n") + path;
  EXPECT_EQ(sorted, expected);
}

// The CSV file holds every row as the list shows it, column by column (as
// csvkit reads it back): sizes at the units' edges, dates around midnight,
// a leap day and the clock changes, names that need quotes.
TEST_F(MainWindowReportsTest, TheCsvFileHoldsEveryCellAsTheListShowsIt) {
  const struct {
    const char* Name;
    int64_t Size;
    const char* Touched; // touch -d
  } files[] = {{"comma, \"quoted\".txt", 0, "2024-02-29 23:59:59"},
               {"line\u00e9 ünïcode.txt", 999, "2024-03-01 00:00:00"},
               {"=formula.csv", 1000, "2024-03-31 01:59:59 UTC"},
               {"kilo.bin", 1023, "2024-03-31 02:00:00 UTC"},
               {"kilo2.bin", 1024, "2024-10-27 00:30:00 UTC"},
               {"mega.bin", 1048575, "2024-10-27 01:30:00 UTC"},
               {"mega2.bin", 1048576 + 512 * 1024, "2000-02-29 12:00:00"},
               {"old.txt", 7, "1999-12-31 23:59:59"}};
  const std::string folder = fTree + "/sub dir, with comma";
  fs::create_directories(folder);
  for (const auto& file : files) {
    const std::string path = folder + "/" + file.Name;
    std::ofstream(path).close();
    fs::resize_file(path, static_cast<uintmax_t>(file.Size));
    int status = 0;
    test::CommandOutput("touch -d " + test::ShellQuote(file.Touched) + " " + test::ShellQuote(path),
                        status);
    ASSERT_EQ(status, 0) << file.Touched;
  }
  OpenOverTree({}, 150 + std::size(files));
  const std::string file = fOut + "/list.csv";
  ASSERT_TRUE(ExportThroughMenu(file, "*.csv", "ExportAsCsvAction"));

  // What the list shows: the visible columns' captions and every row's texts.
  TVirtualStringTreeEx& tree = *fWindow->SearchResultList();
  const std::vector<TColumnIndex> columns = tree.Header().Columns().GetVisibleColumns();
  std::vector<std::string> captions;
  for (TColumnIndex column : columns)
    captions.push_back(tree.Header().Columns()[column].Text());
  std::vector<std::vector<std::string>> shown;
  for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node)) {
    std::vector<std::string> row;
    for (TColumnIndex column : columns)
      row.push_back(tree.Text(node, column));
    shown.push_back(std::move(row));
  }
  ASSERT_GE(captions.size(), 4u);

  // csvkit's reading: the rows from the header line on (the file starts
  // with the report's title lines).
  int status = 0;
  const std::string json = test::CommandOutput(
      "sed '1s/^\\xef\\xbb\\xbf//' " + test::ShellQuote(file) + " | sed -n '/^" + captions[0] +
          ",/,$p' | csvjson --no-inference --snifflimit 0",
      status);
  ASSERT_EQ(status, 0) << json;
  const nlohmann::json rows = nlohmann::json::parse(json);
  ASSERT_EQ(rows.size(), shown.size());
  for (size_t r = 0; r < shown.size(); ++r)
    for (size_t c = 0; c < captions.size(); ++c) {
      const nlohmann::json& cell = rows[r][captions[c]];
      // A text a spreadsheet would run as a formula is written as text.
      const std::string expected = (shown[r][c].starts_with('=') ? "'" : "") + shown[r][c];
      EXPECT_EQ(cell.is_null() ? std::string() : cell.get<std::string>(), expected)
          << "row " << r << ", " << captions[c];
    }
  // The fixture's names and folder came through whole.
  std::set<std::string> names;
  for (const auto& row : rows)
    if (row[captions[1]].is_string() && row[captions[1]].get<std::string>() == folder + "/")
      names.insert(row[captions[0]].get<std::string>());
  EXPECT_TRUE(names.contains("comma, \"quoted\".txt")) << *names.begin();
  EXPECT_EQ(names.size(), std::size(files)) << captions[0] << " / " << captions[1];
}

TEST_F(MainWindowReportsTest, TheHtmlReportLinksFilesOnANetworkMountByTheirShare) {
  // The program's start-up takes the shares of the network mounts from the
  // process's mount table.
  const std::shared_ptr<IShareSource> startUp = TLocalUNCPaths::GetShareSource();
  const auto* mounts = dynamic_cast<const TMountTableShareSource*>(startUp.get());
  ASSERT_NE(mounts, nullptr) << "the start-up installs no mount table's shares";
  EXPECT_EQ(mounts->MountTable(), "/proc/self/mountinfo");
  // This machine's table as if the tree were a CIFS mount of a file server.
  const std::string table = fRoot + "/mountinfo";
  std::ofstream(table) << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                       << "60 22 0:51 / " << fTree
                       << " rw,relatime shared:30 - cifs //fileserver/Reports rw,vers=3.1.1\n";
  TLocalUNCPaths::SetShareSource(std::make_shared<TMountTableShareSource>(table));
  struct TRestore {
    std::shared_ptr<IShareSource> Source;
    ~TRestore() { TLocalUNCPaths::SetShareSource(Source); }
  } restore{startUp};

  OpenOverTree();
  const std::string file = fOut + "/report.html";
  AnswerSaveDialog(file, "*.html");
  QAction* html = MenuCommand("ExportAsHtmlAction");
  ASSERT_NE(html, nullptr);
  html->trigger();
  ASSERT_TRUE(ExportEnded(file)) << fWindow->StatusbarPresenter()->Hint();
  // html5lib reads every link of the report.
  int status = 0;
  const std::string links = test::CommandOutput(
      "/usr/bin/python3 -c " +
          test::ShellQuote("import html5lib,sys\n"
                           "d=html5lib.parse(open(sys.argv[1],'rb'),namespaceHTMLElements=False)\n"
                           "print('\\n'.join(sorted({a.get('href') for a in d.iter('a')})))\n") +
          " " + test::ShellQuote(file),
      status);
  ASSERT_EQ(status, 0) << links;
  std::string expected;
  for (int i = 0; i < 150; ++i)
    expected += fmt::format("{}file://fileserver/Reports/file-{:03}.txt", i ? "\n" : "", i);
  EXPECT_EQ(links, expected);
}

class MainWindowMailTest : public MainWindowReportsTest {
protected:
  /// The mail page of the options, filled through its controls.
  void SetMailPage(const std::function<void(TOptionsForm&)>& pFill) {
    WhenModalOfTypeShows<TOptionsForm>([pFill](TOptionsForm* pOptions) {
      pOptions->ShowPage(TOptionsPage::opMail);
      pFill(*pOptions);
      pOptions->OKButton()->click();
    });
    TVellCustomAction* options = fWindow->Actions()->Find("OptionsAction");
    ASSERT_NE(options, nullptr);
    options->trigger();
  }
};

TEST_F(MainWindowMailTest, TheListArrivesAtTheSmtpServerAsTheReportAttached) {
  if (!smtptest::HasAiosmtpd())
    GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/install-deps)";
  smtptest::TSmtpServer server;
  ASSERT_TRUE(server.Start({}, {}, false));
  OpenOverTree();
  SetMailPage([&](TOptionsForm& pPage) {
    pPage.MailTransportCombo()->setCurrentIndex(1);
    pPage.MailFromEdit()->setText("reports@example.org");
    pPage.MailToEdit()->setText("anna@example.org; bert@example.net");
    pPage.MailSubjectEdit()->setText("Found files");
    pPage.MailFormatCombo()->setCurrentIndex(0);
    pPage.CheckBox("UseSimpleMailBody")->setChecked(true);
    pPage.SmtpServerEdit()->setText("127.0.0.1");
    pPage.SmtpPortSpin()->setValue(server.Port());
    // The test's server speaks no TLS; nothing secret goes to it.
    pPage.SmtpEncryptionCombo()->setCurrentIndex(2);
    pPage.SmtpSignInCheckBox()->setChecked(false);
  });
  ASSERT_EQ(fOptions->GetEmailTransportType(), TEmailTransportType::ettSmtp);

  std::string told;
  test::WhenModalShows([&told](QWidget* pMessage) {
    for (QLabel* label : pMessage->findChildren<QLabel*>())
      told += label->text().toStdString() + "\n";
    pMessage->close();
  });
  QAction* mail = MenuCommand("EmailSearchResultsAction");
  ASSERT_NE(mail, nullptr);
  mail->trigger();
  ASSERT_TRUE(DriveUntil([&] { return !told.empty(); }));
  EXPECT_NE(told.find("The email was sent successfully."), std::string::npos) << told;
  ASSERT_TRUE(server.HasMessage(0)) << server.Events();

  logtest::TTempFolder parsed;
  ASSERT_EQ(smtptest::RunPython(
                {smtptest::Script(), "--parse", server.MessageFile(0), "--out", parsed.Path()}),
            0);
  const auto json = nlohmann::json::parse(logtest::ReadFile(parsed / "parsed.json"));
  EXPECT_EQ(json["subject"], "Found files");
  EXPECT_EQ(json["from"], "reports@example.org");
  EXPECT_EQ(json["to"], nlohmann::json::array({"anna@example.org", "bert@example.net"}));
  EXPECT_EQ(json["body"], "Norvane - Please find your reports attached.");
  ASSERT_EQ(json["attachments"].size(), 1u);
  EXPECT_EQ(json["attachments"][0], "Norvane_Report.txt");
  const std::string report = logtest::ReadFile(parsed / "attachment-0");
  for (const std::string& path : ListedPaths())
    EXPECT_NE(report.find(fs::path(path).filename().string()), std::string::npos) << path;
  EXPECT_NE(server.Events().find("RCPT bert@example.net"), std::string::npos);
}

TEST_F(MainWindowMailTest, TheDesktopsMailProgramGetsTheReportWhichStaysForIt) {
  test::TStandInProgram xdgEmail("xdg-email");
  ASSERT_TRUE(xdgEmail.Made());
  OpenOverTree();
  SetMailPage([](TOptionsForm& pPage) {
    pPage.MailTransportCombo()->setCurrentIndex(0);
    pPage.MailToEdit()->setText("anna@example.org");
    pPage.MailSubjectEdit()->setText("Found files");
    pPage.MailFormatCombo()->setCurrentIndex(1);
    pPage.CheckBox("UseSimpleMailBody")->setChecked(true);
  });
  QAction* mail = MenuCommand("EmailSearchResultsAction");
  ASSERT_NE(mail, nullptr);
  mail->trigger();
  ASSERT_TRUE(DriveUntil([&] { return xdgEmail.FinishedRuns() == 1; }));
  const std::vector<std::string> arguments = xdgEmail.Arguments(0);
  ASSERT_GE(arguments.size(), 8u);
  EXPECT_EQ(arguments[0], "--utf8");
  auto valueOf = [&](const std::string& pOption) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
      if (arguments[i] == pOption)
        return arguments[i + 1];
    return std::string();
  };
  EXPECT_EQ(valueOf("--subject"), "Found files");
  EXPECT_EQ(valueOf("--to"), "anna@example.org");
  EXPECT_EQ(valueOf("--body"), "Norvane - Please find your reports attached.");
  const std::string attached = valueOf("--attach");
  EXPECT_EQ(fs::path(attached).filename(), "Norvane_Report.html");
  // The mail program reads its attachment when the user sends: it is still
  // there after the command has ended, with every row.
  ASSERT_TRUE(DriveUntil([&] {
    return fWindow->StatusbarPresenter()->Hint().find("in your mail program") != std::string::npos;
  })) << fWindow->StatusbarPresenter()->Hint();
  ASSERT_TRUE(fs::exists(attached)) << attached;
  const std::string report = logtest::ReadFile(attached);
  for (const std::string& path : ListedPaths())
    EXPECT_NE(report.find(fs::path(path).filename().string()), std::string::npos) << path;
}

TEST_F(MainWindowMailTest, SettingsThatCannotSendLeadToTheMailPage) {
  // SMTP chosen, no server set (the page itself would refuse that).
  fOptions->SetEmailTransportType(TEmailTransportType::ettSmtp);
  OpenOverTree();

  std::string told;
  bool mailPage = false;
  test::WhenModalShows([&](QWidget* pDialog) {
    for (QLabel* label : pDialog->findChildren<QLabel*>())
      told += label->text().toStdString() + "\n";
    WhenModalOfTypeShows<TOptionsForm>([&mailPage](TOptionsForm* pOptions) {
      mailPage = pOptions->CurrentPage() == TOptionsPage::opMail;
      pOptions->CancelButton()->click();
    });
    QAbstractButton* review = pDialog->findChild<QAbstractButton*>("CustomButton100");
    ASSERT_NE(review, nullptr);
    review->click();
  });
  QAction* mail = MenuCommand("EmailSearchResultsAction");
  ASSERT_NE(mail, nullptr);
  mail->trigger();
  EXPECT_NE(told.find("No SMTP mail server address has been set."), std::string::npos) << told;
  EXPECT_TRUE(mailPage);
}

} // namespace

namespace test {

/// The real window over 150 files, showing the print preview ("preview"),
/// the options' e-mail page ("mail") or the ribbon's application menu
/// ("menu") once the list is full, until closed,
/// for tools/screenshot. Options: --dark, --font POINTS, --lang ID.
int RunReportsDemo(int argc, char** argv) {
  QApplication application(argc, argv);
  TLocalization::Initialize();
  const std::string what = argc > 2 ? argv[2] : "preview";
  bool dark = false;
  int font = 0;
  std::string language;
  for (int i = 3; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--dark")
      dark = true;
    else if (std::string_view(argv[i]) == "--font" && i + 1 < argc)
      font = std::atoi(argv[++i]);
    else if (std::string_view(argv[i]) == "--lang" && i + 1 < argc)
      language = argv[++i];
  }
  if (!language.empty())
    TLocalization::SetCurrentLanguage(language);
  if (font > 0) {
    QFont type = QApplication::font();
    type.setPointSize(font);
    QApplication::setFont(type);
  }
  RegisterMainWindowServices();
  TPrivateConfigHome config("norvane-reports-demo");
  const std::string root = config.Root().string();
  fs::create_directories(root + "/pinned");
  fs::create_directories(root + "/Documents/Reports");
  for (int i = 0; i < 150; ++i)
    std::ofstream(fmt::format("{}/Documents/Reports/quarterly-figures-{:03}.txt", root, i)) << i;
  std::shared_ptr<TGlobalOptions> options = TGlobalOptions::GetInstance();
  options->SetSearchPaths({});
  options->SetPinnedPaths({root + "/pinned/"});
  options->SetAutoCheckDrives(false);
  options->SetShowStartButton(false);
  options->SetUIStyle(dark ? TUIStyle::Dark : TUIStyle::Light);
  options->SetEmailTransportType(TEmailTransportType::ettSmtp);
  options->GetMail()->SetMailFrom("reports@example.org");
  options->GetMail()->SetMailTo("anna@example.org; bert@example.net");
  options->GetMailTransportSettings()->SetServerAddress("smtp.example.org");
  options->GetMailTransportSettings()->SetServerPort(587);
  options->GetMailTransportSettings()->SetIsAuthenticationRequired(true);
  options->GetMailTransportSettings()->SetUsername("reports");
  auto dispatcher = TQtDispatcher::InstallForApplication();
  std::shared_ptr<TMftSearch> search = TMftSearch::Create();
  std::shared_ptr<TMftSearchContainer> searches = TMftSearchContainer::Create(search);
  int result = 0;
  {
    TMainFormServices services;
    services.Options = options;
    services.Search = search;
    services.Searches = searches;
    services.RibbonSettingsFile = root + "/RibbonOptions.xml";
    TMainForm window(std::move(services));
    window.resize(1100, 720);
    window.SearchComboBox()->SetText("*");
    window.HandleCommandLine("\"" + root + "/Documents/Reports\"");
    QTimer wait;
    wait.setInterval(100);
    QObject::connect(&wait, &QTimer::timeout, [&] {
      if (window.SearchResultList()->RootNodeCount() < 150 || !search->IsSettled())
        return;
      wait.stop();
      window.Actions()->UpdateAll();
      if (what == "mail")
        window.Actions()->ShowOptions(TOptionsPage::opMail);
      else if (what == "menu")
        window.Ribbon()->ApplicationMenuButton()->showMenu();
      else if (TVellCustomAction* preview = window.Actions()->Find("PrintPreviewAction"))
        preview->trigger();
      application.quit();
    });
    wait.start();
    result = application.exec();
    window.Dispose();
  }
  search->Discard();
  search->WaitUntilSettled(60000);
  searches->Dispose();
  TMftRoots::FreeInstance();
  TDispatcher::Install(nullptr);
  return result;
}

} // namespace test
} // namespace norvane
