// The JSON result enumerator: remote search services answer with a JSON
// document holding a list of hits; this enumerator walks that list as one
// flat level, reading each hit's name, path, size, dates and columns from
// named JSON fields (TJSONMapper: column -> field name). The base of the
// index-server and the SharePoint search enumerators.
#pragma once

#include "sources/filesystem/HierarchicalEnumerator.h"

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The process-wide table from column to JSON field name of the JSON result
/// enumerators. Fixed at compile time, so it is always filled. Thread-safe.
class TJSONMapper {
public:
  TJSONMapper() = delete;
  /// The field name of a column; empty when the table has none.
  static std::string GetField(const TShellColumnId& pMetaData);
  /// The column whose field name equals pField ignoring ASCII case; the
  /// invalid (empty) column when none does. "createdBy" answers vt_Owner
  /// (the first of the two columns that share it).
  static TShellColumnId GetMetaData(std::string_view pField);
};

/// A flat enumerator over the hits of a JSON document. The hits are the
/// elements of the array at GetResultListPath; each element's
/// GetResultObject carries the fields. The list is built on first use.
///
/// Failure: a document without the hits array (or with another type there)
/// yields no items and writes one debug-log line; a field that is missing
/// or has another type counts as missing (the column falls back to the base
/// enumerator's value). Raises nothing while enumerating.
///
/// One thread at a time, like every enumerator.
class TVellJSONEnumerator : public TBaseHierarchicalEnumerator {
public:
  /// Takes the whole response document (may be null: no items) and the
  /// optional list of wanted fields, kept for descendants.
  TVellJSONEnumerator(std::shared_ptr<const nlohmann::json> pJSONObject,
                      std::vector<std::string> pMetaData,
                      THierarchicalEnumeratorOptions pOptions = {});
  ~TVellJSONEnumerator() override;

  /// The JSON field name of a column (TJSONMapper::GetField here).
  virtual std::string MetadataToField(const TShellColumnId& pColumn);
  /// The path of the hits array in the document, in the dotted form
  /// "a[0].b" ("value[0].hitsContainers[0].hits" here, the Microsoft Graph
  /// search layout).
  virtual std::string GetResultListPath();
  /// The object of one hit that carries the fields: a copy of its
  /// "resource.fields" object here; an empty object when there is none.
  virtual nlohmann::json GetResultObject(const nlohmann::json& pHit);

  /// Advances to the next hit; false past the last one.
  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  /// The field of the column as text; for vt_PathWithoutName without field
  /// the parent folder of GetFullPath; otherwise the base's text.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  /// The field of the column as 64-bit integer; otherwise the base's value.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;
  /// The field of vt_FullPath; otherwise the base's full path.
  std::string GetFullPath() override;
  /// The field of vt_Name; empty when missing.
  std::string GetObjectName() override;
  int64_t GetSize() override;
  TVellFileTime GetLastChangeDate() override;
  TVellFileTime GetCreationDate() override;
  /// Always 0: hits carry no trusted attributes.
  TAttributes GetAttributes() override { return 0; }
  /// Hits have no children here.
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override {
    return nullptr;
  }
  /// The topmost root path of GetFullPath; empty when that is empty.
  std::string GetEnumeratedPath() override;

  /// The number of hits (builds the list).
  size_t GetHitCount();

  /// The value at a dotted path ("a[0].b.c") below pRoot; nullptr when a
  /// part is missing or of another type. Pure.
  static const nlohmann::json* FindPath(const nlohmann::json& pRoot, std::string_view pPath);

protected:
  /// The current hit's field object; nullptr before Next or past the end.
  const nlohmann::json* CurrentHit();
  /// The current hit's field as text / integer / file time; false when
  /// missing or of another type.
  bool TryGetText(std::string_view pField, std::string& pValue);
  bool TryGetInteger(std::string_view pField, int64_t& pValue);
  bool TryGetDate(std::string_view pField, TVellFileTime& pValue);
  /// Replaces the document (paging): the result list is rebuilt from it.
  void SetDocument(std::shared_ptr<const nlohmann::json> pJSONObject);
  /// The whole document; may be null.
  const std::shared_ptr<const nlohmann::json>& GetDocument() const { return fJSONToEnumerate; }
  /// The list of wanted fields given at construction.
  const std::vector<std::string>& GetMetaDataFields() const { return fMetaData; }
  /// The hits as built by GetResultObject (built on first use).
  const std::vector<nlohmann::json>& GetResultList();
  int64_t GetCurrentIndex() const { return fCurrentIndex; }

private:
  std::vector<std::string> fMetaData;
  std::unique_ptr<std::vector<nlohmann::json>> fResultList;
  std::shared_ptr<const nlohmann::json> fJSONToEnumerate;
  int64_t fCurrentIndex = -1;
};

} // namespace norvane
