// The one place through which the program asks the user something or tells
// about an error: message dialogs, error dialogs with a help link to the
// knowledge base, questions whose answer the user may ask to be remembered
// ("Do not show again", kept in the settings' DoNotAskAgainList), and freely
// composed task dialogs with command links, a verification check box and
// hyperlinks. Every entry point may be called from any thread; the dialog
// itself is always shown on the GUI thread. Without a user interface (the
// settings' no-GUI mode: "NOGUI" or "EMBEDDING") nothing is shown: the text
// goes to the event log (and, for warnings and errors of task dialogs, to
// the console) and the default answer is returned.
//
// This header has no Qt in it, so that any folder's code above ui/ can ask.
#pragma once

#include "platform/Enums.h"
#include "settings/FileFilters.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class Exception;

/// The modal results of a dialog's buttons; custom buttons use 100 and up.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrAbort = 3;
inline constexpr int mrRetry = 4;
inline constexpr int mrIgnore = 5;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
inline constexpr int mrClose = 8;
inline constexpr int mrHelp = 9;
inline constexpr int mrTryAgain = 10;
inline constexpr int mrContinue = 11;
inline constexpr int mrAll = 12;
inline constexpr int mrNoToAll = 13;
inline constexpr int mrYesToAll = 14;
/// The modal result of the predefined "Ignore all" button.
inline constexpr int mrIgnoreAll = 1000;

/// The answer of the dialog entry points. Retry comes before Abort here,
/// unlike the modal results.
enum class TVellDialogResult : uint8_t {
  drNone,
  drOk,
  drCancel,
  drRetry,
  drAbort,
  drIgnore,
  drYes,
  drNo,
  drClose,
  drHelp,
  drNoToAll,
  drYesToAll
};
std::string_view EnumTypeName(TVellDialogResult);
std::string_view EnumIdentifier(TVellDialogResult pValue);

enum class TVellDialogButton : uint8_t {
  dbNone,
  dbOk,
  dbCancel,
  dbAbort,
  dbRetry,
  dbIgnore,
  dbYes,
  dbNo,
  dbClose,
  dbHelp,
  dbTryAgain,
  dbContinue,
  dbYesToAll,
  dbNoToAll,
  dbIgnoreAll
};
std::string_view EnumTypeName(TVellDialogButton);
std::string_view EnumIdentifier(TVellDialogButton pValue);
/// Bit n for ordinal n.
using TVellDialogButtons = TEnumSet<TVellDialogButton>;

enum class TVellDialogType : uint8_t {
  dtWarning,
  dtError,
  dtInformation,
  dtConfirmation,
  dtCustom
};
std::string_view EnumTypeName(TVellDialogType);
std::string_view EnumIdentifier(TVellDialogType pValue);

enum class TVellDialogIcon : uint8_t {
  diBlank,
  diHand,
  diWarning,
  diQuestion,
  diError,
  diInformation,
  diExclamation,
  diAsterisk,
  diUser,
  diStop,
  diShield,
  diShieldError,
  diShieldOk,
  diShieldWarning
};
std::string_view EnumTypeName(TVellDialogIcon);
std::string_view EnumIdentifier(TVellDialogIcon pValue);

/// The modal result of a dialog result (drNone 0, drOk mrOk, ...).
int DialogResultToModalResult(TVellDialogResult pResult);
/// The dialog result of a modal result: 0 gives drNone; a value without a
/// dialog result raises EUnknownEnumException "No appropriate analogy found
/// for given Result type. (<number>)".
TVellDialogResult ModalResultToDialogResult(int pModalResult);

/// One button of a task dialog beyond the common ones.
struct TVellDialogCustomButton {
  std::string Caption;
  /// Shown as the note under a command link.
  std::string Hint;
  int32_t ModalResult = mrNone;

  static TVellDialogCustomButton Create(std::string_view pCaption, std::string_view pHint,
                                        int32_t pResult);
  void Assign(std::string_view pCaption, std::string_view pHint, int32_t pResult);
  bool operator==(const TVellDialogCustomButton&) const = default;
};

/// The predefined button of a member ("&OK", "Accept", 1 for dbOk ...).
/// EUnknownEnumException "No predefined custom button found for this value"
/// for dbNone.
TVellDialogCustomButton PredefinedCustomButton(TVellDialogButton pButton);

/// The ordered custom buttons of a task dialog. Not thread-safe: belongs to
/// the properties record it is in.
class IVellDialogCustomButtons {
public:
  virtual ~IVellDialogCustomButtons() = default;
  /// Clears, then one button per caption: hint i when given, modal result
  /// 100 + i.
  virtual void Assign(const std::vector<std::string>& pCaptions,
                      const std::vector<std::string>& pHints) = 0;
  virtual std::vector<std::string> GetCaptions() const = 0;
  virtual std::vector<std::string> GetHints() const = 0;
  virtual void Add(std::string_view pCaption, std::string_view pHint, int32_t pModalResult) = 0;
  virtual void Add(std::string_view pCaption, int32_t pModalResult) = 0;
  /// The predefined button of every member in ordinal order (dbNone skipped).
  virtual void Add(TVellDialogButtons pButtons) = 0;
  /// Removes the buttons equal to the predefined one of pButton.
  virtual void Remove(TVellDialogButton pButton) = 0;
  virtual void Clear() = 0;
  virtual int32_t Count() const = 0;
  /// True when no button has a hint (also for no buttons).
  virtual bool AllHintsEmpty() const = 0;
  /// The button at pIndex (from 0); EArgumentOutOfRangeException outside.
  virtual const TVellDialogCustomButton& Get(int32_t pIndex) const = 0;
};

class TVellDialogCustomButtons : public IVellDialogCustomButtons {
public:
  explicit TVellDialogCustomButtons(std::vector<TVellDialogCustomButton> pButtons = {});
  TVellDialogCustomButtons(const std::vector<std::string>& pCaptions,
                           const std::vector<std::string>& pHints);

  void Assign(const std::vector<std::string>& pCaptions,
              const std::vector<std::string>& pHints) override;
  std::vector<std::string> GetCaptions() const override;
  std::vector<std::string> GetHints() const override;
  using IVellDialogCustomButtons::Add;
  void Add(std::string_view pCaption, std::string_view pHint, int32_t pModalResult) override;
  void Add(std::string_view pCaption, int32_t pModalResult) override;
  void Add(TVellDialogButtons pButtons) override;
  void Add(const TVellDialogCustomButton& pCustomButton);
  void Remove(TVellDialogButton pButton) override;
  void Clear() override;
  int32_t Count() const override;
  bool AllHintsEmpty() const override;
  const TVellDialogCustomButton& Get(int32_t pIndex) const override;

private:
  std::vector<TVellDialogCustomButton> fList;
};

/// Called with a link's address when the user clicks it in a task dialog.
using THyperLinkClickedEvent = std::function<void(const std::string& pLink)>;

/// What a task dialog shows. The entry points take it by reference and write
/// CheckState back.
struct TTaskDialogProperties {
  std::shared_ptr<IVellDialogCustomButtons> fCustomButtons;
  std::string MessageText;
  std::string MessageTitle;
  std::string DialogCaption;
  TVellDialogIcon IconType = TVellDialogIcon::diBlank;
  /// Caption of the verification check box; empty: none.
  std::string CheckBoxMessage;
  bool CheckState = false;
  /// The modal result of the default button; also the answer when no window
  /// can be shown.
  int32_t DefaultButton = mrOk;
  TVellDialogResult DialogResult = TVellDialogResult::drNone;
  TVellDialogButtons CommonButtons;
  /// Unassigned: a clicked link is opened in the browser.
  THyperLinkClickedEvent OnHyperLinkClicked;

  /// The custom buttons, made empty on first access.
  IVellDialogCustomButtons& CustomButtons();

  /// Title as given, warning icon, [dbOk].
  static TTaskDialogProperties Create(std::string_view pTitle);
  /// Title and text as given, the application title as caption, no icon, no
  /// buttons, default mrOk.
  static TTaskDialogProperties Minimal(std::string_view pMessageTitle,
                                       std::string_view pMessageText);
  /// Minimal with [dbOk], the question icon and "&Do not show again".
  static TTaskDialogProperties DoNotShowAgain(std::string_view pMessageTitle,
                                              std::string_view pMessageText);
  /// Minimal with the question icon, caption "Question" and the custom
  /// buttons Cancel, Yes, No.
  static TTaskDialogProperties Question(std::string_view pMessageTitle,
                                        std::string_view pMessageText);
  /// Minimal with the error icon and the custom button OK.
  static TTaskDialogProperties Error(std::string_view pMessageTitle, std::string_view pMessageText);
  /// Minimal with the information icon and the custom button OK.
  static TTaskDialogProperties Information(std::string_view pMessageTitle,
                                           std::string_view pMessageText);
  /// Minimal with the warning icon and the custom buttons OK, Cancel.
  static TTaskDialogProperties Warning(std::string_view pMessageTitle,
                                       std::string_view pMessageText);
};

/// What the save dialogs take.
struct TVellSaveDialogProperties {
  std::string FileName;
  std::string CheckBoxCaption1;
  std::string CheckBoxCaption2;
  bool CheckState1 = false;
  bool CheckState2 = false;
  bool ShowFileTypeExtensions = false;
  /// The file dialog's option flags.
  uint32_t Options = 0;
  TFileFilters FileFilters;
  TFileFilter FileFilterSelected = TFileFilter::ffAllFiles;
  std::string DefaultExtension;
  std::string Title;
  bool IsSubComponent = false;
  std::string DefaultFolder;

  /// File name "<application title> Export", no check boxes, no options;
  /// DefaultFolder stays as it is.
  static TVellSaveDialogProperties Create(std::string_view pTitle, TFileFilters pFileFilters,
                                          TFileFilter pFileFilterSelected);
  /// An image export: all files, PNG, JPEG, BMP, GIF (PNG selected) and the
  /// check box "O&pen file after saving".
  static TVellSaveDialogProperties GraphicExport(std::string_view pFileName,
                                                 bool pOpenAfterSavingChecked);
};

/// Opens an address in the browser; true when it started. Thread-safe.
using TUrlOpener = std::function<bool(const std::string& pUrl)>;

/// The dialog entry points. Class operations only; no state between calls
/// except the remembered answers in the settings. Any thread: a call off the
/// GUI thread waits (Synchronize) until the user answered on the GUI thread.
class TDialog {
public:
  TDialog() = delete;

  /// A message dialog: upper text as title, lower text as message. A text
  /// with a format placeholder raises EInvalidArgumentValue ("pUpperText",
  /// "pLowerText"). No GUI: pDefaultButton.
  static TVellDialogResult Show(std::string_view pUpperText, std::string_view pLowerText,
                                TVellDialogType pDlgType, TVellDialogButtons pButtons,
                                TVellDialogResult pDefaultButton);
  static TVellDialogResult Show(std::string_view pMessageText, TVellDialogType pDlgType,
                                TVellDialogButtons pButtons, TVellDialogResult pDefaultButton);

  /// An error task dialog with a help command link (HelpAddress; no link
  /// when there is no help to open). dbOk in pButtons is dropped; none left
  /// gives [dbClose]. pDlgType is not used. The help link yields drHelp
  /// after the browser was started.
  static TVellDialogResult ShowError(std::string_view pTitle, std::string_view pMessage,
                                     TVellDialogType pDlgType, TVellDialogButtons pButtons,
                                     TVellDialogResult pDefaultButton, std::string_view pKBID);
  static TVellDialogResult ShowError(std::string_view pMessage, TVellDialogType pDlgType,
                                     TVellDialogButtons pButtons, TVellDialogResult pDefaultButton);
  /// The system's text of the code, CR LF and pAdditionalMessage; [dbClose].
  static TVellDialogResult ShowError(uint32_t pErrorID, std::string_view pAdditionalMessage);
  /// Logs the exception and shows its message with the additional one (after
  /// it with pAppendMessage, else before it); [dbClose].
  static TVellDialogResult ShowError(const std::exception& pException,
                                     std::string_view pAdditionalMessage, bool pAppendMessage);
  static void ShowUACElevationError();

  /// A task dialog with "&Do not show again": the answer remembered under
  /// pUniqueId is returned at once without a dialog; an answer given with
  /// the box ticked is remembered unless it is in pResultsNotToPersist (and
  /// mrCancel only when dbCancel is a common button). The remembered answers
  /// are read and written on the GUI thread only.
  static int ShowDoNotAskAgainDialog(TTaskDialogProperties& pDialogProperties,
                                     std::string_view pUniqueId,
                                     const std::vector<int>& pResultsNotToPersist = {});
  static TVellDialogResult
  ShowDoNotAskAgainDialog(std::string_view pMessageText, std::string_view pMessageTitle,
                          TVellDialogIcon pIconType, TVellDialogButtons pButtons,
                          TVellDialogResult pDefaultButton, std::string_view pUniqueID);
  static TVellDialogResult ShowDoNotAskAgainDialog(std::string_view pMessage,
                                                   TVellDialogIcon pIconType,
                                                   TVellDialogButtons pButtons,
                                                   TVellDialogResult pDefaultButton,
                                                   std::string_view pUniqueID);
  static void ShowDoNotAskAgainDialog(std::string_view pMessage, std::string_view pUniqueID,
                                      TVellDialogIcon pIconType);

  /// Shows the task dialog the record describes and returns the modal result
  /// of the chosen button (DefaultButton when it cannot be shown); writes
  /// CheckState back. A text with a format placeholder raises
  /// EInvalidArgumentValue; no title and no text raises EArgumentException
  /// "The dialog needs at least a MessageTitle or a MessageText".
  static int ShowTaskDialog(TTaskDialogProperties& pDialogProperties);

  /// Runs pMethod as the only modal operation: while another modal window is
  /// open it is tried again every 3000 ms on the GUI thread. GUI thread.
  static void ExecuteExclusivelyModal(std::function<void()> pMethod);

  /// What the help link of ShowError opens: the address pKBID itself (an
  /// address without scheme gets "https://"), else the bundled help at the
  /// section of the article pKBID (HelpTopicOfArticle); empty without a
  /// help. Never anything of pMessage: no text of the user's leaves the
  /// machine. GUI thread (it looks for the help's files).
  static std::string HelpAddress(std::string_view pMessage, std::string_view pKBID);
  /// The bundled help's section (an anchor) on what the knowledge-base
  /// article pKBID is about; "errors" for any other or none. Pure.
  static std::string_view HelpTopicOfArticle(std::string_view pKBID);
  /// The search text of a message: line breaks as single blanks, double
  /// blanks once made single, and every double-quoted part that holds a
  /// backslash, a slash or an underscore (a path, an identifier) as "<var>".
  static std::string KnowledgeBaseSearchText(std::string_view pMessage);

  /// Where addresses are opened (the desktop's browser through xdg-open by
  /// default; tests install their own). Empty restores the default.
  static void SetUrlOpener(TUrlOpener pOpener);
  static bool OpenUrl(const std::string& pUrl);
};

/// How many dialogs and modal operations of the program are open (the
/// application's modal level). GUI thread.
int ModalLevel();

/// One modal operation of the program, for as long as it lives: the
/// application is told that a modal state starts (an outer progress dialog
/// pauses then) and ModalLevel counts it. GUI thread.
class TModalScope {
public:
  TModalScope();
  ~TModalScope();
  TModalScope(const TModalScope&) = delete;
  TModalScope& operator=(const TModalScope&) = delete;
};

} // namespace norvane
