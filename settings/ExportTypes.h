// The types of the export, printing and mail subsystem that the settings hold:
// the media and their export settings, the file types of the save dialogs, the
// mail template with its transport settings (the password is a secret, stored
// encrypted), and the printer through an install point.
//
// The exporters, the mail transports and printing come with the export
// subsystem; it builds on these values and installs the real printer access
// (Qt PrintSupport) through SetPrinterInfo. Until then the system has no
// printer: no name, nothing can be printed.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/StringUtils.h"
#include "platform/Enums.h"
#include "platform/Exceptions.h"
#include "platform/Guid.h"
#include "settings/GlobalOptions.h"
#include "settings/Rtti.h"
#include "settings/SerializableObjects.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// ---------------------------------------------------------------------------
// Media and file types

/// The medium an export, print or mail run is made for. Ten values.
enum class TMediaType : uint8_t {
  cmScreen,
  cmExcel,
  cmText,
  cmPrinter,
  cmHTML,
  cmCSV,
  cmXML,
  cmMail,
  cmTouchUI,
  cmPDF,
};
using TMediaTypes = TEnumSet<TMediaType>;
inline constexpr int cMediaTypeCount = 10;

std::string_view EnumTypeName(TMediaType);
std::string_view EnumIdentifier(TMediaType pValue);

/// The file types of the open and save dialogs (and of the export formats).
/// One byte; the ordinals are stored (the last report format).
enum class TFileFilter : uint8_t {
  ffAllFiles,
  ffSupported,
  ffText,
  ffHtml,
  ffSQL,
  ffCSS,
  ffEml,
  ffMsg,
  ffCsv,
  ffxmlZippedSave,
  ffXmlZippedOpen,
  ffXml,
  ffXslt,
  ffRtf,
  ffPng,
  ffJpeg,
  ffBmp,
  ffGif,
  ffZip,
  ffPdf,
  ffBatch,
  ffExec,
  ffExcelOpen,
  ffExcelSave,
  ffWord,
  ffPowerPoint,
  ffPublisher,
  ffAccess,
  ffMdb,
  ffFireBird,
  ffConfig,
  ffSQLite,
  ffUndefined,
};
using TFileFilters = TEnumSet<TFileFilter>;

std::string_view EnumTypeName(TFileFilter);
std::string_view EnumIdentifier(TFileFilter pValue);

/// An explicit list-separator choice, or lsDefault for the medium's own.
enum class TListSeparatorType : uint8_t { lsDefault, lsSemicolon, lsComma, lsTab, lsSpace, lsPipe };

std::string_view EnumTypeName(TListSeparatorType);
std::string_view EnumIdentifier(TListSeparatorType pValue);

/// The header parts an output carries; bit 0 ColumnHeaders, bit 1
/// SummaryInformation.
enum class THeaderSetting : uint8_t { ColumnHeaders, SummaryInformation };
using THeaderSettings = TEnumSet<THeaderSetting>;

std::string_view EnumTypeName(THeaderSetting);
std::string_view EnumIdentifier(THeaderSetting pValue);

/// The export settings of one medium: separator, header parts, append or
/// replace, columns, print margins and which items of a tree are output.
/// The medium is fixed at construction. Thread-safe: dialogs change the
/// values on the GUI thread while exports read them on workers, so every
/// access takes the object's lock (each value is read on its own).
class TMediaSettings : public TPersistent {
public:
  /// The defaults of the medium. Raises EUnknownEnumException for a value
  /// outside TMediaType.
  explicit TMediaSettings(TMediaType pMediaType);
  /// A copy of pMediaSettings (same medium, same values).
  TMediaSettings(const TMediaSettings& pMediaSettings);
  TMediaSettings& operator=(const TMediaSettings&) = delete;

  TMediaType GetMediaType() const { return fMediaType; }

  /// From another TMediaSettings: every value but the medium. Any other
  /// source raises EConvertError (TPersistent's).
  void Assign(const TPersistent& pSource) override;

  THeaderSettings GetHeaderSettings() const;
  void SetHeaderSettings(THeaderSettings pValue);
  bool GetAppendtoFiles() const;
  void SetAppendtoFiles(bool pValue);
  bool GetExpandableReport() const;
  void SetExpandableReport(bool pValue);
  bool GetUseDetailsViewColumns() const;
  void SetUseDetailsViewColumns(bool pValue);
  bool GetUseBoldTextAndColors() const;
  void SetUseBoldTextAndColors(bool pValue);
  TRect GetPrintMargins() const;
  void SetPrintMargins(const TRect& pValue);
  TRecursionLevel GetRecursionLevel() const;
  void SetRecursionLevel(const TRecursionLevel& pValue);

  /// The explicit separator choice (stored as ListSeparatorEnum).
  TListSeparatorType GetListSeparatorEnum() const;
  void SetListSeparatorEnum(TListSeparatorType pValue);
  /// The separator text: that of ListSeparatorEnum (";", ",", tab, blank,
  /// "|"), or the medium's default text for lsDefault and for a stored
  /// value outside the enumeration.
  std::string GetListSeparator() const;
  /// Any text serves as separator: ListSeparatorEnum becomes lsDefault and
  /// the text the default.
  void SetListSeparator(std::string pValue);

  /// SummaryInformation is among the header parts.
  bool IncludeHeader() const;
  /// Adds (true) or removes (false) SummaryInformation, for CSV also the
  /// column headers.
  void SetIncludeHeader(bool pValue);
  /// The expanded-only flag of the recursion level.
  bool IncludeExpandedOnly() const;
  void SetIncludeExpandedOnly(bool pValue);
  /// The item kinds of the recursion level (the screen medium's files bit
  /// says whether files appear in the tree).
  THierarchicalObjectTypes IncludedObjectTypes() const;
  void SetIncludedObjectTypes(THierarchicalObjectTypes pValue);

private:
  struct TValues {
    std::string DefaultSeperator;
    TListSeparatorType ListSeparator = TListSeparatorType::lsDefault;
    THeaderSettings HeaderSettings;
    bool AppendtoFiles = false;
    bool ExpandableReport = false;
    bool UseDetailsViewColumns = false;
    bool UseBoldTextAndColors = false;
    TRect PrintMargins;
    TRecursionLevel RecursionLevel;
  };
  TValues Snapshot() const;

  const TMediaType fMediaType;
  mutable TSlimReaderWriterLock fLock;
  TValues fValues; // Guarded by fLock.
};

/// One settings object per medium.
class IMediaOptions {
public:
  static constexpr TGuid IID{"{77AB336A-04FB-4A36-AD8E-39BD94A8E6CB}"};
  virtual ~IMediaOptions() = default;

  /// The settings of the medium; raises EUnknownEnumException for a value
  /// outside TMediaType.
  virtual std::shared_ptr<TMediaSettings> GetItem(TMediaType pMedium) const = 0;
  /// The number of media held (always ten).
  virtual int32_t Count() const = 0;
  /// Every medium's settings take over the values of pMediaOptions' settings
  /// for that medium.
  virtual void Assign(const IMediaOptions& pMediaOptions) = 0;
  /// The settings of the medium that writes the file type: ffHtml cmHTML,
  /// ffCsv cmCSV, the XML types cmXML, ffExcelSave cmExcel, every other
  /// type cmText.
  virtual std::shared_ptr<TMediaSettings> GetSettingsForFileType(TFileFilter pFileType) const = 0;
};

/// The media settings: exactly one object per medium from construction on;
/// nothing adds or removes entries later, so the lookup needs no lock (the
/// objects guard their own values). Thread-safe.
class TMediaOptions : public TInterfacedObject, public IMediaOptions {
public:
  /// The defaults of every medium, cmScreen to cmPDF.
  TMediaOptions();
  std::shared_ptr<TMediaSettings> GetItem(TMediaType pMedium) const override;
  int32_t Count() const override { return cMediaTypeCount; }
  void Assign(const IMediaOptions& pMediaOptions) override;
  std::shared_ptr<TMediaSettings> GetSettingsForFileType(TFileFilter pFileType) const override;

private:
  std::array<std::shared_ptr<TMediaSettings>, cMediaTypeCount> fItems;
};

// ---------------------------------------------------------------------------
// Mail

/// The body format of a mail; identifiers "HTML" and "TEXT" on the command
/// line and in exporter keys (MailFormatText).
enum class TMailFormat : uint8_t { mfHtml, mfText };
std::string_view EnumTypeName(TMailFormat);
std::string_view EnumIdentifier(TMailFormat pValue);
/// "HTML" or "TEXT".
std::string_view MailFormatText(TMailFormat pValue);

/// How exported mail leaves the program: the desktop mail program or SMTP.
enum class TEmailTransportType : uint8_t { ettMapi, ettSmtp };
std::string_view EnumTypeName(TEmailTransportType);
std::string_view EnumIdentifier(TEmailTransportType pValue);

/// The authentication of an SMTP server; ordinals as the CDO field's.
enum class TCdoAuthenticationType : uint8_t { cdoAnonymous, cdoBasic, cdoNTLM };
std::string_view EnumTypeName(TCdoAuthenticationType);
std::string_view EnumIdentifier(TCdoAuthenticationType pValue);

/// The character set of a CDO message body.
enum class TCdoCharset : uint8_t {
  ccBIG5,
  ccEUC_JP,
  ccEUC_KR,
  ccGB2312,
  ccISO_2022_JP,
  ccISO_2022_KR,
  ccISO_8859_1,
  ccISO_8859_2,
  ccISO_8859_3,
  ccISO_8859_4,
  ccISO_8859_5,
  ccISO_8859_6,
  ccISO_8859_7,
  ccISO_8859_8,
  ccISO_8859_9,
  ccKOI8_R,
  ccShift_JIS,
  ccUS_ASCII,
  ccUTF_7,
  ccUTF_8,
  ccISO_8859_15,
};
std::string_view EnumTypeName(TCdoCharset);
std::string_view EnumIdentifier(TCdoCharset pValue);

/// Whether the text is a valid mail address, or with
/// pAllowMultipleAddresses a list of them. A list is split at ";" (and,
/// without pUseExtended, at "," when the text has no ";"), quotes keeping a
/// separator inside them; every trimmed item must be valid. pUseExtended
/// accepts the dot-atom and quoted local parts of RFC 5322, otherwise
/// letters, digits, "_", "-" and dots. The domain needs at least one dot.
/// Pure; thread-safe.
bool IsValidMailAddress(std::string_view pAddressString, bool pUseExtended,
                        bool pAllowMultipleAddresses);
/// A host name with at least one dot, a single name of three or more word
/// characters, dots and hyphens (not at its ends), or with pAllowIPAddress
/// an IPv4 or IPv6 address. Pure; thread-safe.
bool IsValidHostName(std::string_view pHostName, bool pAllowIPAddress);
/// 0 to 65535.
bool IsValidPort(int64_t pPort);

/// A mail message: sender, recipients, subject, body, format, attachments.
class IMail : public virtual IValidate {
public:
  static constexpr TGuid IID{"{76162496-328E-4411-BF7B-AD040DF3E1DF}"};
  virtual std::string GetMailFrom() const = 0;
  virtual void SetMailFrom(std::string pValue) = 0;
  /// One or more addresses separated by ";" (or "," where the transport
  /// allows it).
  virtual std::string GetMailTo() const = 0;
  virtual void SetMailTo(std::string pValue) = 0;
  virtual std::string GetSubject() const = 0;
  virtual void SetSubject(std::string pValue) = 0;
  virtual std::string GetBody() const = 0;
  virtual void SetBody(std::string pValue) = 0;
  virtual TMailFormat GetFormat() const = 0;
  virtual void SetFormat(TMailFormat pValue) = 0;
  /// Full paths of the files to attach.
  virtual TStringList GetAttachments() const = 0;
  virtual void SetAttachments(TStringList pValue) = 0;
  /// Copies sender, recipients, body, subject, format and the attachments.
  virtual void Assign(const IMail& pMail) = 0;
  /// Sends the message; raises EMailException on failure.
  virtual void Send() = 0;
};

/// The message that every transport sends; used by one thread at a time
/// (built on the GUI thread, sent on a worker). Persisted: MailFrom,
/// MailTo, Subject (only when it differs from the default subject) and
/// Format.
class TMail : public TInterfacedPersistentRefCount, public virtual IMail, public IRttiObject {
public:
  /// Subject the default subject, format mfText, everything else empty.
  TMail();

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  /// "<product name> Report".
  static std::string DefaultSubject();

  std::string GetMailFrom() const override { return fMailFrom; }
  void SetMailFrom(std::string pValue) override { fMailFrom = std::move(pValue); }
  std::string GetMailTo() const override { return fMailTo; }
  void SetMailTo(std::string pValue) override { fMailTo = std::move(pValue); }
  std::string GetSubject() const override { return fSubject; }
  void SetSubject(std::string pValue) override { fSubject = std::move(pValue); }
  std::string GetBody() const override { return fBody; }
  void SetBody(std::string pValue) override { fBody = std::move(pValue); }
  TMailFormat GetFormat() const override { return fFormat; }
  void SetFormat(TMailFormat pValue) override { fFormat = pValue; }
  TStringList GetAttachments() const override { return fAttachments; }
  void SetAttachments(TStringList pValue) override { fAttachments = std::move(pValue); }
  void Assign(const IMail& pMail) override;
  using TPersistent::Assign;

  /// Checks the sender only (the transports check the recipients): false
  /// with "Invalid email address entered for "Mail From"." for an invalid
  /// one.
  bool IsValid() override;
  /// The text of the last failed IsValid; empty when it passed.
  std::string ErrorMessage() override { return fErrorMessage; }

private:
  std::string fMailFrom;
  std::string fMailTo;
  std::string fBody;
  std::string fSubject;
  TMailFormat fFormat = TMailFormat::mfText;
  TStringList fAttachments;
  mutable std::string fErrorMessage; // the result of the last IsValid
};

/// The settings of an SMTP server.
class ISmtpTransportSettings : public virtual IValidate {
public:
  static constexpr TGuid IID{"{36C6E33A-18F3-4C02-9B10-C7A2A91E3EB9}"};
  virtual std::string GetUsername() const = 0;
  virtual void SetUsername(std::string pValue) = 0;
  virtual std::string GetPassword() const = 0;
  virtual void SetPassword(std::string pValue) = 0;
  virtual int32_t GetServerPort() const = 0;
  virtual void SetServerPort(int32_t pValue) = 0;
  virtual std::string GetServerAddress() const = 0;
  virtual void SetServerAddress(std::string pValue) = 0;
  virtual bool GetUseSSL() const = 0;
  virtual void SetUseSSL(bool pValue) = 0;
  virtual bool GetIsAuthenticationRequired() const = 0;
  virtual void SetIsAuthenticationRequired(bool pValue) = 0;
  /// The user let this server be reached without TLS (never with a
  /// password: authentication always demands TLS).
  virtual bool GetAllowUnencrypted() const = 0;
  virtual void SetAllowUnencrypted(bool pValue) = 0;
  /// Takes over server, port, user name, password and the TLS flag; the
  /// authentication flag too, or for CDO settings whether their
  /// authentication type is other than anonymous.
  virtual void Assign(const ISmtpTransportSettings& pValue) = 0;
};

/// The SMTP settings with CDO's send method, time-out and authentication
/// type.
class ICdoTransportSettings : public virtual ISmtpTransportSettings {
public:
  static constexpr TGuid IID{"{92415D24-1C2F-4B27-8EF4-7BFB19E479C5}"};
  virtual int32_t GetSenderPort() const = 0;
  /// Raises EInvalidArgumentValue "Invalid sender port: <n>" outside 0 to
  /// 65535; the current value again does nothing.
  virtual void SetSenderPort(int32_t pValue) = 0;
  /// Seconds.
  virtual int32_t GetConnectionTimeout() const = 0;
  virtual void SetConnectionTimeout(int32_t pValue) = 0;
  virtual TCdoAuthenticationType GetAuthenticationType() const = 0;
  virtual void SetAuthenticationType(TCdoAuthenticationType pValue) = 0;
  /// The SMTP values, then sender port, authentication type (the
  /// authentication flag follows it) and time-out.
  virtual void Assign(const ICdoTransportSettings& pValue) = 0;
  /// For CDO settings the overload above, else the SMTP values only.
  void Assign(const ISmtpTransportSettings& pValue) override = 0;
};

/// SMTP settings; the password is stored encrypted. Used on one thread at a
/// time (the settings' GUI thread; a send reads them on its worker).
class TSmtpTransportSettings : public TInterfacedPersistentRefCount,
                               public virtual ISmtpTransportSettings,
                               public IRttiObject {
public:
  /// Port 25, everything else empty or false.
  TSmtpTransportSettings() = default;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  std::string GetUsername() const override { return fUsername; }
  void SetUsername(std::string pValue) override;
  std::string GetPassword() const override { return fPassword; }
  void SetPassword(std::string pValue) override;
  int32_t GetServerPort() const override { return fServerPort; }
  void SetServerPort(int32_t pValue) override { fServerPort = pValue; }
  std::string GetServerAddress() const override { return fServerAddress; }
  void SetServerAddress(std::string pValue) override;
  bool GetUseSSL() const override { return fUseSSL; }
  void SetUseSSL(bool pValue) override;
  bool GetIsAuthenticationRequired() const override { return fIsAuthenticationRequired; }
  void SetIsAuthenticationRequired(bool pValue) override { fIsAuthenticationRequired = pValue; }
  /// Moves the password into the desktop's secret service (TCredentialStore,
  /// under "smtp", the server and the user) when it is not there yet; true
  /// when it is kept there, so the settings file need not hold it. A store
  /// that cannot take it leaves the password to the file, enciphered as
  /// before, so that nothing is lost. Blocking (a round trip to the service).
  bool KeepPasswordInSecretStore() const;
  /// The password: the one set, else the secret service's for the server and
  /// user (empty when it knows none). Blocking.
  std::string ResolvePassword() const;
  bool GetAllowUnencrypted() const override { return fAllowUnencrypted; }
  void SetAllowUnencrypted(bool pValue) override { fAllowUnencrypted = pValue; }
  void Assign(const ISmtpTransportSettings& pValue) override;
  using TPersistent::Assign;

  /// First failing rule: no server address, an invalid host name, an
  /// invalid port; the text goes to ErrorMessage.
  bool IsValid() override;
  std::string ErrorMessage() override { return fErrorMessage; }

protected:
  mutable std::string fErrorMessage; // the result of the last IsValid

private:
  std::string fServerAddress;
  int32_t fServerPort = 25;
  bool fUseSSL = false;
  std::string fUsername;
  std::string fPassword;
  bool fIsAuthenticationRequired = false;
  bool fAllowUnencrypted = false;
  /// The secret service holds the current password (reset by every change
  /// of server, user or password).
  mutable bool fPasswordInSecretStore = false;
};

/// SMTP settings for CDO: sender port 2 (a network SMTP server), time-out
/// 60 s, anonymous authentication.
class TCdoTransportSettings : public TSmtpTransportSettings, public virtual ICdoTransportSettings {
public:
  TCdoTransportSettings() = default;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  int32_t GetSenderPort() const override { return fSenderPort; }
  void SetSenderPort(int32_t pValue) override;
  int32_t GetConnectionTimeout() const override { return fConnectionTimeout; }
  void SetConnectionTimeout(int32_t pValue) override { fConnectionTimeout = pValue; }
  TCdoAuthenticationType GetAuthenticationType() const override { return fAuthenticationType; }
  void SetAuthenticationType(TCdoAuthenticationType pValue) override {
    fAuthenticationType = pValue;
  }
  void Assign(const ICdoTransportSettings& pValue) override;
  void Assign(const ISmtpTransportSettings& pValue) override;
  using TPersistent::Assign;

  /// The SMTP rules; then, with an authentication other than anonymous, an
  /// empty user name or password gives "Username and/or password not
  /// valid.".
  bool IsValid() override;

private:
  int32_t fSenderPort = 2;
  int32_t fConnectionTimeout = 60;
  TCdoAuthenticationType fAuthenticationType = TCdoAuthenticationType::cdoAnonymous;
};

/// A message sent through CDO. Made without settings it is the settings'
/// mail template, a holder of the message data.
class TCdoMessage : public TMail {
public:
  TCdoMessage() = default;
  /// Keeps the given settings object.
  explicit TCdoMessage(std::shared_ptr<ICdoTransportSettings> pTransportSettings);
  /// A new CDO settings object that takes over the given SMTP settings.
  explicit TCdoMessage(const ISmtpTransportSettings& pTransportSettings);

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  /// Null for the template.
  std::shared_ptr<ICdoTransportSettings> GetTransportSettings() const {
    return fTransportSettings;
  }
  /// Copies into the held settings object (making one when there is none).
  void SetTransportSettings(const ICdoTransportSettings& pValue);
  TCdoCharset GetEncoding() const { return fEncoding; }
  void SetEncoding(TCdoCharset pValue) { fEncoding = pValue; }

  /// CDO is a Windows component: on this system the message object cannot
  /// be created, which raises EOleError before anything is sent.
  void Send() override;

private:
  std::shared_ptr<ICdoTransportSettings> fTransportSettings;
  TCdoCharset fEncoding = TCdoCharset::ccUTF_8;
};

// ---------------------------------------------------------------------------
// Printer

/// The page orientation of a printer.
enum class TPrinterOrientation : uint8_t { poPortrait, poLandscape };
std::string_view EnumTypeName(TPrinterOrientation);
std::string_view EnumIdentifier(TPrinterOrientation pValue);

/// The process's printer: the list of printers, the current one and its
/// orientation. The printing subsystem installs its implementation with
/// SetPrinterInfo; implementations are thread-safe (the settings reach them
/// from worker items). Failures raise EPrinter (or EOSError).
class IPrinterInfo {
public:
  virtual ~IPrinterInfo() = default;
  /// The names of the installed printers, in the system's order.
  virtual TStringList GetPrinters() = 0;
  /// The index of the current printer in GetPrinters; -1 when none is
  /// selected.
  virtual int32_t GetPrinterIndex() = 0;
  /// Makes that printer current; EPrinter for an index out of range.
  virtual void SetPrinterIndex(int32_t pIndex) = 0;
  /// The system's default printer; empty when there is none.
  virtual std::string GetDefaultPrinterName() = 0;
  /// Whether the current printer is printing a job of this process now.
  virtual bool IsPrinting() = 0;
  /// The current printer's orientation; EPrinter when there is no printer.
  virtual TPrinterOrientation GetOrientation() = 0;
  virtual void SetOrientation(TPrinterOrientation pValue) = 0;
};

/// Installs the printer access; nullptr restores the built-in one, which
/// knows no printer. Thread-safe.
void SetPrinterInfo(std::shared_ptr<IPrinterInfo> pPrinterInfo);
/// The installed printer access (never null). Thread-safe.
std::shared_ptr<IPrinterInfo> GetPrinterInfo();

/// The printer tests and accessors the settings use, over GetPrinterInfo().
/// Thread-safe.
class TPrinterHelper {
public:
  /// True when a printer is selected. A printer or system error gives false;
  /// with pShowError the installed error dialog shows "Printer Error" and
  /// the message, otherwise it is written to the debug log.
  static bool IsPrinterAvailable(bool pShowError = false);
  /// IsPrinterAvailable and the printer is not printing now.
  static bool CanPrint(bool pShowError = false);
  /// The system's default printer; empty when there is none. Raises what
  /// the printer access raises.
  static std::string GetDefaultPrinterName();
  /// The name of the current printer; EPrinter "Printer selected is not
  /// valid" when none is selected.
  static std::string GetPrinterName();
  /// Makes the printer of that name (letter case ignored) current; false,
  /// and nothing changed, when no printer has that name.
  static bool SelectPrinter(std::string_view pName);
  static TPrinterOrientation GetPrinterOrientation();
  static void SetPrinterOrientation(TPrinterOrientation pValue);
};

} // namespace norvane
