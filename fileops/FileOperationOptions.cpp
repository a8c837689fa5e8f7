/*
 * Turns a file operation's options record into text and back: a summary line for people and a
 * switch form that the parser reads again. Writing appends one switch after another to a single
 * string; reading looks up each switch by name in the whole command line, so when switches
 * compete, the order of the lookups decides and not their order in the text. Flags and collision
 * behaviours travel as their enum identifiers, and both directions walk the same constant flag
 * table. No function here changes state outside its arguments and locals.
 */
#include "fileops/FileOperationOptions.h"

#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "model/ModelRecords.h"
#include "settings/DiskSpaceOptions.h"

#include <array>
#include <charconv>

namespace norvane {
namespace {

// The order here is the order in which flags appear in the switch text and in the summary. A flag
// left out of this table would be neither written, shown nor recognised when read.
constexpr std::array<TFileOperationFlag, 6> kFlags{
    TFileOperationFlag::PreservePermissions, TFileOperationFlag::DeleteEmptyFolders,
    TFileOperationFlag::CreateShortCuts,     TFileOperationFlag::CreateLinks,
    TFileOperationFlag::KeepAfterZip,        TFileOperationFlag::PreserveTimestamps};

// Searched by the parser for the IFEXISTS value. A behaviour missing here would still be written
// by ToCommandLineString but read back as KeepExisting.
constexpr std::array<TFileCollisionBehavior, 6> kCollisions{
    TFileCollisionBehavior::KeepExisting,         TFileCollisionBehavior::RenameExisting,
    TFileCollisionBehavior::ReplaceExisting,      TFileCollisionBehavior::ReplaceOlderExisting,
    TFileCollisionBehavior::RenameNewIfExisting, TFileCollisionBehavior::AskIfExisting};

// Used only to recognise parameters, not to parse them. Names are compared whole, so MOVE does not
// answer for MOVETO. A switch that the parser learns to read must be added here too, or
// HandlesCmdParameter denies it.
constexpr std::array<std::string_view, 13> kSwitches{
    "MOVETO", "COPYTO",           "MOVE",           "COPY",         "DELETE",
    "RECYCLE", "ZIP",             "EXECUTE",        "IFEXISTS",     "PRESERVEDIRLEVEL",
    "OPERATIONFLAGS", "OPERATIONLOG", "UNDOSCRIPT"};

// The types whose text carries a collision behaviour and a directory level; for the others both
// are left out of the summary and the switch form.
bool IsTransfer(TFileOperationType pType) {
  return pType == TFileOperationType::MoveOperation ||
         pType == TFileOperationType::CopyOperation || pType == TFileOperationType::ZipOperation;
}

std::string Quoted(std::string_view pText) { return "\"" + std::string(pText) + "\""; }

/// A value enclosed in double quotes unless it already is.
std::string SwitchValue(std::string_view pValue) {
  // Three characters are the least that hold a pair of quotes with something between them. So /dst
  // gains quotes, "/dst" stays as it is, and an empty value becomes an empty pair.
  if (pValue.size() >= 3 && pValue.front() == '"' && pValue.back() == '"')
    return std::string(pValue);
  return Quoted(pValue);
}

void AddSwitch(std::string& pText, std::string_view pName) {
  // The blank goes before every switch, so callers can append without asking whether the text is
  // still empty; a finished switch form therefore starts with a blank.
  pText += " /";
  pText += pName;
}

void AddSwitch(std::string& pText, std::string_view pName, std::string_view pValue) {
  AddSwitch(pText, pName);
  pText += " ";
  pText += SwitchValue(pValue);
}

std::string Unquote(std::string pValue) {
  // The length test keeps a lone quote from counting as both the opening and the closing one. Just
  // one pair is removed, and an empty pair gives an empty value.
  if (pValue.size() >= 2 && pValue.front() == '"' && pValue.back() == '"')
    return pValue.substr(1, pValue.size() - 2);
  return pValue;
}

// For values that are not paths, such as flag lists, behaviours and levels: they must reach their
// parsers without variable expansion or path normalising.
std::string RawValue(std::string_view pCommandLine, std::string_view pSwitch) {
  return Unquote(TVellCommandLineParser::FindPathAfterSwitch(pSwitch, pCommandLine));
}

std::string PathValue(std::string_view pCommandLine, std::string_view pSwitch) {
  std::string value = RawValue(pCommandLine, pSwitch);
  // Callers take an empty result to mean that the switch gives no value, so emptiness must survive
  // and is not handed to MakeCanonic. "Recycle Bin" is a marker and not a path; it stays verbatim
  // because the MOVETO branch compares against it.
  if (value.empty() || SameText(value, "Recycle Bin"))
    return value;
  return TPath::MakeCanonic(ExpandPathVariables(value));
}

} // namespace

TFileOperationOptions
TFileOperationOptionsText::CreateFromShellCommand(const TShellCommand& pShellCommand) {
  TFileOperationType type;
  if (pShellCommand.Equals(std::string_view("compress")))
    type = TFileOperationType::CompressOperation;
  else if (pShellCommand.Equals(std::string_view("decompress")))
    type = TFileOperationType::DeCompressOperation;
  else
    // The text as the program has always spelled it.
    throw EInvalidOperation("Unsuppoorted command: " + pShellCommand.ToCommand());
  return TFileOperationOptions::Create(pShellCommand.Destination, type, {},
                                       TFileCollisionBehavior::KeepExisting, 0);
}

std::string TFileOperationOptionsText::FlagDisplayText(TFileOperationFlag pFlag) {
  switch (pFlag) {
  case TFileOperationFlag::PreservePermissions:
    return Translate("Preserve Permissions");
  case TFileOperationFlag::DeleteEmptyFolders:
    return Translate("Delete empty folders");
  case TFileOperationFlag::CreateShortCuts:
    return Translate("Create shortcuts");
  case TFileOperationFlag::CreateLinks:
    return Translate("Create links");
  case TFileOperationFlag::KeepAfterZip:
    return Translate("Keep original files after zip");
  case TFileOperationFlag::PreserveTimestamps:
    return Translate("Preserve timestamps");
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so compilers
  // that warn about unhandled enumerators point here when a flag is added.
  throw UnknownEnum(pFlag);
}

std::string TFileOperationOptionsText::CollisionDisplayText(TFileCollisionBehavior pValue) {
  switch (pValue) {
  case TFileCollisionBehavior::KeepExisting:
    return Translate("Keep existing files");
  case TFileCollisionBehavior::RenameExisting:
    return Translate("Rename existing files");
  case TFileCollisionBehavior::ReplaceExisting:
    return Translate("Replace existing files");
  case TFileCollisionBehavior::ReplaceOlderExisting:
    return Translate("Replace older existing files");
  case TFileCollisionBehavior::RenameNewIfExisting:
    return Translate("Rename existing new files");
  case TFileCollisionBehavior::AskIfExisting:
    return Translate("Ask for existing files");
  }
  throw UnknownEnum(pValue);
}

std::string TFileOperationOptionsText::GetCollisionBehaviorName(TFileCollisionBehavior pValue) {
  const std::string_view name = EnumIdentifier(pValue);
  // The name ends up as the IFEXISTS value, so a value without an identifier raises instead of
  // producing a switch with nothing in it.
  if (name.empty())
    throw UnknownEnum(pValue);
  return std::string(name);
}

std::string TFileOperationOptionsText::FlagsToString(TFileOperationFlags pFlags) {
  std::string text = "[";
  for (TFileOperationFlag flag : kFlags) {
    if (!pFlags.Contains(flag))
      continue;
    // The text starts as "[", so a size above 1 means that a flag has been written already. Two
    // flags give "[PreservePermissions,CreateLinks]", none gives "[]".
    if (text.size() > 1)
      text += ",";
    text += EnumIdentifier(flag);
  }
  return text + "]";
}

// Flags are only added: what the caller already has in pFlags stays set, so start from an empty
// set to get exactly what the text names.
void TFileOperationOptionsText::StringToFlags(TFileOperationFlags& pFlags, std::string_view pText) {
  size_t start = 0;
  bool quoted = false;
  // The index runs one past the end so that the last part, which no comma follows, is closed as
  // well. "[CreateLinks, keepafterzip]" splits into "[CreateLinks" and " keepafterzip]"; with
  // brackets dropped and blanks trimmed, both name a flag.
  for (size_t i = 0; i <= pText.size(); ++i) {
    // A comma between double quotes does not split. The quotes themselves are dropped further
    // down, when the part is copied.
    if (i < pText.size() && pText[i] == '"')
      quoted = !quoted;
    if (i < pText.size() && (pText[i] != ',' || quoted))
      continue;
    std::string part;
    for (char c : pText.substr(start, i - start))
      if (c != '[' && c != ']' && c != '"')
        part += c;
    const std::string_view name = Trim(part);
    for (TFileOperationFlag flag : kFlags)
      if (!name.empty() && SameText(name, EnumIdentifier(flag)))
        pFlags.Include(flag);
    start = i + 1;
  }
}

TFileCopyOptions TFileOperationOptionsText::GetFileCopyOptions(TFileOperationFlags pFlags) {
  TLinkType link = TLinkType::ltNone;
  // One link kind is passed on, so when both flags are set shortcuts win over links.
  if (pFlags.Contains(TFileOperationFlag::CreateShortCuts))
    link = TLinkType::ltShortCut;
  else if (pFlags.Contains(TFileOperationFlag::CreateLinks))
    link = TLinkType::ltAuto;
  return TFileCopyOptions::Create(pFlags.Contains(TFileOperationFlag::PreservePermissions),
                                  pFlags.Contains(TFileOperationFlag::PreserveTimestamps), link,
                                  pFlags.Contains(TFileOperationFlag::DeleteEmptyFolders), true,
                                  true, 0);
}

uint8_t TFileOperationOptionsText::GetFolderCopyFlags(TFileOperationFlags pFlags) {
  // The two bits are independent: permissions alone give 1, timestamps alone 2, both 3, neither 0.
  return static_cast<uint8_t>((pFlags.Contains(TFileOperationFlag::PreservePermissions) ? 1 : 0) |
                              (pFlags.Contains(TFileOperationFlag::PreserveTimestamps) ? 2 : 0));
}

std::string TFileOperationOptionsText::ToHumanReadableString(const TFileOperationOptions& pOptions) {
  std::string operation;
  switch (pOptions.OperationType) {
  case TFileOperationType::NoOperation:
    return {};
  case TFileOperationType::MoveOperation:
    operation = Translate("Move to:");
    break;
  case TFileOperationType::CopyOperation:
    operation = Translate("Copy to:");
    break;
  case TFileOperationType::ZipOperation:
    operation = Translate("Zip to:");
    break;
  case TFileOperationType::ExecOperation:
    operation = Translate("Execute with:");
    break;
  case TFileOperationType::DeleteOperation:
    operation = Translate("Move to Recycle Bin");
    break;
  case TFileOperationType::DeleteNoUndoOperation:
    operation = Translate("Delete");
    break;
  default:
    break;
  }
  const bool withDestination = pOptions.OperationType == TFileOperationType::MoveOperation ||
                               pOptions.OperationType == TFileOperationType::CopyOperation ||
                               pOptions.OperationType == TFileOperationType::ZipOperation ||
                               pOptions.OperationType == TFileOperationType::ExecOperation;
  if (withDestination && !pOptions.Destination.empty())
    operation += " " + Quoted(pOptions.Destination);
  std::vector<std::string> parts;
  if (IsTransfer(pOptions.OperationType)) {
    parts.push_back(CollisionDisplayText(pOptions.CollisionBehavior));
    // A level of -1 means that none is set and is not shown; 0 is a real level and appears as "0".
    if (pOptions.PreserveDirLevel != -1)
      parts.push_back(FormatPlaceholders1(Translate("Directory level: {0}"),
                                          Quoted(std::to_string(pOptions.PreserveDirLevel))));
  }
  // Unlike the collision text, flags are listed for every operation type that gets this far,
  // whether or not the type is a transfer.
  for (TFileOperationFlag flag : kFlags)
    if (pOptions.Flags.Contains(flag))
      parts.push_back(FlagDisplayText(flag));
  if (pOptions.CreateLogFile)
    parts.push_back(Translate("Create Log file"));
  if (pOptions.CreateUndoScript)
    parts.push_back(Translate("Create Undo script"));
  // The brackets are written even when there are no parts. A move to /dst at level 2 without flags
  // reads: Move to: "/dst", [Keep existing files, Directory level: "2"].
  std::string text = operation + ", [";
  for (size_t i = 0; i < parts.size(); ++i)
    text += (i ? ", " : "") + parts[i];
  return text + "]";
}

std::string TFileOperationOptionsText::ToCommandLineString(const TFileOperationOptions& pOptions) {
  std::string text;
  // Without a destination the bare switch is written, not one followed by an empty pair of quotes.
  auto withDestination = [&](std::string_view pName) {
    if (pOptions.Destination.empty())
      AddSwitch(text, pName);
    else
      AddSwitch(text, pName, pOptions.Destination);
  };
  switch (pOptions.OperationType) {
  case TFileOperationType::NoOperation:
    return {};
  case TFileOperationType::MoveOperation:
    withDestination("MOVE");
    break;
  case TFileOperationType::CopyOperation:
    withDestination("COPY");
    break;
  case TFileOperationType::ZipOperation:
    withDestination("ZIP");
    break;
  case TFileOperationType::ExecOperation:
    withDestination("EXECUTE");
    break;
  case TFileOperationType::DeleteOperation:
    AddSwitch(text, "RECYCLE");
    break;
  case TFileOperationType::DeleteNoUndoOperation:
    AddSwitch(text, "DELETE");
    break;
  default:
    break;
  }
  if (IsTransfer(pOptions.OperationType)) {
    AddSwitch(text, "IFEXISTS", GetCollisionBehaviorName(pOptions.CollisionBehavior));
    // The level is left out at -1 because the parser starts from -1 when PRESERVEDIRLEVEL is
    // absent, so the record reads back the same.
    if (pOptions.PreserveDirLevel != -1)
      AddSwitch(text, "PRESERVEDIRLEVEL", std::to_string(pOptions.PreserveDirLevel));
  }
  if (!pOptions.Flags.Empty())
    AddSwitch(text, "OPERATIONFLAGS", FlagsToString(pOptions.Flags));
  if (pOptions.CreateLogFile)
    AddSwitch(text, "OPERATIONLOG", pOptions.LogFileName);
  if (pOptions.CreateUndoScript)
    AddSwitch(text, "UNDOSCRIPT", pOptions.UndoScriptName);
  return text;
}

std::string TFileOperationOptionsText::AddDateSuffix(std::string_view pPath,
                                                     std::string_view pDateText) {
  // The extension is cut off by its length and put back after the date: "/out/a.zip" with "_x"
  // gives "/out/a_x.zip". A path without an extension gets the date at its very end.
  const std::string extension = TPath::ExtractFileExtension(pPath, 32);
  std::string base(pPath.substr(0, pPath.size() - extension.size()));
  return base + std::string(pDateText) + extension;
}

TFileOperationOptions
TFileOperationOptionsText::AssignFromCommandLineString(std::string_view pCommandLine,
                                                       const TFileOperationOptions& pLastUsed,
                                                       bool pDateSwitch) {
  // The clock is read only when a date is wanted. Only zip destinations go through this helper;
  // other destinations keep their names.
  auto dated = [&](const std::string& pPath) {
    return pDateSwitch ? AddDateSuffix(pPath, TDateUtils::GetPrefixByDateTime(TDateUtils::Now()))
                       : pPath;
  };
  TFileOperationType type = TFileOperationType::NoOperation;
  std::string destination;
  if (std::string value = PathValue(pCommandLine, "COPYTO"); !value.empty()) {
    type = TFileOperationType::CopyOperation;
    destination = value;
  }
  // Read after COPYTO, so MOVETO wins when both carry a value. The value itself then picks the
  // operation: the recycle bin marker deletes, a .zip name packs, and anything else moves.
  if (std::string value = PathValue(pCommandLine, "MOVETO"); !value.empty()) {
    destination = value;
    if (SameText(value, "Recycle Bin")) {
      type = TFileOperationType::DeleteOperation;
    } else if (HasFileExtension(value, ".zip")) {
      type = TFileOperationType::ZipOperation;
      destination = dated(value);
    } else {
      // An existing file as the destination of a move is not a program to
      // start: only EXECUTE runs one.
      type = TFileOperationType::MoveOperation;
    }
  }
  if (type != TFileOperationType::NoOperation) {
    // On this path the collision behaviour, flags, level, log and undo script settings all come
    // from the last used record; OPERATIONFLAGS, IFEXISTS and the other switches below are not
    // read.
    TFileOperationOptions result = pLastUsed;
    result.OperationType = type;
    result.Destination = destination;
    return result;
  }
  const std::pair<std::string_view, TFileOperationType> kTypeSwitches[] = {
      {"MOVE", TFileOperationType::MoveOperation},
      {"COPY", TFileOperationType::CopyOperation},
      {"EXECUTE", TFileOperationType::ExecOperation},
      {"ZIP", TFileOperationType::ZipOperation}};
  // There is no break, so the last entry with a value wins: with both MOVE and ZIP given, the
  // operation is ZIP and the destination is the one from ZIP. A switch without a value changes
  // nothing.
  for (const auto& [name, switchType] : kTypeSwitches) {
    std::string value = PathValue(pCommandLine, name);
    if (value.empty())
      continue;
    type = switchType;
    destination = switchType == TFileOperationType::ZipOperation ? dated(value) : value;
  }
  // These two take no value, so their presence alone counts. Coming after the loop they override
  // its type, and DELETE, tested last, overrides RECYCLE. A destination found by the loop stays in
  // the record.
  if (TVellCommandLineParser::FindSwitch("RECYCLE", pCommandLine))
    type = TFileOperationType::DeleteOperation;
  if (TVellCommandLineParser::FindSwitch("DELETE", pCommandLine))
    type = TFileOperationType::DeleteNoUndoOperation;
  TFileOperationFlags flags;
  StringToFlags(flags, RawValue(pCommandLine, "OPERATIONFLAGS"));
  TFileCollisionBehavior collision = TFileCollisionBehavior::KeepExisting;
  const std::string ifExists = RawValue(pCommandLine, "IFEXISTS");
  for (TFileCollisionBehavior value : kCollisions)
    if (SameText(ifExists, EnumIdentifier(value)))
      collision = value;
  int level = -1;
  const std::string levelText = RawValue(pCommandLine, "PRESERVEDIRLEVEL");
  int parsed = 0;
  const auto [end, error] =
      std::from_chars(levelText.data(), levelText.data() + levelText.size(), parsed);
  // The whole text must be a number that fits an int. "2" gives 2, while "2x", "+2", a leading
  // blank or an overflow leaves the level at -1.
  if (error == std::errc() && end == levelText.data() + levelText.size() && !levelText.empty())
    level = parsed;
  TFileOperationOptions result =
      TFileOperationOptions::Create(destination, type, flags, collision, level);
  // Naming a file is what turns the log on; the undo script below follows the same rule.
  if (std::string log = PathValue(pCommandLine, "OPERATIONLOG"); !log.empty()) {
    result.CreateLogFile = true;
    result.LogFileName = log;
  }
  if (std::string undo = PathValue(pCommandLine, "UNDOSCRIPT"); !undo.empty()) {
    result.CreateUndoScript = true;
    result.UndoScriptName = undo;
  }
  return result;
}

TFileOperationOptions
TFileOperationOptionsText::AssignFromCommandLineString(std::string_view pCommandLine) {
  // The cast gives null when there is no instance or it is of another type; the defaults then
  // stand in for the last used options.
  const auto* settings =
      dynamic_cast<const TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance());
  return AssignFromCommandLineString(
      pCommandLine,
      settings ? settings->GetLastUsedFileOperationOptions() : TFileOperationOptions::Default(),
      TVellCommandLineParser::FindSwitch("DATE"));
}

bool TFileOperationOptionsText::HandlesCmdParameter(std::string_view pParameter,
                                                    TValueExpected& pValueExpected) {
  if (pParameter.empty() || pParameter.front() != '/')
    return false;
  const std::string_view name = pParameter.substr(1);
  for (std::string_view candidate : kSwitches) {
    if (!SameText(name, candidate))
      continue;
    // The test uses the table's spelling and not the caller's, so "/delete" is recognised as well.
    // When no name matches, pValueExpected is left untouched.
    pValueExpected = (candidate == "DELETE" || candidate == "RECYCLE") ? TValueExpected::veNo
                                                                        : TValueExpected::veYes;
    return true;
  }
  return false;
}

} // namespace norvane
