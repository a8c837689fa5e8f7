// The program's small modal prompts (TInputQuery: a text, a password, user
// name and password, the login choice between the desktop account, a user
// name and a certificate file, three texts, a number, a size, a date and
// time, a choice from a list, a file name) and its file dialogs with extra
// check boxes, radio buttons and action buttons below the file name
// (TVELLCheckBoxOpenDialog, TVELLCheckBoxSaveDialog), whose file types are
// given as a set of the program's file-filter types.
//
// The file dialogs are Qt's own (not the desktop's), so that the extras can
// be placed in them. Without a user interface (no-GUI mode) nothing is shown
// and every prompt answers "not confirmed". The prompts keep entered secrets
// only in their fields and hand them back in the caller's strings; they
// store and log nothing.
#pragma once

#include "foundation/DateUtils.h"
#include "settings/FileFilters.h"
#include "settings/GlobalOptions.h"
#include "shell/ColumnInfo.h"
#include "ui/Dialogs.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QFileDialog;
class QIcon;
class QWidget;

namespace norvane {

// ---------------------------------------------------------------------------
// Settings records of the prompts

/// The credentials and certificate prompts' settings and results.
struct TInputQuerySettings {
  std::string Caption;
  /// Shown at the top; nothing when empty.
  std::string AdditionalText;
  std::string UserPrompt;
  std::string PwdPrompt;
  /// The "remember" check box's caption; no check box when empty.
  std::string PersistPrompt;
  /// Any character other than 0 masks the password field.
  char32_t PasswordChar = U'*';
  /// Client width at 96 dpi; below 1 the default width.
  int32_t DialogWidth = 0;
  /// In: the initial user name (credentials prompt); out: the entered user
  /// name or the login choice.
  std::string User;
  std::string Password;
  bool Persist = false;

  /// The caption (the application's title when empty) and the text, with
  /// the default prompts.
  static TInputQuerySettings Create(std::string_view pCaption, std::string_view pAdditionalText);
};

/// The one-field prompt's settings.
struct TPasswordQuerySettings {
  std::string Caption;
  std::string Prompt;
  /// 0 shows the text in the clear.
  char32_t PasswordChar = 0;
  /// Screen position; (-1, -1) centres the dialog on the screen.
  TPoint DialogPosition{-1, -1};
  /// Which edge DialogPosition.X names: left, right or the middle.
  TAlignment Align = TAlignment::taLeftJustify;
  std::string Value;
};

/// The three-field prompt's settings.
struct TQuery3StringsSettings {
  std::string Caption;
  std::string Prompt1;
  std::string Prompt2;
  std::string Prompt3;
  /// Masks the third field only.
  char32_t PasswordChar = 0;
  std::string Value1;
  std::string Value2;
  std::string Value3;
  /// A check box below the fields; none when empty.
  std::string CheckBoxPrompt;
  bool CheckBoxChecked = false;
};

/// What a date picker picks.
enum class TDateTimeKind : uint8_t { dtkDate, dtkTime, dtkDateTime };

// ---------------------------------------------------------------------------
// File dialogs

/// The option flags of the file dialogs (the values the stored dialog
/// options carry).
using TFileDialogOptions = uint32_t;
inline constexpr TFileDialogOptions fdoOverWritePrompt = 0x2;
inline constexpr TFileDialogOptions fdoStrictFileTypes = 0x4;
inline constexpr TFileDialogOptions fdoNoChangeDir = 0x8;
inline constexpr TFileDialogOptions fdoPickFolders = 0x20;
inline constexpr TFileDialogOptions fdoForceFileSystem = 0x40;
inline constexpr TFileDialogOptions fdoNoValidate = 0x100;
inline constexpr TFileDialogOptions fdoAllowMultiSelect = 0x200;
inline constexpr TFileDialogOptions fdoPathMustExist = 0x800;
inline constexpr TFileDialogOptions fdoFileMustExist = 0x1000;
inline constexpr TFileDialogOptions fdoCreatePrompt = 0x2000;
inline constexpr TFileDialogOptions fdoNoReadOnlyReturn = 0x8000;
inline constexpr TFileDialogOptions fdoForceShowHidden = 0x10000000;

/// An open dialog with extra check boxes (object names "CheckBox<i>"), a
/// radio group ("RadioButton<i>") and push buttons for actions
/// ("ActionButton<i>") below the file name. The lists persist between
/// shows. GUI thread only.
class TVELLCheckBoxOpenDialog : public QObject {
  Q_OBJECT

public:
  explicit TVELLCheckBoxOpenDialog(QObject* pOwner = nullptr);
  ~TVELLCheckBoxOpenDialog() override;

  /// Appends a check box.
  void AddCheckBox(std::string_view pCaption, bool pChecked);
  /// Empty text or false for an index beyond the boxes.
  std::string GetCheckBoxCaption(int pIndex) const;
  bool GetCheckBoxCheckState(int pIndex) const;
  /// Appends empty, unchecked boxes up to the index first. Only boxes with a
  /// caption are shown.
  void SetCheckBoxCaption(std::string_view pCaption, int pIndex);
  void SetCheckBoxCheckState(bool pChecked, int pIndex);
  int CheckBoxCount() const { return static_cast<int>(fCheckBoxCaptions.size()); }
  std::string CheckBoxCaption1() const { return GetCheckBoxCaption(0); }
  std::string CheckBoxCaption2() const { return GetCheckBoxCaption(1); }
  bool Checked1() const { return GetCheckBoxCheckState(0); }
  bool Checked2() const { return GetCheckBoxCheckState(1); }
  void InitCheckBoxes(std::string_view pCheckBoxCaption1, bool pCheckState1,
                      std::string_view pCheckBoxCaption2, bool pCheckState2);
  /// A new default extension also clears FileName; then the filters and
  /// the first two check boxes.
  void Initialize(std::string_view pDefaultExt, TFileFilters pFilters,
                  std::string_view pCheckBoxCaption1, bool pCheckState1,
                  std::string_view pCheckBoxCaption2, bool pCheckState2);

  /// The radio captions (no radio group when empty).
  std::vector<std::string>& RadioButtons() { return fRadioGroupCaptions; }
  int SelectedRadioGroupIndex() const { return fSelectedRadioGroupIndex; }
  void SetSelectedRadioGroupIndex(int pIndex) { fSelectedRadioGroupIndex = pIndex; }
  /// Actions offered as push buttons; a click runs the action and the
  /// dialog stays open. Not owned.
  std::vector<QPointer<QAction>>& AdditionalActions() { return fAdditionalActions; }

  /// The offered types. A set without FileType resets it to ffUndefined.
  TFileFilters FileFilters() const { return fFileTypes; }
  void SetFileFilters(TFileFilters pFilters);
  /// The chosen (or default) type; setting one adds it to FileFilters.
  TFileFilter FileType() const { return fFileType; }
  void SetFileType(TFileFilter pFileType);
  /// The offered types as a filter string without extensions in the
  /// captions; writing parses such a string back into a set.
  std::string FileFilterString() const;
  void SetFileFilterString(std::string_view pFilter);

  /// Filters beyond the program's file types ("Certificates (*.pfx)"),
  /// offered before them.
  std::vector<std::string> ExtraNameFilters;
  TFileDialogOptions Options = fdoPathMustExist | fdoFileMustExist;
  std::string Title;
  /// Without a leading dot ("txt").
  std::string DefaultExtension;
  std::string DefaultFolder;
  /// In: the initial name; out: the first chosen file.
  std::string FileName;
  std::string OkButtonLabel;
  std::string FileNameLabel;
  /// The chosen files (several with fdoAllowMultiSelect).
  const std::vector<std::string>& Files() const { return fFiles; }
  /// The file type entries the last show offered, in order.
  const std::vector<TFileTypeItem>& FileTypeItems() const { return fItems; }
  /// The entry of FileTypeItems chosen at the last show (0 before; -1 for
  /// one of ExtraNameFilters).
  int SelectedFileTypeItem() const { return fSelectedItem; }

  void AssignProperties(const TVellSaveDialogProperties& pProperties);
  /// The type of the chosen entry's mask; FileType when that is all files.
  TFileFilter GetSeletedFileType() const;

  /// Shows the dialog (modal; blocking). True when confirmed.
  virtual bool Execute(QWidget* pParent = nullptr);

  /// Creates a dialog, applies the properties (and the action), shows it and
  /// on confirmation writes back FileName (with multi-select all chosen
  /// files, ";"-separated, a name with ";", a quote or a blank in double
  /// quotes), FileFilterSelected and the two check states.
  static bool ShowCheckBoxDialog(QWidget* pOwner, TVellSaveDialogProperties& pProperties,
                                 QAction* pCustomAction = nullptr);
  /// The multi-select form of a list of file names.
  static std::string JoinFileNames(const std::vector<std::string>& pFiles);

protected:
  virtual bool IsSaveDialog() const { return false; }
  /// The entries from FileFilters (all files when none) and the default
  /// extension of FileType when none is set.
  void PrepareFileTypes();

  std::vector<std::string> fFiles;
  std::vector<TFileTypeItem> fItems;
  int fSelectedItem = 0;

private:
  void AddExtras(QFileDialog& pDialog);
  std::vector<std::string> fRadioGroupCaptions;
  int fSelectedRadioGroupIndex = 0;
  std::vector<std::string> fCheckBoxCaptions;
  std::vector<bool> fCheckBoxCheckStates;
  TFileFilter fFileType = TFileFilter::ffUndefined;
  TFileFilters fFileTypes;
  std::vector<QPointer<QAction>> fAdditionalActions;
};

/// The save dialog: the chosen entry decides the file type, and a name that
/// does not match the type's masks gets its default extension, unless the
/// user chose "all files" (the name then stays as typed).
class TVELLCheckBoxSaveDialog : public TVELLCheckBoxOpenDialog {
  Q_OBJECT

public:
  explicit TVELLCheckBoxSaveDialog(QObject* pOwner = nullptr);
  TVELLCheckBoxSaveDialog(QObject* pOwner, const TVellSaveDialogProperties& pProperties,
                          QAction* pCustomAction = nullptr);

  bool Execute(QWidget* pParent = nullptr) override;

  static bool ShowCheckBoxDialog(QWidget* pOwner, TVellSaveDialogProperties& pProperties,
                                 QAction* pCustomAction = nullptr);

  /// What a confirmed save reports.
  struct TChoice {
    std::string FileName;
    TFileFilter FileType = TFileFilter::ffUndefined;
  };
  /// The file name and type of a save confirmed with pFileName and the
  /// entry of mask pSelectedMask ("*.*" is all files) among pItems. Pure.
  static TChoice ResolveChoice(std::string_view pFileName, std::string_view pSelectedMask,
                               const std::vector<TFileTypeItem>& pItems, TFileFilters pFilters,
                               TFileFilter pFileType);
  /// Whether the name matches one of the type's masks (letter case
  /// ignored). Pure.
  static bool NameMatchesFileType(std::string_view pFileName, TFileFilter pFileType);

protected:
  bool IsSaveDialog() const override { return true; }
};

// ---------------------------------------------------------------------------
// The prompts

/// The prompts. Each builds its dialog, shows it modally and frees it; the
/// reference parameters are written only when the user confirmed (OK).
/// QueryString, both Password, Credentials and Certificate may be called
/// from any thread: off the GUI thread they run on it and the caller waits
/// (the GUI thread must not be waiting for that caller). All others raise
/// EInvalidOperation "This TInputQuery function can only be used from the
/// MainThread by now." off the GUI thread.
class TInputQuery {
public:
  TInputQuery() = delete;

  static bool QueryString(std::string_view pCaption, std::string_view pPrompt, std::string& pValue);
  /// A bound of 0 is no bound. The value is read as the 64-bit integer it
  /// is.
  static bool QueryInteger(std::string_view pCaption, std::string_view pPrompt, int64_t& pValue,
                           int64_t pMinValue, int64_t pMaxValue, int64_t pIncrementValue);
  /// A size in bytes.
  static bool QuerySizeValue(std::string_view pCaption, std::string_view pPrompt, int64_t& pValue);
  static bool Password(std::string_view pCaption, std::string_view pPrompt, char32_t pPasswordChar,
                       std::string& pValue);
  static bool Password(TPasswordQuerySettings& pSettings);
  static bool UserAndPwd(std::string_view pCaption, std::string_view pUserPrompt,
                         std::string_view pPwdPrompt, char32_t pPasswordChar, std::string& pUser,
                         std::string& pPassword);
  /// OK is enabled while the user field is not empty and either the
  /// password is not empty or the user text begins with "certificate:".
  static bool Credentials(TInputQuerySettings& pSettings);
  /// The login choice: the desktop account ("auth:MSAL"), a certificate
  /// file (a path ending in ".pfx", any case: "certificate:<path>") or a
  /// user name.
  static bool Certificate(TInputQuerySettings& pSettings);
  static bool Query3Strings(std::string_view pCaption, std::string_view pValue1Prompt,
                            std::string_view pValue2Prompt, std::string_view pValue3Prompt,
                            char32_t pPasswordChar, std::string& pValue1, std::string& pValue2,
                            std::string& pValue3);
  static bool Query3Strings(TQuery3StringsSettings& pSettings);
  /// False when pReturnFalseIfValueNotChanged and the value was not changed.
  static bool DatePicker(std::string_view pCaption, std::string_view pPrompt, TDateTime& pValue,
                         TDateTime pMinValue, TDateTime pMaxValue, TDateTimeKind pDateKind,
                         bool pReturnFalseIfValueNotChanged);
  /// The chosen index (-1 for a typed text), -2 when not confirmed. Item i
  /// shows pImages[i] when given.
  static int ComboBox(std::string_view pCaption, std::string_view pPrompt,
                      const std::vector<std::string>& pValues, std::string& pSelectedText,
                      const std::vector<QIcon>* pImages, bool pFixedList, bool pShowCancel,
                      int pDropDownCount);
  /// The chosen file name (with the default type's extension when it has
  /// none), empty when cancelled. GUI thread only: EInvalidOperation
  /// elsewhere.
  static std::string PromptForFileNames(TFileFilters pExtensions, TFileFilter pDefaultExt,
                                        std::string_view pCaption,
                                        TFileDialogOptions pAdditionalOptions, bool pSaveFileDialog,
                                        std::string_view pInitialDir);

  // --- The rules of the login prompts (pure) ------------------------------
  static bool CredentialsCanConfirm(std::string_view pUser, std::string_view pPassword);
  static bool CertificateCanConfirm(bool pWindowsAccount, std::string_view pPath);
  /// The User a confirmed login choice gives.
  static std::string CertificateUser(bool pWindowsAccount, std::string_view pPath);
};

} // namespace norvane
