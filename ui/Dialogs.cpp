/*
 * Shows message, task and error dialogs and turns the answers into results. The public calls build
 * a TTaskDialogProperties record, which ShowTaskDialogOnGuiThread runs as a TTaskDialogForm; calls
 * from other threads are first handed to the GUI thread. Without a GUI, Show and ShowTaskDialog
 * write to the event log and return the default answer. The modal level and the remembered answers
 * belong to the GUI thread, while the address opener has its own lock. Texts are checked before
 * any of these branches, so a bad text raises in every mode.
 */
#include "ui/Dialogs.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "services/ApplicationHelper.h"
#include "services/Console.h"
#include "services/Debug.h"
#include "services/MessageManager.h"
#include "services/NetUrl.h"
#include "services/WindowsEventLog.h"
#include "settings/GlobalOptionsCommon.h"
#include "ui/Form.h"
#include "ui/Translate.h"
#include "ui/detail/TaskDialogForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <mutex>

namespace norvane {
namespace {

constexpr const char* kFormatReason =
    "Text shown with dialogs should not contain format specifiers.";

// Passes the length along, because a string_view need not end in a zero byte.
QString ToQ(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

/// Empty outside the enumeration.
template <typename E, size_t N>
std::string_view Identifier(E pValue, const std::array<std::string_view, N>& pNames) {
  // The value is the index, so each name table below has to list its names in the order of the
  // enumerators' values, starting at 0.
  const auto index = static_cast<size_t>(pValue);
  return index < N ? pNames[index] : std::string_view();
}

// Runs its action when the scope ends, also when an exception leaves it. The destructor is
// implicitly noexcept, so an exception out of the action itself would end the program.
template <typename F> struct TScopeExit {
  F fAction;
  ~TScopeExit() { fAction(); }
};
// Lets the struct be built straight from a lambda, whose type cannot be written out.
template <typename F> TScopeExit(F) -> TScopeExit<F>;

// --- The GUI thread's modal state -------------------------------------------

int gModalLevel = 0; // GUI thread only.

/// The window a dialog belongs to: the open modal one, else the active
/// one, when it is showing.
QWidget* DialogParent() {
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
    return modal;
  if (QWidget* active = QApplication::activeWindow(); active && active->isVisible())
    return active;
  // Without a visible window the dialog is created with no parent.
  return nullptr;
}

bool NoGui() {
  return TVELLCommonGlobalOptions::NoGUIMode();
}

// Raises with the name of the caller's parameter, so the message tells which of several texts was
// refused. The public calls run it before they test for the GUI mode or the thread.
void CheckDialogText(std::string_view pParameter, std::string_view pText) {
  if (IsFormatTemplate(pText))
    throw EInvalidArgumentValue(pParameter, pText, kFormatReason);
}

// --- Opening addresses ----------------------------------------------------------

std::mutex gOpenerLock;
// Empty means that OpenUrl falls back to OpenWithBrowser.
TUrlOpener gOpener; // Guarded by gOpenerLock.

// Turns a failure into a log entry and false, so a caller that offers a link needs no exception
// handling of its own.
bool OpenWithBrowser(const std::string& pUrl) {
  try {
    // xdg-open receives the address as its one argument: no shell reads it.
    OpenWithDesktop(pUrl);
    // Says only that the address was handed over without an exception, not that a page was shown.
    return true;
  } catch (const std::exception& e) {
    TDebug::Log("TDialog.OpenUrl: " + std::string(e.what()));
    return false;
  }
}

/// Every byte but the unreserved ones of an address (letters, digits,
/// "-", ".", "_", "~") as %XX, so that no text of a message changes what the
/// address asks for.
std::string PercentEncode(std::string_view pText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(pText.size() * 3);
  for (unsigned char c : pText) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      result += static_cast<char>(c);
    } else {
      result += '%';
      result += kHex[c >> 4];
      result += kHex[c & 0x0F];
    }
  }
  return result;
}

/// A web address as the browser gets it: "www." addresses without a scheme
/// are reached over https.
std::string WithScheme(std::string_view pAddress) {
  if (StartsWithText(pAddress, "www."))
    return "https://" + std::string(pAddress);
  return std::string(pAddress);
}

// --- Message dialog tables --------------------------------------------------------

struct TMessageButton {
  TVellDialogButton Button;
  QMessageBox::StandardButton Standard;
  int ModalResult;
};
// ShowMessageDialogOnGuiThread walks this table, so a button needs a row here to appear in a
// message dialog, and the order of the rows decides which button counts as the first. With Yes, No
// and Cancel the first is Cancel, because its row comes before theirs.
constexpr std::array<TMessageButton, 10> kMessageButtons{{
    {TVellDialogButton::dbOk, QMessageBox::Ok, mrOk},
    {TVellDialogButton::dbCancel, QMessageBox::Cancel, mrCancel},
    {TVellDialogButton::dbAbort, QMessageBox::Abort, mrAbort},
    {TVellDialogButton::dbRetry, QMessageBox::Retry, mrRetry},
    {TVellDialogButton::dbIgnore, QMessageBox::Ignore, mrIgnore},
    {TVellDialogButton::dbYes, QMessageBox::Yes, mrYes},
    {TVellDialogButton::dbNo, QMessageBox::No, mrNo},
    {TVellDialogButton::dbClose, QMessageBox::Close, mrClose},
    {TVellDialogButton::dbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {TVellDialogButton::dbNoToAll, QMessageBox::NoToAll, mrNoToAll},
}};

/// The message box's button for a default answer (drNone stands for "All",
/// which the message box has no button for).
QMessageBox::StandardButton DefaultMessageButton(TVellDialogResult pDefault) {
  // There is no default branch, so a value outside the enumeration falls out of the switch and
  // reaches the throw at the end.
  switch (pDefault) {
  case TVellDialogResult::drNone:
    return QMessageBox::NoButton;
  case TVellDialogResult::drOk:
    return QMessageBox::Ok;
  case TVellDialogResult::drCancel:
    return QMessageBox::Cancel;
  case TVellDialogResult::drRetry:
    return QMessageBox::Retry;
  case TVellDialogResult::drAbort:
    return QMessageBox::Abort;
  case TVellDialogResult::drIgnore:
    return QMessageBox::Ignore;
  case TVellDialogResult::drYes:
    return QMessageBox::Yes;
  case TVellDialogResult::drNo:
    return QMessageBox::No;
  case TVellDialogResult::drClose:
    return QMessageBox::Close;
  case TVellDialogResult::drHelp:
    return QMessageBox::Help;
  case TVellDialogResult::drNoToAll:
    return QMessageBox::NoToAll;
  case TVellDialogResult::drYesToAll:
    return QMessageBox::YesToAll;
  }
  // The name without its two-letter prefix goes into the message. The length is tested because
  // substr(2) raises on a shorter text, and the identifier is empty for a value outside the
  // enumeration.
  const std::string_view identifier = EnumIdentifier(pDefault);
  throw EUnknownEnumException(
      "Cannot convert button \"" +
      std::string(identifier.size() > 2 ? identifier.substr(2) : identifier) +
      "\" to TMsgDlgBtn. Not a known tpye.");
}

// Chooses the icon of a message dialog; a plain custom type gets the blank one. Like the other
// conversions it raises for an unknown value instead of picking a fallback.
TVellDialogIcon MessageIcon(TVellDialogType pType) {
  switch (pType) {
  case TVellDialogType::dtWarning:
    return TVellDialogIcon::diWarning;
  case TVellDialogType::dtError:
    return TVellDialogIcon::diError;
  case TVellDialogType::dtInformation:
    return TVellDialogIcon::diInformation;
  case TVellDialogType::dtConfirmation:
    return TVellDialogIcon::diQuestion;
  case TVellDialogType::dtCustom:
    return TVellDialogIcon::diBlank;
  }
  throw EUnknownEnumException("TVellDialogType not known");
}

int ShowTaskDialogOnGuiThread(TTaskDialogProperties& pProperties);

/// A message dialog is a task dialog of the same look: the upper text as
/// its instruction, the buttons a task dialog has as common buttons, the
/// others (Abort, Ignore, Yes to all, No to all) as plain custom buttons.
int ShowMessageDialogOnGuiThread(std::string_view pUpperText, std::string_view pLowerText,
                                 TVellDialogType pDlgType, TVellDialogButtons pButtons,
                                 TVellDialogResult pDefaultButton) {
  TTaskDialogProperties properties = TTaskDialogProperties::Minimal(pUpperText, pLowerText);
  properties.IconType = MessageIcon(pDlgType);
  constexpr std::array<TVellDialogButton, 6> kCommon{
      TVellDialogButton::dbOk,    TVellDialogButton::dbYes,    TVellDialogButton::dbNo,
      TVellDialogButton::dbRetry, TVellDialogButton::dbCancel, TVellDialogButton::dbClose};
  // Remembers the result of the first table row that is in pButtons. It stays mrNone when none of
  // the requested buttons has a row.
  int first = mrNone;
  for (const TMessageButton& button : kMessageButtons) {
    if (!pButtons.Contains(button.Button))
      continue;
    if (first == mrNone)
      first = button.ModalResult;
    // A button goes to exactly one of the two lists, so it cannot appear twice in the dialog.
    if (std::find(kCommon.begin(), kCommon.end(), button.Button) != kCommon.end()) {
      properties.CommonButtons.Include(button.Button);
    } else {
      // Only the caption and the result are taken over. The predefined hint is dropped, which
      // keeps these buttons as plain as the common ones.
      TVellDialogCustomButton custom = PredefinedCustomButton(button.Button);
      properties.CustomButtons().Add(custom.Caption, custom.ModalResult);
    }
  }
  // drOk leaves the choice to the dialog: its first button.
  DefaultMessageButton(pDefaultButton); // raises for a value outside the enumeration
  // With drOk and the buttons Retry and Cancel the default becomes mrCancel, the first of the two
  // in the table. Any other default is converted as it is, whether or not its button is among
  // pButtons.
  properties.DefaultButton =
      pDefaultButton == TVellDialogResult::drOk ? first : DialogResultToModalResult(pDefaultButton);
  return ShowTaskDialogOnGuiThread(properties);
}

// Runs the form modally and returns its answer as a modal result. Must be called on the GUI
// thread, because it changes gModalLevel and creates a widget. The check box state goes back
// through pProperties, so the caller's record is both input and output.
int ShowTaskDialogOnGuiThread(TTaskDialogProperties& pProperties) {
  auto* options = TVellGlobalOptions::Instance();
  // Looks for this exact spelling of a link, and in the message text only; a link in the title
  // does not count.
  const bool hasLinks = pProperties.MessageText.find("<a href=\"") != std::string::npos;
  if (hasLinks && options)
    options->EnableTaskDialogStyles(false);
  // Declared before the modal scope and the form, so the styles come back on last, on every way
  // out of the function, also when exec raises.
  TScopeExit restoreStyles{[options] {
    if (options)
      options->EnableTaskDialogStyles(true);
  }};
  // Counts the dialog as open before its form is even built, so that ModalLevel is above 0 during
  // the whole call.
  TModalScope modal;
  // On the heap and watched: a parent that goes while the dialog is open
  // takes the dialog with it, and the answer is then the default one.
  QPointer<detail::TTaskDialogForm> form = new detail::TTaskDialogForm(pProperties, DialogParent());
  // Closing must not delete the form, because its check box and its answer are read after exec
  // returns. It is deleted by hand below.
  form->setAttribute(Qt::WA_DeleteOnClose, false);
  form->exec();
  // The pointer has become null when the form was destroyed during exec. CheckState then keeps the
  // value it had on entry.
  if (!form)
    return pProperties.DefaultButton;
  // Without a caption there is no check box to ask, and the caller's CheckState stays untouched.
  if (!pProperties.CheckBoxMessage.empty())
    pProperties.CheckState = form->CheckBoxChecked();
  const int answer = form->Answer();
  // The answer was copied out first, as nothing of the form may be used from here on.
  delete form.data();
  return answer;
}

/// The remembered answers, read and written on the GUI thread only: the
/// dictionary is no concurrent container.
TSerializableStringIntDictionary* DoNotAskAgainList() {
  TVELLCommonGlobalOptions* options = TVELLCommonGlobalOptions::Instance();
  // The plain pointer does not keep the dictionary alive. Callers must not hold it across a modal
  // dialog but ask for it again afterwards. It is nullptr while there are no options.
  return options ? options->GetDoNotAskAgainList().get() : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Enumerations

std::string_view EnumTypeName(TVellDialogResult) {
  // The parameter only selects the overload; its value is not used.
  return "TVellDialogResult";
}
std::string_view EnumIdentifier(TVellDialogResult pValue) {
  static constexpr std::array<std::string_view, 12> kNames{
      "drNone", "drOk", "drCancel", "drRetry", "drAbort",   "drIgnore",
      "drYes",  "drNo", "drClose",  "drHelp",  "drNoToAll", "drYesToAll"};
  return Identifier(pValue, kNames);
}
std::string_view EnumTypeName(TVellDialogButton) {
  return "TVellDialogButton";
}
std::string_view EnumIdentifier(TVellDialogButton pValue) {
  // The index runs from 0 for dbNone to 14 for dbIgnoreAll, the same range that
  // TVellDialogCustomButtons::Add walks for a set of buttons.
  static constexpr std::array<std::string_view, 15> kNames{
      "dbNone",     "dbOk",       "dbCancel",   "dbAbort",   "dbRetry",
      "dbIgnore",   "dbYes",      "dbNo",       "dbClose",   "dbHelp",
      "dbTryAgain", "dbContinue", "dbYesToAll", "dbNoToAll", "dbIgnoreAll"};
  return Identifier(pValue, kNames);
}
std::string_view EnumTypeName(TVellDialogType) {
  return "TVellDialogType";
}
std::string_view EnumIdentifier(TVellDialogType pValue) {
  static constexpr std::array<std::string_view, 5> kNames{"dtWarning", "dtError", "dtInformation",
                                                          "dtConfirmation", "dtCustom"};
  return Identifier(pValue, kNames);
}
std::string_view EnumTypeName(TVellDialogIcon) {
  return "TVellDialogIcon";
}
std::string_view EnumIdentifier(TVellDialogIcon pValue) {
  static constexpr std::array<std::string_view, 14> kNames{
      "diBlank",       "diHand",        "diWarning",  "diQuestion",     "diError",
      "diInformation", "diExclamation", "diAsterisk", "diUser",         "diStop",
      "diShield",      "diShieldError", "diShieldOk", "diShieldWarning"};
  return Identifier(pValue, kNames);
}

// Converts the answer of the simple dialogs into the number the task dialog works with.
// ModalResultToDialogResult is the way back, and a new enumerator needs a case in both.
int DialogResultToModalResult(TVellDialogResult pResult) {
  switch (pResult) {
  case TVellDialogResult::drNone:
    return mrNone;
  case TVellDialogResult::drOk:
    return mrOk;
  case TVellDialogResult::drCancel:
    return mrCancel;
  case TVellDialogResult::drRetry:
    return mrRetry;
  case TVellDialogResult::drAbort:
    return mrAbort;
  case TVellDialogResult::drIgnore:
    return mrIgnore;
  case TVellDialogResult::drYes:
    return mrYes;
  case TVellDialogResult::drNo:
    return mrNo;
  case TVellDialogResult::drClose:
    return mrClose;
  case TVellDialogResult::drHelp:
    return mrHelp;
  case TVellDialogResult::drNoToAll:
    return mrNoToAll;
  case TVellDialogResult::drYesToAll:
    return mrYesToAll;
  }
  throw UnknownEnum(pResult);
}

// The results of the Try Again, Continue and Ignore All buttons have no case here and raise, as
// does any number of a caller's own button. Dialogs with such buttons have to be shown through
// ShowTaskDialog, which returns the plain number.
TVellDialogResult ModalResultToDialogResult(int pModalResult) {
  switch (pModalResult) {
  case mrNone:
    return TVellDialogResult::drNone;
  case mrOk:
    return TVellDialogResult::drOk;
  case mrCancel:
    return TVellDialogResult::drCancel;
  case mrAbort:
    return TVellDialogResult::drAbort;
  case mrRetry:
    return TVellDialogResult::drRetry;
  case mrIgnore:
    return TVellDialogResult::drIgnore;
  case mrYes:
    return TVellDialogResult::drYes;
  case mrNo:
    return TVellDialogResult::drNo;
  case mrClose:
    return TVellDialogResult::drClose;
  case mrHelp:
    return TVellDialogResult::drHelp;
  case mrNoToAll:
    return TVellDialogResult::drNoToAll;
  case mrYesToAll:
    return TVellDialogResult::drYesToAll;
  default:
    // The number is part of the message, because a value without a counterpart has no name to
    // show.
    throw EUnknownEnumException("No appropriate analogy found for given Result type. (" +
                                std::to_string(pModalResult) + ")");
  }
}

// ---------------------------------------------------------------------------
// Custom buttons

TVellDialogCustomButton TVellDialogCustomButton::Create(std::string_view pCaption,
                                                        std::string_view pHint, int32_t pResult) {
  TVellDialogCustomButton button;
  button.Assign(pCaption, pHint, pResult);
  return button;
}

void TVellDialogCustomButton::Assign(std::string_view pCaption, std::string_view pHint,
                                     int32_t pResult) {
  Caption = pCaption;
  Hint = pHint;
  ModalResult = pResult;
}

// Builds the standard button for an enumerator with its caption, hint and modal result. Every
// named button but dbNone has an entry; dbNone raises like an unknown value.
TVellDialogCustomButton PredefinedCustomButton(TVellDialogButton pButton) {
  struct TEntry {
    TVellDialogButton Button;
    const char* Caption;
    const char* Hint;
    int Result;
  };
  // The static table holds the untranslated English texts. Translate runs for the one entry that
  // is returned, at the time of the call.
  static constexpr std::array<TEntry, 14> kButtons{{
      {TVellDialogButton::dbOk, TrNoop("&OK"), TrNoop("Accept"), mrOk},
      {TVellDialogButton::dbCancel, TrNoop("&Cancel"), TrNoop("Cancel the current operation"),
       mrCancel},
      {TVellDialogButton::dbAbort, TrNoop("&Abort"), TrNoop("Abort the current operation"),
       mrAbort},
      {TVellDialogButton::dbRetry, TrNoop("&Retry"), TrNoop("Retry the current operation"),
       mrRetry},
      {TVellDialogButton::dbIgnore, TrNoop("&Ignore"),
       TrNoop("Ignore this error and continue the current operation"), mrIgnore},
      {TVellDialogButton::dbYes, TrNoop("&Yes"), TrNoop("Accept"), mrYes},
      {TVellDialogButton::dbNo, TrNoop("&No"), TrNoop("Reject"), mrNo},
      {TVellDialogButton::dbClose, TrNoop("&Close"), TrNoop("Close this dialog"), mrClose},
      {TVellDialogButton::dbHelp, TrNoop("&Help"), TrNoop("Show additional help"), mrHelp},
      {TVellDialogButton::dbTryAgain, TrNoop("Try Again"),
       TrNoop("Try to execute this operation again"), mrTryAgain},
      {TVellDialogButton::dbContinue, TrNoop("Continue"),
       TrNoop("Continue the execution of this operation"), mrContinue},
      {TVellDialogButton::dbYesToAll, TrNoop("Yes to &All"),
       TrNoop("Accept this and all equal following questions and continue the current operation"),
       mrYesToAll},
      {TVellDialogButton::dbNoToAll, TrNoop("N&o to All"),
       TrNoop("Reject this and all equal following questions and continue the current operation"),
       mrNoToAll},
      {TVellDialogButton::dbIgnoreAll, TrNoop("Ignore all"),
       TrNoop("Ignore this and all following errors and continue the current operation"),
       mrIgnoreAll},
  }};
  for (const TEntry& entry : kButtons)
    if (entry.Button == pButton)
      return TVellDialogCustomButton::Create(Translate(entry.Caption), Translate(entry.Hint),
                                             entry.Result);
  throw EUnknownEnumException("No predefined custom button found for this value");
}

// Takes the list by value and moves it in, so a caller that passes a temporary pays for no copy.
TVellDialogCustomButtons::TVellDialogCustomButtons(std::vector<TVellDialogCustomButton> pButtons)
    : fList(std::move(pButtons)) {}

TVellDialogCustomButtons::TVellDialogCustomButtons(const std::vector<std::string>& pCaptions,
                                                   const std::vector<std::string>& pHints) {
  Assign(pCaptions, pHints);
}

// Replaces all buttons by new ones that are numbered by position, so the caller can tell from the
// answer which caption was chosen.
void TVellDialogCustomButtons::Assign(const std::vector<std::string>& pCaptions,
                                      const std::vector<std::string>& pHints) {
  fList.clear();
  // The captions "Keep" and "Replace" get the results 100 and 101. A caption without a matching
  // hint gets an empty one, and surplus hints are ignored.
  for (size_t i = 0; i < pCaptions.size(); ++i)
    fList.push_back(TVellDialogCustomButton::Create(
        pCaptions[i], i < pHints.size() ? pHints[i] : std::string(), 100 + static_cast<int>(i)));
}

// Captions and hints come back in the same order and number, so both lists can be given to Assign
// again. The modal results are not part of them: Assign would number the buttons anew from 100.
std::vector<std::string> TVellDialogCustomButtons::GetCaptions() const {
  std::vector<std::string> result;
  for (const TVellDialogCustomButton& button : fList)
    result.push_back(button.Caption);
  return result;
}

std::vector<std::string> TVellDialogCustomButtons::GetHints() const {
  std::vector<std::string> result;
  for (const TVellDialogCustomButton& button : fList)
    result.push_back(button.Hint);
  return result;
}

void TVellDialogCustomButtons::Add(std::string_view pCaption, std::string_view pHint,
                                   int32_t pModalResult) {
  fList.push_back(TVellDialogCustomButton::Create(pCaption, pHint, pModalResult));
}

void TVellDialogCustomButtons::Add(std::string_view pCaption, int32_t pModalResult) {
  Add(pCaption, {}, pModalResult);
}

// Appends the predefined buttons in the order of the enumeration, whatever order the caller named
// them in. Buttons already in the list stay, and nothing checks for duplicates.
void TVellDialogCustomButtons::Add(TVellDialogButtons pButtons) {
  // Starts at 1 to leave out dbNone, for which PredefinedCustomButton would raise. A new last
  // enumerator has to take the place of dbIgnoreAll in the condition.
  for (uint8_t i = 1; i <= static_cast<uint8_t>(TVellDialogButton::dbIgnoreAll); ++i) {
    const auto button = static_cast<TVellDialogButton>(i);
    if (pButtons.Contains(button))
      fList.push_back(PredefinedCustomButton(button));
  }
}

void TVellDialogCustomButtons::Add(const TVellDialogCustomButton& pCustomButton) {
  fList.push_back(pCustomButton);
}

// Builds the predefined button afresh and erases every entry that compares equal to it. If there
// is none the list stays as it is, but a value without a predefined button raises.
void TVellDialogCustomButtons::Remove(TVellDialogButton pButton) {
  const TVellDialogCustomButton predefined = PredefinedCustomButton(pButton);
  std::erase(fList, predefined);
}

void TVellDialogCustomButtons::Clear() {
  fList.clear();
}

int32_t TVellDialogCustomButtons::Count() const {
  return static_cast<int32_t>(fList.size());
}

// Also true for an empty list.
bool TVellDialogCustomButtons::AllHintsEmpty() const {
  return std::all_of(fList.begin(), fList.end(),
                     [](const TVellDialogCustomButton& pButton) { return pButton.Hint.empty(); });
}

// The reference points into the vector, so it is valid only until buttons are added, removed or
// replaced.
const TVellDialogCustomButton& TVellDialogCustomButtons::Get(int32_t pIndex) const {
  // Negative numbers are refused before the cast below, which would turn them into huge indexes.
  if (pIndex < 0 || pIndex >= Count())
    throw EArgumentOutOfRangeException("Index " + std::to_string(pIndex) +
                                       " is outside the custom buttons.");
  return fList[static_cast<size_t>(pIndex)];
}

// ---------------------------------------------------------------------------
// Properties

IVellDialogCustomButtons& TTaskDialogProperties::CustomButtons() {
  // Creates the list at the first request, so a record that nobody asked for custom buttons holds
  // none. The reference is never to a missing list.
  if (!fCustomButtons)
    fCustomButtons = std::make_shared<TVellDialogCustomButtons>();
  return *fCustomButtons;
}

// The base of the other factory methods: both texts and the application's title as the caption.
// Everything else keeps the record's defaults, so the icon and the buttons are up to the caller.
TTaskDialogProperties TTaskDialogProperties::Minimal(std::string_view pMessageTitle,
                                                     std::string_view pMessageText) {
  TTaskDialogProperties properties;
  properties.MessageTitle = pMessageTitle;
  properties.MessageText = pMessageText;
  properties.DialogCaption = TProcessState::ApplicationTitle();
  return properties;
}

TTaskDialogProperties TTaskDialogProperties::Create(std::string_view pTitle) {
  TTaskDialogProperties properties = Minimal(pTitle, {});
  // Takes back the application title that Minimal has set.
  properties.DialogCaption.clear();
  properties.IconType = TVellDialogIcon::diWarning;
  properties.CommonButtons = {TVellDialogButton::dbOk};
  return properties;
}

TTaskDialogProperties TTaskDialogProperties::DoNotShowAgain(std::string_view pMessageTitle,
                                                            std::string_view pMessageText) {
  TTaskDialogProperties properties = Minimal(pMessageTitle, pMessageText);
  properties.CommonButtons = {TVellDialogButton::dbOk};
  properties.IconType = TVellDialogIcon::diQuestion;
  // ShowDoNotAskAgainDialog sets the same caption again, so this one matters for a record that
  // goes straight to ShowTaskDialog.
  properties.CheckBoxMessage = Translate("&Do not show again");
  return properties;
}

TTaskDialogProperties TTaskDialogProperties::Question(std::string_view pMessageTitle,
                                                      std::string_view pMessageText) {
  TTaskDialogProperties properties = Minimal(pMessageTitle, pMessageText);
  properties.IconType = TVellDialogIcon::diQuestion;
  properties.DialogCaption = Translate("Question");
  // These are custom buttons, not common ones, so they come with the predefined hints. They appear
  // as Cancel, Yes, No, which is their order in the enumeration.
  properties.CustomButtons().Add(TVellDialogButtons{
      TVellDialogButton::dbCancel, TVellDialogButton::dbYes, TVellDialogButton::dbNo});
  return properties;
}

TTaskDialogProperties TTaskDialogProperties::Error(std::string_view pMessageTitle,
                                                   std::string_view pMessageText) {
  TTaskDialogProperties properties = Minimal(pMessageTitle, pMessageText);
  properties.IconType = TVellDialogIcon::diError;
  // The OK button is a custom one too, so CommonButtons stays at the record's default.
  properties.CustomButtons().Add(TVellDialogButtons{TVellDialogButton::dbOk});
  return properties;
}

TTaskDialogProperties TTaskDialogProperties::Information(std::string_view pMessageTitle,
                                                         std::string_view pMessageText) {
  TTaskDialogProperties properties = Minimal(pMessageTitle, pMessageText);
  properties.IconType = TVellDialogIcon::diInformation;
  properties.CustomButtons().Add(TVellDialogButtons{TVellDialogButton::dbOk});
  return properties;
}

TTaskDialogProperties TTaskDialogProperties::Warning(std::string_view pMessageTitle,
                                                     std::string_view pMessageText) {
  TTaskDialogProperties properties = Minimal(pMessageTitle, pMessageText);
  properties.IconType = TVellDialogIcon::diWarning;
  properties.CustomButtons().Add(
      TVellDialogButtons{TVellDialogButton::dbOk, TVellDialogButton::dbCancel});
  return properties;
}

TVellSaveDialogProperties TVellSaveDialogProperties::Create(std::string_view pTitle,
                                                            TFileFilters pFileFilters,
                                                            TFileFilter pFileFilterSelected) {
  TVellSaveDialogProperties properties;
  properties.Title = pTitle;
  // Only a proposal made of the application's title and the word for an export; callers may
  // replace it after the call, as GraphicExport does.
  properties.FileName = TProcessState::ApplicationTitle() + " " + Translate("Export");
  properties.FileFilters = pFileFilters;
  properties.FileFilterSelected = pFileFilterSelected;
  return properties;
}

TVellSaveDialogProperties TVellSaveDialogProperties::GraphicExport(std::string_view pFileName,
                                                                   bool pOpenAfterSavingChecked) {
  TVellSaveDialogProperties properties =
      Create(TProcessState::ApplicationTitle() + " " + Translate("Export"),
             TFileFilters{TFileFilter::ffAllFiles, TFileFilter::ffPng, TFileFilter::ffJpeg,
                          TFileFilter::ffBmp, TFileFilter::ffGif},
             TFileFilter::ffPng);
  // Replaces the name that Create has proposed, even when pFileName is empty.
  properties.FileName = pFileName;
  properties.CheckBoxCaption1 = Translate("O&pen file after saving");
  properties.CheckState1 = pOpenAfterSavingChecked;
  properties.ShowFileTypeExtensions = true;
  return properties;
}

// ---------------------------------------------------------------------------
// TDialog

TModalScope::TModalScope() {
  // The level goes up before the notification, so code that runs in it and asks ModalLevel already
  // sees the new dialog.
  ++gModalLevel;
  TApplicationHelper::NotifyModalStarted();
}

// Scopes nest: with a dialog opened from another one the level goes from 2 back to 1 here, and
// ExecuteExclusivelyModal keeps waiting.
TModalScope::~TModalScope() {
  --gModalLevel;
}

// Adds 1 for a modal window that was opened without a TModalScope, but only while no scope is
// counted. Two nested scopes give 2, a foreign modal window alone gives 1, and 0 means that
// neither is open.
int ModalLevel() {
  return gModalLevel + (gModalLevel == 0 && QApplication::activeModalWidget() ? 1 : 0);
}

TVellDialogResult TDialog::Show(std::string_view pUpperText, std::string_view pLowerText,
                                TVellDialogType pDlgType, TVellDialogButtons pButtons,
                                TVellDialogResult pDefaultButton) {
  CheckDialogText("pUpperText", pUpperText);
  CheckDialogText("pLowerText", pLowerText);
  // Comes before the thread test, so without a GUI the call returns at once on the caller's own
  // thread and nothing waits for the GUI thread.
  if (NoGui()) {
    const std::string text = pUpperText.empty()
                                 ? std::string(pLowerText)
                                 : std::string(pUpperText) + "\r\n" + std::string(pLowerText);
    // A warning is logged as 2 and information as 4. All other types, questions included, are
    // logged as 1.
    const int type = pDlgType == TVellDialogType::dtWarning       ? 2
                     : pDlgType == TVellDialogType::dtInformation ? 4
                                                                  : 1;
    TWindowsEventLog::LogError(text, type);
    return pDefaultButton;
  }
  if (!TDispatcher::IsMainThread()) {
    // Starts as the default answer, which is what the caller gets if the lambda does not set it.
    TVellDialogResult result = pDefaultButton;
    // The lambda refers to this call's parameters and to result, so it depends on Synchronize
    // returning only after it has run. Show then takes the GUI branch on the second pass.
    TDispatcher::Synchronize(
        [&] { result = Show(pUpperText, pLowerText, pDlgType, pButtons, pDefaultButton); });
    return result;
  }
  return ModalResultToDialogResult(
      ShowMessageDialogOnGuiThread(pUpperText, pLowerText, pDlgType, pButtons, pDefaultButton));
}

TVellDialogResult TDialog::Show(std::string_view pMessageText, TVellDialogType pDlgType,
                                TVellDialogButtons pButtons, TVellDialogResult pDefaultButton) {
  return Show({}, pMessageText, pDlgType, pButtons, pDefaultButton);
}

// Shows the record as it is and returns the chosen button's modal result, which may be a number of
// the caller's own. Apart from the answer, CheckState is what callers read back from
// pDialogProperties.
int TDialog::ShowTaskDialog(TTaskDialogProperties& pDialogProperties) {
  CheckDialogText("pDialogProperties.MessageText", pDialogProperties.MessageText);
  CheckDialogText("pDialogProperties.MessageTitle", pDialogProperties.MessageTitle);
  CheckDialogText("pDialogProperties.DialogCaption", pDialogProperties.DialogCaption);
  if (pDialogProperties.MessageText.empty() && pDialogProperties.MessageTitle.empty())
    throw EArgumentException("The dialog needs at least a MessageTitle or a MessageText");
  if (NoGui()) {
    const std::string line =
        pDialogProperties.MessageTitle.empty()
            ? pDialogProperties.MessageText
            : pDialogProperties.MessageTitle + ": " + pDialogProperties.MessageText;
    // Every icon other than warning and error is logged as 4 and writes nothing to the console.
    int type = 4;
    if (pDialogProperties.IconType == TVellDialogIcon::diWarning) {
      TConsole::Write(line + "\r\n");
      type = 2;
    } else if (pDialogProperties.IconType == TVellDialogIcon::diError) {
      TConsole::WriteError(line);
      type = 1;
    }
    TWindowsEventLog::LogError(
        pDialogProperties.MessageTitle + "\r\n" + "\r\n" + pDialogProperties.MessageText, type);
    // CheckState is not touched on this path, so a preset value comes back unchanged.
    return pDialogProperties.DefaultButton;
  }
  if (!TDispatcher::IsMainThread()) {
    // The record goes to the GUI thread and back, so CheckState returns.
    int result = pDialogProperties.DefaultButton;
    TTaskDialogProperties copy = pDialogProperties;
    TDispatcher::Synchronize([&] { result = ShowTaskDialog(copy); });
    // Written back only after Synchronize is done, so the caller's record is never changed by two
    // threads at once.
    pDialogProperties = std::move(copy);
    return result;
  }
  return ShowTaskDialogOnGuiThread(pDialogProperties);
}

// Shows an error with a Help button if there is a help address, and opens that address when the
// button is chosen. The icon is the error icon whatever type was passed. The dialog is over once
// Help was chosen, and the caller gets drHelp.
TVellDialogResult TDialog::ShowError(std::string_view pTitle, std::string_view pMessage,
                                     TVellDialogType /*pDlgType*/, TVellDialogButtons pButtons,
                                     TVellDialogResult pDefaultButton, std::string_view pKBID) {
  TTaskDialogProperties properties = TTaskDialogProperties::Minimal(pTitle, pMessage);
  properties.IconType = TVellDialogIcon::diError;
  // Only decides which hint the Help button gets; HelpAddress makes the same test again to build
  // the address.
  const bool kbIsAddress = !pKBID.empty() && (TURL::IsURL(pKBID) || StartsWithText(pKBID, "www."));
  // Without a help to open (none installed, no address given) no link.
  const std::string help = HelpAddress(pMessage, pKBID);
  if (!help.empty())
    properties.CustomButtons().Add(
        Translate("&Help"),
        kbIsAddress ? Translate("Opens your web browser to show additional help and information.")
                    : Translate("Opens the help on messages like this one."),
        100);
  // OK is taken out, and an empty set becomes Close: OK alone turns into Close, while OK and
  // Cancel leave Cancel only.
  pButtons.Exclude(TVellDialogButton::dbOk);
  if (pButtons.Empty())
    pButtons = {TVellDialogButton::dbClose};
  properties.CommonButtons = pButtons;
  properties.DefaultButton = DialogResultToModalResult(pDefaultButton);
  // Logged before the dialog opens, so the message is on record while the user is still looking at
  // it. The title is not included.
  TDebug::Log("TDialog.ShowError(): " + std::string(pMessage));
  const int answer = ShowTaskDialog(properties);
  // 100 is the number given to the Help button above. It must be caught before the conversion
  // below, which knows the standard results only. drHelp is returned even if the address could not
  // be opened.
  if (answer == 100) {
    OpenUrl(help);
    return TVellDialogResult::drHelp;
  }
  return ModalResultToDialogResult(answer);
}

// With no article number HelpTopicOfArticle yields "errors", so the Help button leads to the
// general section on errors.
TVellDialogResult TDialog::ShowError(std::string_view pMessage, TVellDialogType pDlgType,
                                     TVellDialogButtons pButtons,
                                     TVellDialogResult pDefaultButton) {
  return ShowError({}, pMessage, pDlgType, pButtons, pDefaultButton, {});
}

// The system's text for the code comes first, and the caller's addition follows on a new line.
TVellDialogResult TDialog::ShowError(uint32_t pErrorID, std::string_view pAdditionalMessage) {
  return ShowError(GetSystemErrorMessage(pErrorID) + "\r\n" + std::string(pAdditionalMessage),
                   TVellDialogType::dtError, {TVellDialogButton::dbClose},
                   TVellDialogResult::drClose);
}

TVellDialogResult TDialog::ShowError(const std::exception& pException,
                                     std::string_view pAdditionalMessage, bool pAppendMessage) {
  // The exception is recorded before the text is put together, so the record exists whatever
  // becomes of the dialog.
  TMessageManager::Write(pAdditionalMessage, pException);
  std::string text = pException.what();
  // With the exception text "Disk full" and the addition "Copy failed", pAppendMessage gives "Disk
  // full" on the first line and "Copy failed" on the second; without it the two lines change
  // places.
  if (!pAdditionalMessage.empty())
    text = pAppendMessage ? text + "\r\n" + std::string(pAdditionalMessage)
                          : std::string(pAdditionalMessage) + "\r\n" + text;
  // Reached with an empty text only when both the exception and the addition are empty. The
  // fallbacks matter because ShowTaskDialog refuses a record that has neither title nor text.
  if (text.empty())
    text = TMessageManager::ExceptionToText(pException);
  // typeid of the reference gives the exception's actual class, not std::exception.
  if (text.empty())
    text = ClassNameOf(typeid(pException));
  return ShowError(text, TVellDialogType::dtError, {TVellDialogButton::dbClose},
                   TVellDialogResult::drClose);
}

void TDialog::ShowUACElevationError() {
  ShowError(Translate("This task requires administrator\r\nprivileges"),
            Translate("To perform this task, you must log on using an administrator account."),
            TVellDialogType::dtError, {TVellDialogButton::dbClose}, TVellDialogResult::drClose, {});
}

// Returns the remembered answer for pUniqueId without showing anything, or asks and remembers the
// answer if the user ticked the box. The key alone identifies the question, so two different
// questions must not share one.
int TDialog::ShowDoNotAskAgainDialog(TTaskDialogProperties& pDialogProperties,
                                     std::string_view pUniqueId,
                                     const std::vector<int>& pResultsNotToPersist) {
  if (!TDispatcher::IsMainThread()) {
    // The remembered answers live in a dictionary of the GUI thread: the
    // whole question runs there.
    int result = pDialogProperties.DefaultButton;
    TTaskDialogProperties copy = pDialogProperties;
    TDispatcher::Synchronize(
        [&] { result = ShowDoNotAskAgainDialog(copy, pUniqueId, pResultsNotToPersist); });
    pDialogProperties = std::move(copy);
    return result;
  }
  TSerializableStringIntDictionary* remembered = DoNotAskAgainList();
  if (remembered) {
    // The record is left as it came: neither its caption nor its CheckState is set on this path.
    if (auto it = remembered->find(std::string(pUniqueId)); it != remembered->end())
      return it->second;
  }
  pDialogProperties.CheckBoxMessage = Translate("&Do not show again");
  // Starts unticked whatever the caller has set. A default answer given without a GUI, or after
  // the form was destroyed with its parent, is therefore not remembered, since both leave
  // CheckState alone.
  pDialogProperties.CheckState = false;
  const int answer = ShowTaskDialog(pDialogProperties);
  // The settings may have gone while the dialog was open.
  remembered = DoNotAskAgainList();
  // Lets the caller name answers that must be asked for again each time, even with the box ticked.
  const bool excluded = std::find(pResultsNotToPersist.begin(), pResultsNotToPersist.end(),
                                  answer) != pResultsNotToPersist.end();
  // A cancel without a common Cancel button is not taken as a choice to keep. Only CommonButtons
  // is looked at, so a Cancel among the custom buttons does not count here.
  const bool cancelWithoutButton =
      answer == mrCancel && !pDialogProperties.CommonButtons.Contains(TVellDialogButton::dbCancel);
  // All four conditions must hold. An entry written here makes the next call with this key return
  // early.
  if (remembered && pDialogProperties.CheckState && !excluded && !cancelWithoutButton)
    (*remembered)[std::string(pUniqueId)] = answer;
  return answer;
}

TVellDialogResult
TDialog::ShowDoNotAskAgainDialog(std::string_view pMessageText, std::string_view pMessageTitle,
                                 TVellDialogIcon pIconType, TVellDialogButtons pButtons,
                                 TVellDialogResult pDefaultButton, std::string_view pUniqueID) {
  TTaskDialogProperties properties =
      TTaskDialogProperties::DoNotShowAgain(pMessageTitle, pMessageText);
  properties.IconType = pIconType;
  properties.CommonButtons = pButtons;
  properties.DefaultButton = DialogResultToModalResult(pDefaultButton);
  // The empty list means that no result is excluded from being remembered. A remembered answer
  // passes through the same conversion as a fresh one, so it too needs a counterpart in
  // TVellDialogResult.
  return ModalResultToDialogResult(ShowDoNotAskAgainDialog(properties, pUniqueID, {}));
}

TVellDialogResult TDialog::ShowDoNotAskAgainDialog(std::string_view pMessage,
                                                   TVellDialogIcon pIconType,
                                                   TVellDialogButtons pButtons,
                                                   TVellDialogResult pDefaultButton,
                                                   std::string_view pUniqueID) {
  return ShowDoNotAskAgainDialog(pMessage, {}, pIconType, pButtons, pDefaultButton, pUniqueID);
}

// Has OK as its only button, so there is no answer worth returning; the box merely decides whether
// the message appears again.
void TDialog::ShowDoNotAskAgainDialog(std::string_view pMessage, std::string_view pUniqueID,
                                      TVellDialogIcon pIconType) {
  ShowDoNotAskAgainDialog(pMessage, pIconType, {TVellDialogButton::dbOk}, TVellDialogResult::drOk,
                          pUniqueID);
}

// Runs the method once no modal window is open, at once if possible. Otherwise it queues itself
// again until the way is free, so the caller must not count on the method having run when this
// returns. Belongs on the GUI thread, as ModalLevel reads its state.
void TDialog::ExecuteExclusivelyModal(std::function<void()> pMethod) {
  // While the application closes down the method is dropped, which also ends the chain of repeated
  // attempts.
  if (QCoreApplication::closingDown())
    return;
  if (ModalLevel() != 0) {
    // The method is moved from attempt to attempt. The lambda has to be mutable, because moving
    // out of its captured value changes it.
    TDelayedProcedure::CreateAndQueue(
        [method = std::move(pMethod)]() mutable { ExecuteExclusivelyModal(std::move(method)); },
        3000, false);
    return;
  }
  // Makes the method itself count as modal, so another waiting method that gets its turn meanwhile
  // finds a level above 0 and goes on waiting.
  TModalScope modal;
  pMethod();
}

// Reduces a message to its fixed wording. In a text such as Cannot open "C:\Temp\a.txt" the quoted
// part, quotes included, gives way to a placeholder, and so does "my_file" because of its
// underscore; a quoted plain word stays.
std::string TDialog::KnowledgeBaseSearchText(std::string_view pMessage) {
  QString text = ToQ(NormalizeLineBreaks(pMessage, U' '));
  // A double-quoted part with a path or an identifier in it says nothing
  // that a search could find.
  static const QRegularExpression kVariable(QStringLiteral("\"([^\"]*)([\\\\/].*?|[_].*?)\""));
  QRegularExpressionMatchIterator matches = kVariable.globalMatch(ToQ(pMessage));
  // Each replacement covers all occurrences of the quoted part, regardless of case, so a path
  // named twice disappears in both places.
  while (matches.hasNext())
    text.replace(matches.next().captured(0), QStringLiteral("<var>"), Qt::CaseInsensitive);
  return text.toStdString();
}

std::string TDialog::HelpAddress(std::string_view pMessage, std::string_view pKBID) {
  // The message holds the user's paths and names: it never leaves the
  // machine, not even as a search of a web page.
  (void)pMessage;
  // An address given in place of an article number wins over the program's own help topics.
  if (TURL::IsURL(pKBID) || StartsWithText(pKBID, "www."))
    return WithScheme(pKBID);
  // May be empty when there is no help to open; ShowError then leaves out its Help button.
  return HelpTopicAddress(HelpTopicOfArticle(pKBID));
}

std::string_view TDialog::HelpTopicOfArticle(std::string_view pKBID) {
  // The articles the program's messages name, and the help's sections on
  // the same matter.
  static constexpr std::pair<std::string_view, std::string_view> cTopics[] = {
      {"7695", "unreadable"}, // paths that could not be read
      {"7570", "content"},    // documents whose text cannot be read
  };
  // The whole text must match: "7570" gives "content", while an empty or unknown number ends at
  // "errors". The returned views refer to string literals and stay valid for good.
  for (const auto& [article, topic] : cTopics)
    if (article == pKBID)
      return topic;
  return "errors";
}

// Replaces the way addresses are opened, from any thread. An empty function brings back
// OpenWithBrowser.
void TDialog::SetUrlOpener(TUrlOpener pOpener) {
  std::lock_guard lock(gOpenerLock);
  gOpener = std::move(pOpener);
}

bool TDialog::OpenUrl(const std::string& pUrl) {
  // The opener is copied under the lock and called after its release. The mutex is not recursive,
  // so an opener that itself called SetUrlOpener or OpenUrl would otherwise block forever. In
  // return, an opener may still be running after SetUrlOpener has replaced it.
  TUrlOpener opener;
  {
    std::lock_guard lock(gOpenerLock);
    opener = gOpener;
  }
  return opener ? opener(pUrl) : OpenWithBrowser(pUrl);
}

} // namespace norvane
