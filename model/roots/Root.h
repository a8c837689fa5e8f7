// TBaseRoot: the common base of every scan root class. It keeps the root's
// path, title, state word, cancellation and dispose tokens and the observers
// of its items, runs the fill bracket (state bits, fill error, the finish
// notification) and resolves paths below the root to tree elements; the root
// classes of the sources build the tree and do the actual walk.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/GenericsDisposeToken.h"
#include "concurrency/GenericsObservable.h"
#include "concurrency/ThreadUtils.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/DateUtils.h"
#include "model/HierarchicalInterfaces.h"
#include "model/metadata/MetaDataCache.h"
#include "services/GlobalContainer.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace norvane {

/// The enumerator flags of the settings (none before the settings exist).
THierarchicalEnumeratorFlags SettingsEnumeratorFlags();

/// The observable of a root's items.
using IItemObservable = IObservable<std::shared_ptr<IHierarchicalObject>>;

/// The base of the scan roots. Root classes are registered in the global
/// container under "IHierarchicalRoot" + their protocol prefix and are made
/// with the TResolveArgs {owning IScanRoots, IHierarchicalEnumerator, path}
/// (see the TResolveArgs constructor). They implement GetRootElement and
/// Fill, set fMetaDataSupplier, fRootEnumerator and the scan time.
///
/// The state word changes only by atomic include and exclude (and by
/// SetRootState, which replaces it). Lifetimes are held by shared and weak
/// pointers, so no call can reach a freed token or owner. Thread-safe.
class TBaseRoot : public TDisposableObject,
                  public IHierarchicalRoot,
                  public IDisposeToken,
                  public ITerminatable,
                  public ICancellationIndicator,
                  public IItemObservable,
                  public IMetaDataSupplier,
                  public IRootOperations {
public:
  /// fPath := pPath, state rsUninitialized + rsQueryMetaData (0x201), a new
  /// item observable and dispose token, "/" as path delimiter.
  explicit TBaseRoot(std::string pPath);
  /// The container's constructor arguments {IScanRoots, enumerator, path}
  /// (the first two may be empty shared pointers). EArgumentException when
  /// they are not of these types.
  explicit TBaseRoot(const TResolveArgs& pArgs);
  ~TBaseRoot() override;

  TBaseRoot(const TBaseRoot&) = delete;
  TBaseRoot& operator=(const TBaseRoot&) = delete;

  // --- Lifetime ---------------------------------------------------------

  /// Disposes the dispose token, includes rsDisposed and excludes
  /// rsMonitored atomically, drops every item observer, then cancels.
  /// A second call does nothing more.
  void Dispose() override;
  /// Requests cancellation on the cancellation token and includes
  /// rsCanceled atomically; running fills see it through IsCanceled.
  virtual void Cancel();
  /// ITerminatable: Cancel.
  void Terminate() override { Cancel(); }
  /// True when the root was disposed, taken out of its registry (rsDisposed)
  /// or canceled. Never raises.
  bool IsCanceled() const;
  bool IsCancellationRequested() const override { return IsCanceled(); }
  /// IDisposeToken.
  bool IsDisposed() const override;
  /// The token items and background work hold to learn that the root went.
  std::shared_ptr<IDisposeToken> GetDisposeToken() const { return fDisposeToken; }
  /// The cancellation indicator of the root's work (the root itself as
  /// ICancellationIndicator; canceled also after Dispose).
  std::shared_ptr<ICancellationIndicator> GetCancellationIndicator();

  // --- States -----------------------------------------------------------

  TRootStates GetRootState() override;
  void SetRootState(TRootStates pStates) override;
  bool IncludeRootStates(TRootStates pStates) override;
  TRootStates ExcludeRootStates(TRootStates pStates) override;

  // --- Fill -------------------------------------------------------------

  /// The initial fill. Does nothing when a fill of the root is running
  /// already (rsScanning is included only when it was clear). Otherwise
  /// excludes rsUninitialized, forgets an earlier fill error and runs Fill.
  /// At the end rsScanning is excluded; on success rsQueryMetaData is
  /// excluded when nothing was found and rsScanFinished is included unless
  /// canceled. When Fill raises, the root keeps the error (GetFillError and
  /// the vt_Error text), rsScanFinished stays clear, so a later fill may
  /// retry it. The item observers hear tvoFinished (with the root element)
  /// after a fill that succeeded or failed, not after a canceled one nor on
  /// a disposed root. Never raises what Fill raised; logs it.
  void Initialize() override;
  /// The message of the last fill's failure; empty when the last fill
  /// succeeded or none ran.
  std::string GetFillError() const { return fFillError.Value(); }

  // --- Paths and texts --------------------------------------------------

  std::string GetPath() override { return fPath; }
  std::string ToString() override { return fPath; }
  std::string GetRootClassName() override { return ClassName(); }
  /// The title: the supplier's vt_Title of the root element when there is
  /// one and the root is not disposed, else the path (a URL without its
  /// credentials). Computed once and kept.
  virtual std::string GetTitle();
  /// The texts of the root node's columns: vt_FullPath, vt_DisplayPath (the
  /// path), vt_Name and vt_Title (the title), vt_Error (the fill error, else
  /// the root element's), vt_Percent (allocated of capacity, halves to even,
  /// then " %"), RootScanTimeColumn (ScanCaption), RootExcludedColumn (the
  /// count with thousands separators and "Excluded"; empty for 0); these
  /// also on a disposed root, which answers nothing else. Then
  /// RootPercentColumn (whole percent and "%"), the cache columns of the
  /// root element (vt_PathDelimiter falls back to the root's own "/"); any
  /// other column is the root element's text.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  /// The numeric values of the root node: RootClusterSizeColumn and the
  /// volume columns from the root element's cache, RootScanTimeColumn the
  /// scan time, other root columns the no-value marker, anything else the
  /// root element's value.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;
  /// Case-sensitive for native paths (see IHierarchicalRoot).
  std::shared_ptr<IStringEqualityComparer> GetPathComparer() override;

  /// The element of a path below the root (or below pStartElement); nullptr
  /// for a path above the root or outside it. Components are found (or,
  /// with pCreate, made) one level at a time with GetSubFolder. A URL is
  /// looked up only when the root (or start) is a URL of the same scheme
  /// whose host, taken as a mask, matches; it is compared without
  /// credentials and its names are percent-decoded.
  void FindElement(std::shared_ptr<IHierarchicalElement>& pElement, const std::string& pPath,
                   bool pCreate, THierarchicalObjectTypes pObjectTypes,
                   const std::shared_ptr<IHierarchicalElement>& pStartElement) override;
  /// An enumerator over the children of pItem (of the root for nullptr or
  /// the root element) through the global container's enumerator factory;
  /// nullptr when no source accepts the path, for an item without path and
  /// for a link below a plain folder unless pFlags follow links.
  std::shared_ptr<IHierarchicalEnumerator>
  CreateEnumeratorForPath(THierarchicalEnumeratorFlags pFlags,
                          const std::shared_ptr<IHierarchicalBase>& pItem) override;

  // --- Items ------------------------------------------------------------

  /// The root element's metadata cache; nullptr when it has none.
  std::shared_ptr<IMetaDataCache> GetRootMetaDataCache();
  std::shared_ptr<IMetaDataSupplier> GetMetaDataSupplier() const;
  /// IMetaDataSupplier, delegated to fMetaDataSupplier (Null without one).
  TVariant GetValue(const std::shared_ptr<IMetaDataFormatter>& pItem, const TShellColumnId& pColumn,
                    bool& pIsFinal) override;

  void Subscribe(
      const std::shared_ptr<IObserver<std::shared_ptr<IHierarchicalObject>>>& pObserver) override;
  void Unsubscribe(
      const std::shared_ptr<IObserver<std::shared_ptr<IHierarchicalObject>>>& pObserver) override;
  uint64_t ReserveSequence() override;
  void NotifyObservers(const std::shared_ptr<IHierarchicalObject>& pItem,
                       TElementOperation pOperation) override;
  void NotifyObservers(const std::shared_ptr<IHierarchicalObject>& pItem,
                       TElementOperation pOperation, uint64_t pSequence) override;

  /// The file operations of the root's source: resolved from the global
  /// container as "IRootOperations" + protocol prefix with the root as the
  /// one argument; nullptr for a disposed root, an empty prefix or when
  /// nothing is registered.
  virtual std::shared_ptr<IRootOperations> GetRootOperations();
  /// IRootOperations, delegated to GetRootOperations: false / nullptr
  /// without one.
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override;
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>& pItem,
                                      bool pForce) override;

  /// The registry that made the root; nullptr when none or gone (held
  /// weakly: the registry holds its roots).
  std::shared_ptr<IScanRoots> GetOwner() const { return fOwner.lock(); }
  /// The enumerator the root was made with; nullptr when none.
  std::shared_ptr<IHierarchicalEnumerator> GetRootEnumerator() const;
  /// The time of the last scan (0 when none ran).
  TVellFileTime GetScanTimeStamp() const;

protected:
  /// The walk of the source; runs on the thread that called Initialize.
  /// Answers whether anything (a file or a folder) was found. Raises on
  /// failure; polls IsCanceled.
  virtual bool Fill() = 0;
  /// The caption of the last scan (RootScanTimeColumn): empty without a
  /// scan time and for a scan at most 3 whole hours old today; " (Scan of
  /// <short time>)" for an older one today; " (Scan of <date>)" for a scan
  /// of another day or of a single-item root.
  std::string ScanCaption();
  /// The current time (tests of the caption give a fixed one).
  virtual TVellFileTime CurrentTime() const;
  /// The title when none is kept (see GetTitle).
  virtual std::string ComputeTitle();
  /// Records the scan time (root classes call it when their walk starts).
  void SetScanTimeStamp(TVellFileTime pTime);
  /// Set by root classes, before they are shared with other threads.
  void SetMetaDataSupplier(std::shared_ptr<IMetaDataSupplier> pSupplier);
  void SetRootEnumerator(std::shared_ptr<IHierarchicalEnumerator> pEnumerator);

private:
  /// The enumerator factory of the global container; nullptr when none.
  static std::shared_ptr<IHierarchicalEnumeratorFactory> Factory();
  std::string ProtocolPrefix();

  const std::string fPath;
  const char fPathDelimiter = '/';
  const std::shared_ptr<TDisposeToken> fDisposeToken;
  const std::shared_ptr<TObservable<std::shared_ptr<IHierarchicalObject>>> fObservers;
  const std::weak_ptr<IScanRoots> fOwner;
  CancellationToken fCancellationToken; // Created on first use; thread-safe itself.
  TThreadSafeString fTitle;
  TThreadSafeString fFillError;
  std::atomic<uint32_t> fState{0x201};
  std::atomic<int64_t> fScanTimeStamp{0};
  mutable TSlimReaderWriterLock fLock;
  std::shared_ptr<IMetaDataSupplier> fMetaDataSupplier;     // Guarded by fLock.
  std::shared_ptr<IHierarchicalEnumerator> fRootEnumerator; // Guarded by fLock.
};

} // namespace norvane
