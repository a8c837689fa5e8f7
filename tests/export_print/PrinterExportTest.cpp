// The printer export on a printer that writes PDF (Qt's own), checked by
// poppler: page ranges, pages deleted in the preview, and a range chosen
// in an earlier print dialog that must not cut a later print. And a real
// print system: a private CUPS scheduler with the cups-pdf back end, whose
// PDF must read as ours.
#include "export/print/PrinterExport.h"

#include "export/print/PdfExport.h"
#include "foundation/Exceptions.h"
#include "foundation/SysUtils.h"
#include "settings/ExportTypes.h"
#include "tests/export_print/PrintTestSupport.h"

#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <thread>
#include <unistd.h>

// Prints generated lists through TPrinterExport and reads the resulting PDF to see which pages
// came out. Most tests use a QPrinter that writes a file and compare the "Page n" footers with
// those expected. The last one starts a private CUPS scheduler, adds a queue and runs this same
// program again as a child, which ends up in RunPrintChild; the file from the back end is then
// compared with what TPDFExport writes for the same rows. Exports run PerformExport, then Dispose,
// before their file is read.
extern char** environ;

namespace norvane::test {
namespace {

// Writing PDF to a file needs no print queue. The exporter gets only a raw pointer, so the caller
// must keep the returned printer alive longer than the exporter.
std::unique_ptr<QPrinter> PdfPrinter(const std::string& pFile) {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(QString::fromStdString(pFile));
  printer->setPageSize(QPageSize(QPageSize::A4));
  return printer;
}

void Print(TPrinterExport& pExporter, int pRows) {
  pExporter.PerformExport(GeneratedList(pRows));
  pExporter.Dispose();
}

class PrinterExportTest : public ::testing::Test {
protected:
  // The hook is static and may hold references to a test's local variables, so it must not outlast
  // the test.
  void TearDown() override { TPrintSupport::SetPrintDialogHook({}); }
  TPrintFolder fFolder;
};

TEST_F(PrinterExportTest, RangesAndDeletedPagesReachThePrinterOnly) {
  NORVANE_REQUIRE_PDF_TOOLS();
  struct TCase {
    const char* Name;
    std::vector<int32_t> Skipped;
    int32_t From, To;
    std::vector<std::string> Footers;
  };
  // Ranges and skipped pages both count document pages. 2147483647 leaves the end open: five pages
  // without 2 and 3 give 1, 4 and 5, and the footers keep those numbers.
  const std::vector<TCase> cases = {
      {"3 to 4", {}, 3, 4, {"Page 3", "Page 4"}},
      {"preview without 2 and 3", {2, 3}, 1, 2147483647, {"Page 1", "Page 4", "Page 5"}},
      {"everything", {}, 1, 2147483647, {"Page 1", "Page 2", "Page 3", "Page 4", "Page 5"}},
  };
  for (const TCase& c : cases) {
    const std::string file = fFolder / (std::string(c.Name) + ".pdf");
    auto printer = PdfPrinter(file);
    TPrinterExport exporter(TPrintProperties{}, c.Skipped, c.From, c.To, {}, printer.get());
    Print(exporter, kFivePages);
    // The page count is compared as well, so a blank page without a footer would be noticed.
    EXPECT_EQ(PdfInfoField(file, "Pages"), std::to_string(c.Footers.size())) << c.Name;
    EXPECT_EQ(Footers(file), c.Footers) << c.Name;
  }
}

TEST_F(PrinterExportTest, AnEarlierDialogsRangeDoesNotCutALaterPrint) {
  NORVANE_REQUIRE_PDF_TOOLS();
  const std::string first = fFolder / "dialog.pdf";
  auto printer = PdfPrinter(first);
  int dialogs = 0;
  // Takes the place of the real dialog and leaves the range 2 to 3 on the printer object, which
  // the exports below use again.
  TPrintSupport::SetPrintDialogHook([&](QPrinter& pPrinter, bool pAllowPageRange) {
    ++dialogs;
    EXPECT_TRUE(pAllowPageRange);
    pPrinter.setPrintRange(QPrinter::PageRange);
    pPrinter.setFromTo(2, 3);
    return true;
  });
  {
    TPrinterExport exporter(TPrintProperties{TPrintProperty::ppShowPrintDialog}, {}, printer.get());
    Print(exporter, kFivePages);
  }
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(Footers(first), (std::vector<std::string>{"Page 2", "Page 3"}));

  // The same printer, no dialog: first page only, then the preview's range.
  const std::string firstOnly = fFolder / "first.pdf";
  printer->setOutputFileName(QString::fromStdString(firstOnly));
  {
    // Had the old range 2 to 3 still applied, page 1 could not come out.
    TPrinterExport exporter(TPrintProperties{TPrintProperty::ppFirstPageOnly}, {}, printer.get());
    Print(exporter, kFivePages);
  }
  EXPECT_EQ(Footers(firstOnly), (std::vector<std::string>{"Page 1"}));
  const std::string preview = fFolder / "preview.pdf";
  printer->setOutputFileName(QString::fromStdString(preview));
  {
    // Pages 1 to 4 without 2 are 1, 3 and 4; cut by the old range, only page 3 would be left.
    TPrinterExport exporter(TPrintProperties{}, {2}, 1, 4, {}, printer.get());
    Print(exporter, kFivePages);
  }
  EXPECT_EQ(Footers(preview), (std::vector<std::string>{"Page 1", "Page 3", "Page 4"}));
  // Still one: neither of the later exports asked for a dialog.
  EXPECT_EQ(dialogs, 1);
}

TEST_F(PrinterExportTest, ACancelledDialogPrintsNothing) {
  const std::string file = fFolder / "cancelled.pdf";
  auto printer = PdfPrinter(file);
  TPrintSupport::SetPrintDialogHook([](QPrinter&, bool) { return false; });
  TPrinterExport exporter(TPrintProperties{TPrintProperty::ppShowPrintDialog}, {}, printer.get());
  // A cancelled dialog comes out of PerformExport as EAbort. Dispose is still called after it and
  // must not create the file.
  EXPECT_THROW(exporter.PerformExport(GeneratedList(10)), EAbort);
  exporter.Dispose();
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(PrinterExportTest, JobTitleNamesTheApplicationAndTheList) {
  // Without a list name the title still ends in a comma and a space.
  EXPECT_EQ(TPrinterExport::JobTitle(""), TProcessState::ApplicationTitle() + " Report, ");
  EXPECT_EQ(TPrinterExport::JobTitle("Search results"),
            TProcessState::ApplicationTitle() + " Report, (Search results)");
}

TEST_F(PrinterExportTest, WithoutAPrinterTheSettingsSeeNoneAndThePaperFollowsTheLocale) {
  if (!QPrinterInfo::availablePrinterNames().isEmpty())
    GTEST_SKIP() << "this machine has printers; each brings its own paper";
  TPrintSupport::InstallPrinterInfo();
  EXPECT_EQ(TPrinterHelper::GetDefaultPrinterName(), "");
  EXPECT_FALSE(TPrinterHelper::IsPrinterAvailable(false));
  EXPECT_FALSE(TPrinterHelper::CanPrint(false));
  // Takes the installed printer information away again, since it is shared state that later tests
  // would see.
  SetPrinterInfo(nullptr);
  EXPECT_EQ(TPrintSupport::Printer().pageLayout().pageSize().id(),
            TSystem::CurrentLocaleIsMetric() ? QPageSize::A4 : QPageSize::Letter);
}

// --- A real print system ------------------------------------------------------------------

/// A CUPS scheduler of the test's own: its configuration, spool and logs in
/// a private folder, listening on a free port of 127.0.0.1. Stopped (the
/// process it started, by its id) at the end.
class TPrivateCups {
public:
  // Only a reference is kept, so the folder must outlive this object; the fixture's folder does,
  // as the scheduler is local to the test body.
  explicit TPrivateCups(const TPrintFolder& pFolder) : fFolder(pFolder) {}
  // Waits for the scheduler to end, so that it no longer writes into the folder when the fixture
  // removes it.
  ~TPrivateCups() {
    if (fPid > 0) {
      ::kill(fPid, SIGTERM);
      int status = 0;
      ::waitpid(fPid, &status, 0);
    }
  }
  /// Starts it; the reason when it cannot.
  std::string Start() {
    // /usr/sbin is often not in an ordinary PATH, hence the second look.
    if (!HaveTool("cupsd") && !std::filesystem::exists("/usr/sbin/cupsd"))
      return "cupsd is not installed (scripts/install-deps installs cups)";
    if (!std::filesystem::exists("/usr/lib/cups/backend/cups-pdf"))
      return "the cups-pdf back end is not installed (printer-driver-cups-pdf)";
    if (::geteuid() != 0)
      return "the cups-pdf back end runs only in a scheduler started by root";
    const std::filesystem::path root = fFolder.Path() / "cups";
    for (const char* dir : {"spool", "tmp", "cache", "state"})
      std::filesystem::create_directories(root / dir);
    std::filesystem::permissions(root / "tmp",
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    // mkdtemp opens the folder to its owner only. Processes of the scheduler that run as another
    // user need to read and pass through it to reach the files below.
    std::filesystem::permissions(fFolder.Path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
    fPort = FreePort();
    // The temporary stream closes at the end of the statement, so the file is complete before
    // cupsd reads it. The policy asks for no login, which lets lpadmin add the queue without a
    // password.
    std::ofstream(root / "cupsd.conf")
        << "Listen 127.0.0.1:" << fPort << "\nLogLevel info\nBrowsing No\nDefaultAuthType None\n"
        << "WebInterface No\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
        << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    // Spool, cache, state and logs all lie under root, apart from those of a system scheduler;
    // only the programs and data come from the installed CUPS.
    std::ofstream(root / "cups-files.conf")
        << "ServerRoot " << root.string() << "\nRequestRoot " << (root / "spool").string()
        << "\nTempDir " << (root / "tmp").string() << "\nCacheDir " << (root / "cache").string()
        << "\nStateDir " << (root / "state").string() << "\nErrorLog "
        << (root / "error_log").string() << "\nAccessLog " << (root / "access_log").string()
        << "\nPageLog " << (root / "page_log").string() << "\nPrintcap "
        << (root / "printcap").string()
        << "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nSystemGroup root\n"
        << "Sandboxing Relaxed\n";
    // Both paths need named strings, because argv keeps pointers into them until the spawn.
    const std::string conf = (root / "cupsd.conf").string();
    const std::string files = (root / "cups-files.conf").string();
    // -f keeps cupsd in the foreground, so fPid is the scheduler itself and not a parent that has
    // already ended.
    const char* argv[] = {"/usr/sbin/cupsd", "-f",   "-c", conf.c_str(), "-s",
                          files.c_str(),     nullptr};
    if (::posix_spawn(&fPid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      // 0 tells the destructor that there is nothing to stop.
      fPid = 0;
      return "cupsd did not start";
    }
    // Until it answers; a scheduler that never does is a hang, not a wait.
    for (int attempt = 0; attempt < 600; ++attempt) {
      if (RunCommand("lpstat -h " + Server() + " -r 2>/dev/null").find("is running") !=
          std::string::npos)
        return {};
      int status = 0;
      // The scheduler has ended, for example over its configuration. It is reaped here, so its id
      // is forgotten and its error log becomes the reason.
      if (::waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = 0;
        return "cupsd ended at its start: " + FileBytes((root / "error_log").string());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // 600 pauses of 100 ms make the minute. fPid stays set, so the destructor stops the silent
    // process.
    return "cupsd did not answer within a minute";
  }
  std::string Server() const { return "127.0.0.1:" + std::to_string(fPort); }

private:
  // Binding to port 0 lets the system choose a free port, which Python prints. Without that output
  // stoi throws.
  static int FreePort() {
    const std::string port =
        RunCommand("python3 -c 'import socket;s=socket.socket();s.bind((\"127.0.0.1\",0));"
                   "print(s.getsockname()[1])'");
    return std::stoi(port);
  }
  const TPrintFolder& fFolder;
  pid_t fPid = 0;
  int fPort = 0;
};

// The back end's output folder has a subfolder for each user; the name follows the effective user
// id, and "root" stands in when there is no entry.
std::string UserName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "root";
}

TEST_F(PrinterExportTest, APrintoutThroughCupsReadsAsOurPdf) {
  NORVANE_REQUIRE_PDF_TOOLS();
  TPrivateCups cups(fFolder);
  const std::string why = cups.Start();
  if (!why.empty())
    GTEST_SKIP() << why;
  // The process id in the queue name and in the token keeps this run's output apart from that of
  // others in the shared spool folder.
  const std::string queue = "NorvaneTest" + std::to_string(::getpid());
  int code = 1;
  // pdftocairo turns the job into PostScript with its text intact; other
  // renderers lose the characters behind the glyphs.
  const std::string added =
      RunCommand("lpadmin -h " + cups.Server() + " -p " + queue + " -v cups-pdf:/" + queue +
                     " -E -P /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd"
                     " -o pdftops-renderer-default=pdftocairo 2>&1",
                 &code);
  ASSERT_EQ(code, 0) << added;
  // This folder belongs to the system, not to the private scheduler, so the printout has to be
  // found by the token in its file name.
  const std::filesystem::path out = std::filesystem::path("/var/spool/cups-pdf") / UserName();
  const std::string token = "NorvaneCups" + std::to_string(::getpid());

  // The child prints through Qt's CUPS support, which reads the scheduler's
  // address at its first use.
  const std::string child =
      RunCommand("CUPS_SERVER=" + cups.Server() + " " +
                     Quoted(std::filesystem::read_symlink("/proc/self/exe").string()) +
                     " --print-child=" + queue + ":" + token + " 2>&1",
                 &code);
  // The child is this executable, found through /proc/self/exe. It exits with 2 when Qt does not
  // know the queue, and its message is in the captured output.
  ASSERT_EQ(code, 0) << child;
  std::string printed;
  // 1200 pauses of 100 ms allow at least two minutes.
  for (int attempt = 0; attempt < 1200 && printed.empty(); ++attempt) {
    // With an error code, a folder that does not exist yet gives an empty loop instead of an
    // exception.
    std::error_code error;
    // A matching file counts only once lpstat lists no more jobs on the queue, since the back end
    // may still be writing it before that.
    for (const auto& entry : std::filesystem::directory_iterator(out, error))
      if (entry.path().filename().string().find(token) != std::string::npos &&
          RunCommand("lpstat -h " + cups.Server() + " -o " + queue + " 2>/dev/null").empty())
        printed = entry.path().string();
    if (printed.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(printed.empty()) << "no printout in " << out << "\n"
                                << FileBytes((fFolder.Path() / "cups/error_log").string());
  const std::string copy = fFolder / "printed.pdf";
  // The copy goes away with the fixture's folder. The original and the queue's log lie outside it
  // and have to be removed here.
  std::filesystem::copy_file(printed, copy);
  std::filesystem::remove(printed);
  std::filesystem::remove("/var/log/cups/cups-pdf-" + queue + "_log");

  const std::string ours = fFolder / "ours.pdf";
  {
    TPdfOptions options;
    // Metric gives A4, the paper the child sets on its printer.
    options.Metric = true;
    TPDFExport exporter(ours, TCanvasLayoutSettings{}, options);
    TListExportSettings settings;
    // Rows, token and title line must stay the same as in RunPrintChild, or the two texts cannot
    // match.
    settings.Lists = {std::make_shared<TGeneratedRows>(150, std::vector<int32_t>{}, token)};
    settings.TitleLine = "Norvane Report";
    exporter.PerformExport(settings);
    exporter.Dispose();
  }
  EXPECT_EQ(PdfInfoField(copy, "Pages"), PdfInfoField(ours, "Pages"));
  EXPECT_EQ(PdfText(copy, true), PdfText(ours, true));
}

} // namespace

/// The child of the CUPS test: prints the list of 150 rows titled pToken
/// on the queue.
int RunPrintChild(const std::string& pQueue, const std::string& pToken) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPrinterName(QString::fromStdString(pQueue));
  // setPrinterName returns nothing, so the name is read back to see whether Qt took the queue;
  // otherwise the job could go to another printer.
  if (printer.printerName() != QString::fromStdString(pQueue) || !printer.isValid()) {
    std::fprintf(stderr, "The queue %s is not known to Qt.\n", pQueue.c_str());
    return 2;
  }
  printer.setPageSize(QPageSize(QPageSize::A4));
  TPrinterExport exporter(TPrintProperties{}, {}, printer.isValid() ? &printer : nullptr);
  TListExportSettings settings;
  settings.Lists = {std::make_shared<TGeneratedRows>(150, std::vector<int32_t>{}, pToken)};
  settings.TitleLine = "Norvane Report";
  exporter.PerformExport(settings);
  exporter.Dispose();
  return 0;
}

} // namespace norvane::test
