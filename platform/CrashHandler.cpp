/*
 * Turns fatal signals and uncaught exceptions into a text report appended to a file and, if set
 * up, copied to standard error and the system log. Install does the work that allocates ahead of
 * time: it reads the executable's symbols, loads the unwinder and publishes an immutable setup
 * through an atomic pointer. OnFatalSignal then needs only those prepared tables and TRawWriter,
 * while OnTerminate builds its report with ordinary strings and ends in abort. Replaced setups and
 * the symbol table are never freed, since a handler may still be reading them. Signal stacks
 * belong to single threads, so each thread needs its own PrepareThread call.
 */
#include "platform/CrashHandler.h"

#include "platform/Diagnostics.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <link.h>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <syslog.h>
#include <ucontext.h>
#include <unistd.h>

namespace norvane {

namespace {

// --- The executable's own symbols --------------------------------------------

struct TSymbol {
  uintptr_t Start;
  uintptr_t Size;
  uint32_t Name; // offset into TSymbolTable::Names
};

// Read once at Install: the function symbols of the executable at their
// loaded addresses, sorted, so the signal handler can search without
// allocating.
struct TSymbolTable {
  // Difference between loaded addresses and those in the ELF file; zero for an executable linked
  // at a fixed address. Low and High bound the loaded segments, High exclusive, and stay zero when
  // none was found, so that no address matches.
  uintptr_t Bias = 0;
  uintptr_t Low = 0;
  uintptr_t High = 0;
  std::string ModuleName;
  std::vector<TSymbol> Symbols;
  std::string Names;

  // The symbol holding pAddress, or nullptr. Async-signal-safe.
  const TSymbol* Find(uintptr_t pAddress) const noexcept {
    // The binary search relies on Symbols being sorted by Start. With symbols at 100 (size 20) and
    // 200, address 110 stops the search at index 1, so index 0 is the candidate and 110 < 120
    // accepts it. Address 130 has the same candidate but lies past its end and gives nullptr. A
    // symbol of size 0 has no known end and is accepted up to the next one.
    if (pAddress < Low || pAddress >= High || Symbols.empty())
      return nullptr;
    size_t low = 0;
    size_t high = Symbols.size();
    while (low < high) { // first symbol starting after the address
      const size_t middle = low + (high - low) / 2;
      if (Symbols[middle].Start <= pAddress)
        low = middle + 1;
      else
        high = middle;
    }
    if (low == 0)
      return nullptr;
    const TSymbol& symbol = Symbols[low - 1];
    if (symbol.Size != 0 && pAddress >= symbol.Start + symbol.Size)
      return nullptr;
    return &symbol;
  }
  const char* NameOf(const TSymbol& pSymbol) const noexcept { return Names.c_str() + pSymbol.Name; }
};

// Callback for dl_iterate_phdr. It takes the lowest start and the highest end of the PT_LOAD
// segments: segments at 0 (size 4096) and 12288 (size 2048) give the range 0 to 14336, shifted by
// the bias. The nonzero return ends the iteration, so that the shared libraries that follow do not
// overwrite the result.
int FindMainProgram(dl_phdr_info* pInfo, size_t, void* pData) {
  auto* table = static_cast<TSymbolTable*>(pData);
  // The first entry is the executable itself.
  table->Bias = pInfo->dlpi_addr;
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
  for (int index = 0; index < pInfo->dlpi_phnum; ++index) {
    const ElfW(Phdr)& header = pInfo->dlpi_phdr[index];
    if (header.p_type != PT_LOAD)
      continue;
    low = std::min<uintptr_t>(low, header.p_vaddr);
    high = std::max<uintptr_t>(high, header.p_vaddr + header.p_memsz);
  }
  if (high > low) {
    table->Low = table->Bias + low;
    table->High = table->Bias + high;
  }
  return 1;
}

// Reads exactly pSize bytes or fails: pread may deliver less than asked or be interrupted, so it
// loops. Reaching the end of the file early counts as failure, which also catches a truncated
// executable.
bool ReadAt(int pFd, void* pBuffer, size_t pSize, off_t pOffset) {
  auto* bytes = static_cast<char*>(pBuffer);
  while (pSize > 0) {
    const ssize_t got = ::pread(pFd, bytes, pSize, pOffset);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    bytes += got;
    pSize -= static_cast<size_t>(got);
    pOffset += got;
  }
  return true;
}

// Fills pTable from the ELF symbol table (.symtab, else .dynsym) of the
// running executable. False when the file is not readable as ELF.
bool ReadSymbols(TSymbolTable& pTable) {
  ::dl_iterate_phdr(&FindMainProgram, &pTable);
  // Range and module name are filled in before the parts that can fail. Even without symbols,
  // frames of the executable can then be printed with its name and relative address.
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0)
    return false;
  path[length] = '\0';
  const char* slash = std::strrchr(path, '/');
  pTable.ModuleName = slash ? slash + 1 : path;

  // Opened through /proc rather than by the path just read, because this link leads to the running
  // image even if the file at that path has been replaced.
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct TClose {
    int fd;
    ~TClose() { ::close(fd); }
  } closer{fd};

  ElfW(Ehdr) header;
  if (!ReadAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0)
    return false;
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!ReadAt(fd, sections.data(), sections.size() * sizeof(ElfW(Shdr)),
              static_cast<off_t>(header.e_shoff)))
    return false;
  const ElfW(Shdr)* symbols = nullptr;
  for (const ElfW(Shdr) & section : sections)
    if (section.sh_type == SHT_SYMTAB)
      symbols = &section;
  if (symbols == nullptr)
    for (const ElfW(Shdr) & section : sections)
      if (section.sh_type == SHT_DYNSYM)
        symbols = &section;
  // sh_link of a symbol table is the index of its string table, so it has to be a valid section
  // index before it is used below.
  if (symbols == nullptr || symbols->sh_link >= sections.size() ||
      symbols->sh_entsize != sizeof(ElfW(Sym)))
    return false;
  const ElfW(Shdr)& strings = sections[symbols->sh_link];
  std::vector<ElfW(Sym)> entries(symbols->sh_size / sizeof(ElfW(Sym)));
  // The extra zero byte ends the last name even if the table does not, so NameOf can return a
  // plain C string for any offset accepted below.
  pTable.Names.resize(strings.sh_size + 1, '\0');
  if (!ReadAt(fd, entries.data(), entries.size() * sizeof(ElfW(Sym)),
              static_cast<off_t>(symbols->sh_offset)) ||
      !ReadAt(fd, pTable.Names.data(), strings.sh_size, static_cast<off_t>(strings.sh_offset)))
    return false;
  // Keeps only functions defined in this file: undefined entries are imports and have no address
  // here. The name stays an offset into Names, so a symbol costs no string of its own.
  for (const ElfW(Sym) & entry : entries) {
    if (ELF64_ST_TYPE(entry.st_info) != STT_FUNC || entry.st_shndx == SHN_UNDEF ||
        entry.st_value == 0 || entry.st_name >= strings.sh_size)
      continue;
    pTable.Symbols.push_back({pTable.Bias + entry.st_value, entry.st_size, entry.st_name});
  }
  std::sort(pTable.Symbols.begin(), pTable.Symbols.end(),
            [](const TSymbol& a, const TSymbol& b) { return a.Start < b.Start; });
  return true;
}

std::atomic<const TSymbolTable*> gSymbols{nullptr};

// Loads the table on first use and returns it afterwards. It may allocate and wait on the once
// flag, so signal-handler code reads gSymbols directly instead. The table is published even when
// reading failed, possibly with no symbols in it.
const TSymbolTable* Symbols() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto table = std::make_unique<TSymbolTable>();
    try {
      if (!ReadSymbols(*table))
        WriteMessage("TCrashHandler.Install: the executable's symbols are not readable; crash "
                     "reports name only shared-library functions");
    } catch (const std::exception& error) {
      WriteMessage(fmt::format("TCrashHandler.Install: reading symbols failed: {}", error.what()));
    }
    gSymbols.store(table.release(), std::memory_order_release); // lives for the process
  });
  return gSymbols.load(std::memory_order_acquire);
}

// --- Setup and previous handlers ---------------------------------------------

struct TSetupState {
  std::string ReportFile;
  std::string Header;
  bool WriteToStandardError = true;
  int SyslogFd = -1;        // connected datagram socket, or -1
  std::string SyslogPrefix; // "<11>identifier: "
};

// One system-log entry is built here by the crashing thread (only one thread
// writes a report, see gCrashingThread).
char gLogEntry[32 * 1024];

// Replaced setups are kept: a crash on another thread may still read them.
std::atomic<const TSetupState*> gSetup{nullptr};
// Serialises Install, Uninstall, Installed and SetHeader and guards gInstalled. The handlers never
// take it, as the crashing thread might be holding it.
std::mutex gInstallMutex;
bool gInstalled = false;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Parallel to kSignals: entry n is what was installed for kSignals[n] before Install, and
// Uninstall puts it back by the same index.
struct sigaction gPrevious[std::size(kSignals)];
std::terminate_handler gPreviousTerminate = nullptr;

// Thread id of the one thread that reports a signal; 0, which is no thread's id, while there is
// none. It is never reset, because the process ends after the report.
std::atomic<pid_t> gCrashingThread{0};
// Set once OnTerminate has written its report, so that the SIGABRT of the abort that follows does
// not add a second one.
std::atomic<bool> gTerminateReported{false};

constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kMaxFrames = 256;

pid_t CurrentThreadId() noexcept {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// --- Writing without allocation ----------------------------------------------

class TRawWriter {
public:
  // A negative descriptor is ignored, so callers can pass the result of a failed open without
  // testing it.
  void AddTarget(int pFd) noexcept {
    if (pFd >= 0 && fCount < 2)
      fFds[fCount++] = pFd;
  }
  /// Also collects the text for one system-log entry (cut at its size).
  void CollectLogEntry(const TSetupState* pSetup) noexcept {
    if (pSetup == nullptr || pSetup->SyslogFd < 0)
      return;
    // Has to come before the first Put: text written earlier does not reach the entry, and the
    // prefix must be at its start.
    fLogFd = pSetup->SyslogFd;
    fLogLength = 0;
    Append(pSetup->SyslogPrefix.data(), pSetup->SyslogPrefix.size());
  }
  /// Sends the collected entry; never blocks.
  void SendLogEntry() noexcept {
    if (fLogFd >= 0 && fLogLength > 0)
      ::send(fLogFd, gLogEntry, fLogLength, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  // Each target gets the full text on its own. Partial writes are continued and interrupted ones
  // repeated; any other failure gives up this text for that target only, so a full disk does not
  // silence standard error.
  void Put(const char* pText, size_t pLength) noexcept {
    if (fLogFd >= 0)
      Append(pText, pLength);
    for (int index = 0; index < fCount; ++index) {
      const char* rest = pText;
      size_t left = pLength;
      while (left > 0) {
        const ssize_t written = ::write(fFds[index], rest, left);
        if (written < 0 && errno == EINTR)
          continue;
        if (written <= 0)
          break;
        rest += written;
        left -= static_cast<size_t>(written);
      }
    }
  }
  void Put(const char* pText) noexcept { Put(pText, std::strlen(pText)); }
  void Put(std::string_view pText) noexcept { Put(pText.data(), pText.size()); }
  // Digits come out lowest first, are padded with zeros to pMinDigits and then reversed. Number(5,
  // 10, 2) writes "05" and Number(300, 16, 4) writes "012C". The do loop makes zero print as one
  // digit.
  void Number(uintptr_t pValue, unsigned pBase = 10, int pMinDigits = 1) noexcept {
    char digits[32];
    int count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[pValue % pBase];
      pValue /= pBase;
    } while (pValue != 0 && count < 32);
    while (count < pMinDigits && count < 32)
      digits[count++] = '0';
    char text[32];
    for (int index = 0; index < count; ++index)
      text[index] = digits[count - 1 - index];
    Put(text, static_cast<size_t>(count));
  }

private:
  void Append(const char* pText, size_t pLength) noexcept {
    // Text beyond the buffer is dropped: with 32760 of the 32768 bytes used, a text of 20 bytes
    // adds 8 and later ones add nothing. The length never exceeds the buffer, so room cannot wrap
    // around.
    const size_t room = sizeof gLogEntry - fLogLength;
    const size_t taken = pLength < room ? pLength : room;
    std::memcpy(gLogEntry + fLogLength, pText, taken);
    fLogLength += taken;
  }

  int fFds[2] = {-1, -1};
  int fCount = 0;
  int fLogFd = -1;
  size_t fLogLength = 0;
};

// "yyyy-MM-dd hh:mm:ss UTC" of the current time, without locale or time-zone
// files (neither is safe in a signal handler).
void PutUtcTime(TRawWriter& pOut) noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t seconds = now.tv_sec;
  int64_t days = seconds / 86400;
  const int64_t inDay = seconds % 86400;
  // Days since 1970 to a civil date (H. Hinnant's algorithm).
  days += 719468;
  // Eras are 400 years of 146097 days, and years here start on 1 March so that a leap day comes
  // last. For 1 January 1970, days is 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear
  // 306. That gives monthIndex 10 and day 1, hence month 1, and the year is 369 + 1600 + 1 = 1970,
  // the final 1 because January and February belong to the March-based year before.
  const int64_t era = days / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  pOut.Number(static_cast<uintptr_t>(year), 10, 4);
  pOut.Put("-");
  pOut.Number(static_cast<uintptr_t>(month), 10, 2);
  pOut.Put("-");
  pOut.Number(static_cast<uintptr_t>(day), 10, 2);
  pOut.Put(" ");
  pOut.Number(static_cast<uintptr_t>(inDay / 3600), 10, 2);
  pOut.Put(":");
  pOut.Number(static_cast<uintptr_t>(inDay / 60 % 60), 10, 2);
  pOut.Put(":");
  pOut.Number(static_cast<uintptr_t>(inDay % 60), 10, 2);
  pOut.Put(" UTC");
}

// BuildExceptionReport writes the same opening lines with fmt, so a change to the layout belongs
// in both. Header is copied as it stands and needs its own final line break, or CrashedThreadID
// continues its last line.
void PutReportStart(TRawWriter& pOut, const TSetupState* pSetup) noexcept {
  pOut.Put("==== Crash report, ");
  PutUtcTime(pOut);
  pOut.Put(" ====\n");
  if (pSetup != nullptr)
    pOut.Put(pSetup->Header);
  pOut.Put("CrashedThreadID: $");
  pOut.Number(static_cast<uintptr_t>(CurrentThreadId()), 16, 4);
  pOut.Put("\n");
}

// Returns a pointer into pPath, so it allocates nothing but lives only as long as the path.
const char* BaseName(const char* pPath) noexcept {
  const char* slash = std::strrchr(pPath, '/');
  return slash ? slash + 1 : pPath;
}

// One frame in FormatFrame's form, resolved without allocating. pLookup is
// the address to look up (a return address minus one, so that a call at a
// function's end is not taken for the next function).
void PutFrame(TRawWriter& pOut, uintptr_t pAddress, uintptr_t pLookup) noexcept {
  // With a bias of 1000 and a function starting at 1200, address 1250 in module "app" prints as
  // "250  app name +50". The lookup address only selects the function; the printed numbers come
  // from pAddress. Names stay mangled, because demangling allocates; DemangleText can translate
  // such text later.
  const TSymbolTable* table = gSymbols.load(std::memory_order_acquire);
  if (table != nullptr && pLookup >= table->Low && pLookup < table->High) {
    pOut.Number(pAddress - table->Bias);
    pOut.Put("  ");
    pOut.Put(table->ModuleName);
    pOut.Put(" ");
    if (const TSymbol* symbol = table->Find(pLookup)) {
      pOut.Put(table->NameOf(*symbol));
      pOut.Put(" +");
      pOut.Number(pAddress - symbol->Start);
    } else {
      pOut.Put("? +0");
    }
    pOut.Put("\n");
    return;
  }
  // Outside the executable the dynamic linker is asked instead. It knows exported symbols only, so
  // a library's internal function may appear as "?" or under the name of a neighbour.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(pLookup), &info) != 0 && info.dli_fname != nullptr) {
    pOut.Number(pAddress - reinterpret_cast<uintptr_t>(info.dli_fbase));
    pOut.Put("  ");
    pOut.Put(BaseName(info.dli_fname));
    pOut.Put(" ");
    if (info.dli_sname != nullptr) {
      pOut.Put(info.dli_sname);
      pOut.Put(" +");
      pOut.Number(pAddress - reinterpret_cast<uintptr_t>(info.dli_saddr));
    } else {
      pOut.Put("? +0");
    }
    pOut.Put("\n");
    return;
  }
  pOut.Number(pAddress);
  pOut.Put("  ? ? +0\n");
}

struct TSignalText {
  int Signal;
  const char* Name;
  const char* Text;
};
constexpr TSignalText kSignalTexts[] = {{SIGSEGV, "SIGSEGV", "Segmentation fault"},
                                        {SIGBUS, "SIGBUS", "Bus error"},
                                        {SIGFPE, "SIGFPE", "Arithmetic exception"},
                                        {SIGILL, "SIGILL", "Illegal instruction"},
                                        {SIGABRT, "SIGABRT", "Aborted"}};

// The program counter at the moment of the signal, used to find where the handler's own frames
// end. 0 means unknown: no context, or a processor without a case here.
uintptr_t FaultingInstruction(void* pContext) noexcept {
  if (pContext == nullptr)
    return 0;
  const auto* context = static_cast<const ucontext_t*>(pContext);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(context->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

void RestoreDefaultAndRaise(int pSignal) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(pSignal, &action, nullptr);
  // Pending until the handler returns; then the default action ends the
  // process, so its status still tells the crash.
  ::raise(pSignal);
}

// Runs on the crashing thread. It claims the report, writes it piece by piece without building
// strings, then restores the default action and raises the signal again so the process still dies
// of it. With no setup published it writes nothing but ends the process the same way.
void OnFatalSignal(int pSignal, siginfo_t* pInfo, void* pContext) {
  const int savedErrno = errno;
  const pid_t self = CurrentThreadId();
  pid_t expected = 0;
  // On failure the exchange stores the owner's id in expected, which is how the next test tells
  // this thread from another.
  if (!gCrashingThread.compare_exchange_strong(expected, self)) {
    if (expected == self) { // a crash inside this handler: give up at once
      RestoreDefaultAndRaise(pSignal);
      return;
    }
    for (;;) // another thread is writing its report and will end the process
      ::pause();
  }
  const bool alreadyReported = pSignal == SIGABRT && gTerminateReported.load();
  const TSetupState* setup = gSetup.load(std::memory_order_acquire);
  if (!alreadyReported && setup != nullptr) {
    TRawWriter out;
    // O_APPEND keeps earlier reports in the file. A new file is readable by its owner only, as a
    // report can reveal details of the process.
    const int file =
        ::open(setup->ReportFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    out.AddTarget(file);
    if (setup->WriteToStandardError)
      out.AddTarget(STDERR_FILENO);
    out.CollectLogEntry(setup);
    PutReportStart(out, setup);
    const TSignalText* text = nullptr;
    for (const TSignalText& entry : kSignalTexts)
      if (entry.Signal == pSignal)
        text = &entry;
    out.Put("Exception Class : ");
    out.Put(text ? text->Name : "signal");
    out.Put("\nException Message : ");
    out.Put(text ? text->Text : "Fatal signal");
    out.Put(" (signal ");
    out.Number(static_cast<uintptr_t>(pSignal));
    if (pInfo != nullptr) {
      out.Put(", code ");
      // Codes below zero mark signals sent by a program rather than raised by a fault. Number
      // takes an unsigned value, so the sign is written separately: -6 becomes "-" and "6".
      if (pInfo->si_code < 0) {
        out.Put("-");
        out.Number(static_cast<uintptr_t>(-pInfo->si_code));
      } else {
        out.Number(static_cast<uintptr_t>(pInfo->si_code));
      }
      // For an abort si_addr holds no fault address, so it is left out.
      if (pSignal != SIGABRT) {
        out.Put(", address 0x");
        out.Number(reinterpret_cast<uintptr_t>(pInfo->si_addr), 16);
      }
    }
    out.Put(")\nCall stack:\n");
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    // Start at the interrupted instruction, leaving out this handler and the
    // kernel's return trampoline.
    int first = 0;
    const uintptr_t faulting = FaultingInstruction(pContext);
    // If the interrupted instruction is not among the frames, first stays 0 and the handler's own
    // frames appear as well, which is better than losing part of the stack.
    for (int index = 0; index < count; ++index)
      if (reinterpret_cast<uintptr_t>(frames[index]) == faulting) {
        first = index;
        break;
      }
    for (int index = first; index < count; ++index) {
      const auto address = reinterpret_cast<uintptr_t>(frames[index]);
      // The interrupted instruction is looked up exactly. A fault on the first instruction of a
      // function at 1200 would otherwise be looked up at 1199 and blamed on the function before
      // it. The other frames hold return addresses and need the minus one.
      PutFrame(out, address, index == first && faulting != 0 ? address : address - 1);
    }
    out.Put("\n");
    out.SendLogEntry();
    if (file >= 0) {
      ::fsync(file);
      ::close(file);
    }
  }
  errno = savedErrno;
  RestoreDefaultAndRaise(pSignal);
}

// The counterpart of the signal handler's output for a finished text: the same file, standard
// error and log entry, but in a single Put.
void WriteReportText(const TSetupState* pSetup, std::string_view pReport) noexcept {
  if (pSetup == nullptr)
    return;
  TRawWriter out;
  const int file =
      ::open(pSetup->ReportFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  out.AddTarget(file);
  if (pSetup->WriteToStandardError)
    out.AddTarget(STDERR_FILENO);
  out.CollectLogEntry(pSetup);
  out.Put(pReport);
  out.SendLogEntry();
  if (file >= 0) {
    ::fsync(file);
    ::close(file);
  }
}

[[noreturn]] void OnTerminate() {
  static std::atomic<bool> entered{false};
  // Only the first entry reports. A later one, for instance when the reporting itself ends in
  // terminate, goes straight on to abort.
  if (!entered.exchange(true)) {
    try {
      std::string className = "std::terminate";
      std::string message = "terminate called without an active exception";
      if (std::exception_ptr current = std::current_exception()) {
        // Null when the exception did not come from C++ code, hence the fallback text.
        const std::type_info* type = abi::__cxa_current_exception_type();
        className =
            type ? TCrashHandler::Demangle(type->name()) : "Unknown last exception class name!";
        message.clear();
        try {
          // Rethrowing is the way to reach the object behind an exception_ptr; it is caught right
          // here and serves only to read what().
          std::rethrow_exception(current);
        } catch (const std::exception& error) {
          message = error.what();
        } catch (...) {
          // Not a std::exception: the class name above is all there is.
        }
      }
      // Skipping one frame leaves out OnTerminate, so the stack begins with the function that
      // called it.
      const std::string report = TCrashHandler::BuildExceptionReport(className, message, 1);
      WriteReportText(gSetup.load(std::memory_order_acquire), report);
      // Set only after the report is out: if building it throws, the flag stays false and the
      // SIGABRT from abort still produces the handler's report.
      gTerminateReported.store(true);
      WriteMessage(
          fmt::format("TCrashHandler.OnTerminate: uncaught exception {}: {}", className, message),
          TMessageLevel::mlError);
    } catch (...) {
      // Writing the report failed while the program ends; abort is all that is left.
    }
  }
  std::abort();
}

// A datagram socket connected to the system log's socket, or -1 (logged).
int ConnectSyslog(const std::string& pPath) {
  sockaddr_un address{};
  // The terminating zero has to fit too. sun_path holds 108 bytes on Linux, so the longest path
  // accepted has 107.
  if (pPath.size() >= sizeof address.sun_path)
    return -1;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, pPath.c_str(), pPath.size() + 1);
  // Connecting now fixes the destination, so the crashing thread needs no more than a send.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    WriteMessage(fmt::format("TCrashHandler.Install: no system log at \"{}\": {}", pPath,
                             std::strerror(errno)));
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

// --- Public operations -------------------------------------------------------

namespace {

// The calling thread's own signal stack; switched off and released when the
// thread ends.
struct TThreadSignalStack {
  void* Memory = nullptr;
  bool Prepared = false;
  ~TThreadSignalStack() {
    // Memory is set only for a stack that PrepareThread mapped itself; one found already in place
    // is left alone.
    if (Memory == nullptr)
      return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // The mapping is released only once the kernel has let go of it. If switching off fails,
    // keeping the memory is better than unmapping a stack still in use.
    if (::sigaltstack(&off, nullptr) == 0)
      ::munmap(Memory, kAltStackSize);
  }
};

} // namespace

// Gives the calling thread a stack for signal handlers. After a stack overflow the normal stack
// has no room left, so without this the handler could not run. Repeated calls on a thread that is
// prepared return at once.
void TCrashHandler::PrepareThread() {
  thread_local TThreadSignalStack own;
  if (own.Prepared)
    return;
  stack_t current{};
  // An existing stack is kept only if it is as large as ours; a smaller one is replaced, since
  // backtrace and the frame array need room.
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= kAltStackSize) {
    own.Prepared = true; // one of the runtime's own is large enough
    return;
  }
  void* memory =
      ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    WriteMessage("TCrashHandler.PrepareThread: no memory for the signal stack");
    return;
  }
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, kAltStackSize);
    WriteMessage(
        fmt::format("TCrashHandler.PrepareThread: sigaltstack failed: {}", std::strerror(errno)));
    return;
  }
  // Recorded only after sigaltstack succeeded, so a thread whose attempt failed can try again with
  // another call.
  own.Memory = memory;
  own.Prepared = true;
}

// The first call prepares everything and takes over the signals and the terminate handler; later
// calls only publish a new setup. Everything a handler reads is in place before the first
// sigaction.
bool TCrashHandler::Install(TCrashReportSetup pSetup) {
  try {
    std::lock_guard lock(gInstallMutex);
    Symbols();
    {
      // backtrace loads the unwinder on first use, which allocates; do it now.
      void* frames[4];
      ::backtrace(frames, 4);
    }
    auto* state = new TSetupState;
    state->ReportFile = std::move(pSetup.ReportFile);
    state->Header = std::move(pSetup.Header);
    state->WriteToStandardError = pSetup.WriteToStandardError;
    if (!pSetup.SyslogSocket.empty())
      state->SyslogFd = ConnectSyslog(pSetup.SyslogSocket);
    const TSymbolTable* table = gSymbols.load(std::memory_order_acquire);
    const std::string identifier = !pSetup.SyslogIdentifier.empty() ? pSetup.SyslogIdentifier
                                   : table != nullptr               ? table->ModuleName
                                                                    : std::string("norvane");
    // The number is facility and severity in one: LOG_USER (8) with LOG_ERR (3) gives "<11>".
    state->SyslogPrefix = fmt::format("<{}>{}: ", LOG_USER | LOG_ERR, identifier);
    gSetup.store(state, std::memory_order_release);
    PrepareThread();
    // A second registration would store our own handler in gPrevious, and Uninstall would then put
    // that back instead of the original.
    if (gInstalled)
      return true;
    struct sigaction action {};
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Blocks all handled signals while the handler runs, so one cannot interrupt the report of
    // another on this thread.
    for (int signal : kSignals)
      sigaddset(&action.sa_mask, signal);
    for (size_t index = 0; index < std::size(kSignals); ++index)
      if (::sigaction(kSignals[index], &action, &gPrevious[index]) != 0) {
        // All or nothing: the signals already taken over get their former handlers back before
        // false is returned.
        for (size_t undo = 0; undo < index; ++undo)
          ::sigaction(kSignals[undo], &gPrevious[undo], nullptr);
        WriteMessage(
            fmt::format("TCrashHandler.Install: sigaction failed: {}", std::strerror(errno)),
            TMessageLevel::mlError);
        return false;
      }
    gPreviousTerminate = std::set_terminate(&OnTerminate);
    gInstalled = true;
    return true;
  } catch (const std::exception& error) {
    WriteMessage(fmt::format("TCrashHandler.Install: {}", error.what()), TMessageLevel::mlError);
    return false;
  }
}

// Gives signals and terminate back to their former handlers. Setup, symbols and signal stacks
// stay, so Install can be called again.
void TCrashHandler::Uninstall() {
  std::lock_guard lock(gInstallMutex);
  if (!gInstalled)
    return;
  for (size_t index = 0; index < std::size(kSignals); ++index)
    ::sigaction(kSignals[index], &gPrevious[index], nullptr);
  std::set_terminate(gPreviousTerminate);
  gInstalled = false;
}

bool TCrashHandler::Installed() noexcept {
  std::lock_guard lock(gInstallMutex);
  return gInstalled;
}

void TCrashHandler::SetHeader(std::string pHeader) {
  std::lock_guard lock(gInstallMutex);
  const TSetupState* current = gSetup.load(std::memory_order_acquire);
  // A published setup is never edited, as a handler may be reading it; a changed copy replaces it.
  // The copy shares the log socket's descriptor with the old setup, so that must stay open.
  // Install brings its own header, so one set before it does not carry over.
  auto* next = new TSetupState(current ? *current : TSetupState{});
  next->Header = std::move(pHeader);
  gSetup.store(next, std::memory_order_release); // the old one stays readable
}

std::string TCrashHandler::Demangle(std::string_view pName) {
  const std::string name(pName);
  int status = 0;
  // The demangler returns memory from malloc, hence std::free as the deleter. A name it cannot
  // read comes back unchanged.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : name;
}

// Replaces mangled names in a finished text, such as a report from the signal handler: "12  app
// _Z3foov +4" becomes "12  app foo() +4". A name ends at the next blank or line break, and all
// other text is copied as it is.
std::string TCrashHandler::DemangleText(std::string_view pText) {
  std::string result;
  size_t position = 0;
  while (position < pText.size()) {
    const size_t start = pText.find("_Z", position);
    // A name starts a word: at the beginning or after a blank.
    if (start == std::string_view::npos) {
      result += pText.substr(position);
      break;
    }
    // A "_Z" in the middle of a word is copied and the search goes on behind it, so position
    // advances in every round.
    if (start > 0 && pText[start - 1] != ' ' && pText[start - 1] != '\n') {
      result += pText.substr(position, start + 2 - position);
      position = start + 2;
      continue;
    }
    size_t end = pText.find_first_of(" \r\n", start);
    if (end == std::string_view::npos)
      end = pText.size();
    result += pText.substr(position, start - position);
    result += Demangle(pText.substr(start, end - start));
    position = end;
  }
  return result;
}

// Must not be inlined: the return address read below has to be that of the function asking for the
// stack. With pSkip 0 that function is the first frame. The work allocates, so signal handlers use
// PutFrame instead.
__attribute__((noinline)) std::vector<TStackFrame> TCrashHandler::CaptureStack(int pSkip,
                                                                               int pMax) {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  const TSymbolTable* table = Symbols();
  // Start at the caller, found by its return address: counting frames alone
  // is thrown off by wrappers a sanitizer puts around backtrace.
  const void* caller = __builtin_return_address(0);
  int callerIndex = 1;
  for (int index = 0; index < count; ++index)
    if (frames[index] == caller) {
      callerIndex = index;
      break;
    }
  // Called from BuildExceptionReport with pSkip 2, the caller is normally index 1, so output
  // starts at 3, past BuildExceptionReport and the function that called it. A negative pSkip
  // counts as 0, and a pMax below 1 means kMaxFrames.
  const int first = callerIndex + std::max(pSkip, 0);
  const int limit = pMax < 1 ? kMaxFrames : pMax;
  std::vector<TStackFrame> result;
  for (int index = first; index < count && static_cast<int>(result.size()) < limit; ++index) {
    TStackFrame frame;
    frame.Address = reinterpret_cast<uintptr_t>(frames[index]);
    // Same rule as in PutFrame: look up the call, not the instruction after it, but report the
    // real address.
    const uintptr_t lookup = frame.Address - 1;
    if (table != nullptr && lookup >= table->Low && lookup < table->High) {
      frame.RelativeAddress = frame.Address - table->Bias;
      frame.Module = table->ModuleName;
      if (const TSymbol* symbol = table->Find(lookup)) {
        frame.Function = Demangle(table->NameOf(*symbol));
        frame.Offset = frame.Address - symbol->Start;
      }
    } else {
      Dl_info info{};
      if (::dladdr(reinterpret_cast<void*>(lookup), &info) != 0 && info.dli_fname != nullptr) {
        frame.RelativeAddress = frame.Address - reinterpret_cast<uintptr_t>(info.dli_fbase);
        frame.Module = BaseName(info.dli_fname);
        if (info.dli_sname != nullptr) {
          frame.Function = Demangle(info.dli_sname);
          frame.Offset = frame.Address - reinterpret_cast<uintptr_t>(info.dli_saddr);
        }
      } else {
        // In no known module: the absolute address is all there is, and FormatFrame puts "?" for
        // the empty names.
        frame.RelativeAddress = frame.Address;
      }
    }
    result.push_back(std::move(frame));
  }
  return result;
}

std::string TCrashHandler::FormatFrame(const TStackFrame& pFrame) {
  return fmt::format("{}  {} {} +{}", pFrame.RelativeAddress,
                     pFrame.Module.empty() ? "?" : pFrame.Module,
                     pFrame.Function.empty() ? "?" : pFrame.Function, pFrame.Offset);
}

// Kept out of line because it counts itself as one frame; inlined, it would make pSkip drop one
// frame too many.
__attribute__((noinline)) std::string
TCrashHandler::BuildExceptionReport(std::string_view pClassName, std::string_view pMessage,
                                    int pSkip) {
  std::string report;
  {
    // The same first lines as the signal handler writes.
    report = "==== Crash report, ";
    const time_t now = ::time(nullptr);
    tm utc{};
    ::gmtime_r(&now, &utc);
    // tm counts years from 1900 and months from 0, so 125 and 0 stand for January 2025.
    report += fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC ====\n", utc.tm_year + 1900,
                          utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (const TSetupState* setup = gSetup.load(std::memory_order_acquire))
      report += setup->Header;
    report += fmt::format("CrashedThreadID: ${:04X}\n", CurrentThreadId());
  }
  report += fmt::format("Exception Class : {}\nException Message : {}\nCall stack:\n", pClassName,
                        pMessage);
  // The extra one hides this function, so pSkip counts from its caller.
  for (const TStackFrame& frame : CaptureStack(pSkip + 1))
    report += FormatFrame(frame) + "\n";
  // The blank line separates this report from the next one appended to the same file.
  report += "\n";
  return report;
}

} // namespace norvane
