// Every sentence a user can see, in both languages, keyed by what it means: labels, status lines,
// toasts, the log, errors, the doctor's verdicts and the command-line tool's messages. Lower
// layers report what happened as a Message (a key and its values); the layer that shows it
// renders the words in the language of the moment, so a log kept as Messages reads in the
// language chosen now. A widget's "##id" is added by Label() and never depends on the language.
// To add texts: a key here, a row in texts.cpp (the build checks that rows and keys stay in the
// same order; scripts/check_texts.py that no Cyrillic literal lives anywhere else).
#pragma once
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

enum class TextId {
  // Header (root screen).
  SettingsButton,
  BackButton,
  ExpireNone,
  ExpireActive,
  ExpireManual,
  SubscriptionPrefix,
  // Import panel.
  ImportTitle,
  SubNameHint,
  PasteButton,
  PasteLoading,
  QrButton,
  QrReading,
  ManualButton,
  SupportedFormats,
  PickerTitle,  // the picture dialog's title (the desktop's dialog and the drawn picker)
  PickerOpen,   // the drawn picker's confirm button (it cancels with CancelButton)
  // Floating buttons and contact menu.
  SupportTooltip,
  ContactApp,
  ContactWeb,
  OpeningWeb,
  LinkOpenFailed,
  // Tunnel card.
  TunnelTitle,
  ExternalIp,
  ExitCountry,
  ClickToCopyIp,
  IpCopiedToast,
  ReconnectTooltip,
  ReconnectWhenConnected,
  Reconnecting,
  NoLocation,
  Connect,
  Connecting,
  Disconnect,
  Disconnecting,
  // Nodes panel.
  NodesTitle,
  BestButton,
  CloseButton,
  FilterHint,
  PingNodesTooltip,
  UpdateSubscriptionTooltip,
  AddManualKeyTooltip,
  NodesStatus,
  NodesLeft,
  MenuConnect,
  MenuFavorite,
  MenuUnfavorite,
  MenuRename,
  MenuCopyKey,
  MenuDeleteNode,
  ManualMarker,
  ListEmpty,
  ListLoading,
  NothingFound,  // the filter matches no node
  ClearFilter,
  KeyCopied,
  ToastClickToCopy,
  CommandCopied,
  ToastClickToUndo,
  // Settings screen.
  AppearanceTitle,
  LanguageLabel,
  LanguageSwitched,
  AccentLabel,
  ThemeSaved,
  ReduceMotionLabel,
  TunnelSettingsTitle,
  RoutingLabel,
  TunnelModeLabel,
  TunNeedsAdmin,
  RestartAsAdmin,
  // Where the core gets the capability instead (Linux): what the button does there.
  TunNeedsCoreRights,
  GrantTunRights,
  IpPreferLabel,
  DnsLabel,
  AdBlockLabel,
  FragmentLabel,
  MuxLabel,
  AllowLanLabel,
  PingSystemTitle,
  PingMethodLabel,
  CheckTargetLabel,
  GameModeLabel,
  InsecureLabel,
  FailoverLabel,
  AutoconnectLabel,
  AutostartLabel,
  AutostartAtLoginLabel,  // a system other than Windows
  DeviceLabel,
  LogsTitle,
  HideLogs,
  ShowLogs,
  WhatsNew,
  CoreIdle,
  CopyLogs,
  LogsCopied,
  ResetListButton,
  RulesTitle,
  RulesHint,
  RulesEmpty,
  RuleActionProxy,
  RuleActionDirect,
  RuleActionBlock,
  RuleKindSite,
  RuleKindAddress,
  RuleKindApp,
  RuleFormKind,
  RuleFormAction,
  RuleHintSite,
  RuleHintAddress,
  RuleHintApp,
  RuleNotOfKind,
  RulesPasteHint,
  RulesPasteAdd,
  RulesExport,
  RulesCopied,
  RulesAdded,
  RulesNothingAdded,
  RuleLine,
  RuleErrMissingMatch,
  RuleErrUnknownAction,
  RuleErrEmptyValue,
  RuleErrBadDomain,
  RuleErrBadAddress,
  RuleErrBadCategory,
  RuleErrBadRegexp,
  RuleErrBadApp,
  RuleErrCoreLacksApps,
  RuleErrCoreRefused,
  RulesCoreChecking,
  RuleDragHint,
  RulesAppsGreyed,
  RulesAppsMode,
  AppsModeDirect,
  AppsModeOnly,
  RulesProxyModeNote,
  WhichRuleLabel,
  WhichRuleHint,
  VerdictUser,
  VerdictAds,
  VerdictPreset,
  VerdictDefault,
  VerdictOnlyApps,
  VerdictUnchecked,
  // Option labels of the settings' combo boxes.
  LangRu,
  LangEn,
  RouteMixed,
  RouteOnlyBlocked,
  RouteGlobal,
  ModeProxy,
  ModeTun,
  IpIpv4,
  IpAuto,
  IpIpv6,
  DnsCloudflare,
  DnsAdGuard,
  DnsQuad9,
  DnsGoogle,
  PingReal,
  PingAuto,
  PingTcp,
  PingIcmp,
  TargetCloudflare,
  TargetGoogle,
  // Dialogs.
  ManualTitle,
  ManualHelp,
  ManualAliasHint,
  ManualSubNameHint,
  KeysParsed,
  ParsedErrors,
  SubscriptionDetected,
  KeysReadWhenAdded,
  AddedPrefix,
  DuplicatesPrefix,
  AddButton,
  PasteShort,
  QrShort,  // the manual dialog's QR picture button
  CancelButton,
  RenameTitle,
  RenameHelp,
  SaveButton,
  ResetTitle,
  ResetText,
  YesCountdownPrefix,
  YesCountdownSuffix,
  YesButton,
  NoButton,
  SupportTitle,
  SupportThanks,
  ScanToDonate,
  CloseUpper,
  ChangelogTitle,
  UpdateTitle,
  NoDetails,
  DownloadButton,
  DownloadLinkRefused,
  LaterButton,

  // Start, saving and toasts (App).
  ImportHint,
  ReadyStatus,
  ClientStarted,
  ClientStartedAutostart,
  ClientStartedSessionAutostart,
  SaveListFailed,
  Sentence,
  // Tunnel (App).
  OtherVpnActive,
  ConnectCancelled,
  StartingTunnel,
  IpChecking,
  CountryWaiting,
  IpNoAnswer,
  CountryChangeNode,
  DisconnectingStatus,
  ReconnectingToApply,
  ActiveStatus,
  ActiveWithPing,
  SwitchedTo,
  ErrorStatus,
  NodeLinkLost,
  LinkLost,
  NodeSilentCount,
  NodeSilent,
  FailoverOff,
  NoReserveNodes,
  FailoverLog,
  FailoverToast,
  // Subscription and external IP (App).
  LoadingSubscription,
  SubscriptionNodeRejected,
  NodesLoaded,
  NodesLoadedRejected,
  SubscriptionError,
  ExternalIpLog,
  ExternalIpUnknown,
  ExpiryUntil,
  // Node list (App).
  ClipboardEmpty,
  NothingEntered,
  KeysAddedCount,
  KeysAddedWithErrors,
  KeyRejected,
  AddedToFavorites,
  RemovedFromFavorites,
  NodeDeleted,
  ListCleared,
  NodesClearedLog,
  BestNodeToast,
  MeasuringLatency,
  // Autostart and TUN rights (App).
  AutostartOn,
  AutostartOff,
  AutostartFailed,
  GrantPkexecMissing,
  GrantSetcapMissing,
  GrantCoreMissing,
  GrantRefused,
  GrantFailed,
  WithCode,
  GrantRunByHand,
  TunGrantAsking,
  TunGrantedLog,
  TunGranted,
  TunNotGranted,
  // The list's file (App).
  SaveFileFailed,
  StoreBusy,
  FileSetAside,
  SetAsideFailed,
  // The connection manager.
  TunNeedsAdminMsg,
  TunNeedsCoreRightsMsg,
  KeyNotParsed,
  NoFreePorts,
  PortBusy,
  ConfigUnwritable,
  StartFailed,
  CoreUntied,
  CoreExitedAtStart,
  ConnectedLog,
  ConnectError,
  TunnelStopped,
  Disconnected,
  CoreDied,
  CoreLost,
  // Finding the core.
  CoreMissingTwo,
  CoreMissingTwoPath,
  CoreMissingOne,
  CoreMissingWarning,
  PlacesTwo,
  PlacesOnPath,
  // HTTP and the subscription download.
  HttpInvalidUrl,
  HttpTimeout,
  HttpCannotConnect,
  HttpNameNotFound,
  HttpTlsError,
  HttpOtherError,
  HttpCancelled,
  SubscriptionUnavailable,
  BodyTooLarge,
  SubscriptionHttpStatus,
  NoSupportedNodes,
  ProbeBatchRefused,
  ListAnd,

  // Tiles, the core's diagnostics.
  IpDisconnected,
  CoreNoDetails,
  CoreVlessWithoutTls,
  CoreNoAllowInsecure,
  CoreTooOld,
  AllowInsecureRemoved,

  // QR import.
  QrCannotRead,
  QrUnsupportedFormat,
  QrNotRecognised,

  // Reading keys.
  KeyRefusedAs,
  NoKeysFound,
  NotALink,
  LinkNoPort,
  BadIpv6,
  LinkNoHost,
  BadPort,
  BadHostChar,
  JsonKeyTooLarge,
  JsonKeyTooDeep,
  KeyTooLong,
  NoTrojanPassword,
  NoUserUuid,
  VmessBadBase64,
  VmessNotJson,
  VmessNoAddress,
  SsPluginsUnsupported,
  SsBadUserinfo,
  SsNoMethod,
  SsUndecodable,
  Hy2ObfsUnsupported,
  JsonKeyBadBase64,
  JsonKeyNotObject,
  ConfigNoProxyOutbound,
  BadCharInKey,
  BadCharInField,
  UnsupportedKeyFormat,
  RealityNoPublicKey,
  UnknownSecurity,
  UnknownTransport,

  // The node doctor.
  DoctorNoServer,
  Joined,  // two pieces of one line, joined as they are (the doctor's facts grow piece by piece)
  DoctorIpLiteral,
  DoctorResolverSlow,
  DoctorNameNoAddress,
  DoctorNoSuchName,
  DoctorUdpNoTcp,
  DoctorConnectedIn,
  DoctorRefused,
  DoctorReset,
  DoctorTimedOut,
  DoctorCannotConnect,
  DoctorNotTlsServer,
  DoctorTlsAlert,
  DoctorResetAfterHello,
  DoctorClosedAfterHello,
  DoctorNoReconnect,
  DoctorWithoutSni,
  DoctorNoTls,
  DoctorTlsInQuic,
  DoctorHandshakeNoConnect,
  DoctorHandshakeFailed,
  DoctorValidUntil,
  DoctorVerifies,
  DoctorExpiredMark,
  DoctorUntrustedMark,
  DoctorNotValidFor,
  DoctorRealityUnchecked,
  DoctorInsecureIgnored,
  DoctorKeyAllowsInsecure,
  DoctorCoreNotInstalled,
  DoctorConfigAccepted,
  DoctorCoreTestSlow,
  DoctorMs,
  DoctorTunnelSilent,
  DoctorCoreSaysFact,
  DoctorStepOutOfTime,
  // Verdicts, one per outcome.
  DoctorWorks,
  DoctorBadKey,
  DoctorHostNotFound,
  DoctorPortClosed,
  DoctorNoAnswer,
  DoctorSniFiltered,
  DoctorTlsProblem,
  DoctorNotTls,
  DoctorCoreRefuses,
  DoctorKeyNotAccepted,
  DoctorNoCore,
  DoctorCancelled,
  DoctorTryFragment,
  DoctorCertExpiredOn,
  DoctorCertUntrusted,
  DoctorCertOtherName,
  DoctorCoreSays,
  DoctorRanOutOfTime,
  DoctorServerAnswers,
  // A failed node's badge: a few words on why.
  BadgeBadKey,
  BadgeHostNotFound,
  BadgePortClosed,
  BadgeNoAnswer,
  BadgeSniFiltered,
  BadgeTlsProblem,
  BadgeNotTls,
  BadgeCoreRefuses,
  BadgeKeyNotAccepted,
  BadgeNoCore,
  BadgeServerAnswers,
  // The doctor's dialog.
  MenuDiagnose,
  DiagnoseTitle,
  DiagnoseRunning,
  DiagnoseWhatToDo,
  CopyReport,
  ReportCopied,
  WhyButton,
  StageKeyName,
  StageResolveName,
  StageTcpName,
  StageTlsName,
  StageCoreName,
  StageTunnelName,
  StageOk,
  StageFailed,
  StageSkipped,
  AdviceWorks,
  AdviceBadKey,
  AdviceHostNotFound,
  AdvicePortClosed,
  AdviceNoAnswer,
  AdviceSniFiltered,
  AdviceTlsProblem,
  AdviceNotTls,
  AdviceCoreRefuses,
  AdviceKeyNotAccepted,
  AdviceNoCore,
  AdviceServerAnswers,

  // From main's newer work.
  SystemShutdown,
  AutostartNeedsAdmin,

  // The window's own messages and dialogs.
  ImportRunning,
  FatalErrorCaption,
  UnknownFatalError,
  PictureFilesFilter,
  AllFilesFilter,
  DonorArtyom,
  DonationRubles,
  ChangelogText,
  CoreTestTimedOut,

  // Conflicts.
  ForeignSystemProxy,

  // The system proxy's backup.
  BackupNotJsonObject,
  BackupBadEnable,
  BackupNotBoolean,
  BackupNotString,
  BackupBadText,
  BackupBadServer,
  ProxyNotWritten,
  BackupUnusableKept,
  BackupUnusableLeft,

  BackupBadServerList,

  // Size limits.
  ListTooLarge,
  TextTooLarge,
  StoredListTooLarge,

  // Sleep, wake-up and long imports.
  ReadingKeys,
  RestoredAfterSleep,
  RestoredAfterNetworkChange,
  NoNetworkAfterWake,

  // Undo.
  NodeRestored,

  // The installed core's version.
  CoreNoHttp2,
  CoreTooOldForMask,
  MaskSalamander,
  MaskTraffic,
  CoreNoPortHopping,
  ProxyNotSet,

  // Share link formats.
  Hy2BadPortList,
  Hy2ObfsOnlySalamander,
  Hy2SalamanderNeedsPassword,
  BadFinalMask,

  QrTooLarge,

  // The core's data files.
  CoreDataFilesMissing,

  Sip008ServerIncomplete,

  // Getting and updating the core and its data files.
  HttpNotSecure,
  CoreStepManifest,
  CoreStepDownload,
  CoreStepChecksum,
  CoreStepUnpack,
  CoreStepConfigTest,
  CoreStepSwap,
  CoreStepFailed,
  ManifestHttpStatus,
  ManifestNotJson,
  ManifestNoCore,
  ManifestNoDataFile,
  DownloadTooLarge,
  ChecksumMismatch,
  UnzipNotAZip,
  UnzipUnsafeName,
  UnzipLink,
  UnzipEntryTooLarge,
  UnzipTotalTooLarge,
  UnzipTooManyEntries,
  UnzipDamaged,
  UnzipWriteFailed,
  ArchiveNoCore,
  NewCoreRefused,
  NewDataFileRefused,
  RenameFailed,
  FetchCancelled,
  CoreInstalled,
  CoreAlreadyCurrent,
  CoreAlreadyThere,
  CoreRolledBack,
  NoPreviousCore,
  CoreTunLost,
  DataFilesUpdated,
  DataFilesCurrent,
  DataFileRejected,
  NoCoreInDataDir,
  CoreCardTitle,
  CorePathLabel,
  CoreVersionLabel,
  CoreNotFound,
  CoreVersionUnknown,
  CoreCapsLabel,
  CoreDataFilesLabel,
  DataFileAbsent,
  DataFileLine,
  CoreTunRightsYes,
  CoreTunRightsNo,
  GetCoreButton,
  UpdateCoreButton,
  RollBackCoreButton,
  UpdateDataFilesButton,
  CoreFetchCancel,
  CoreFetchProgress,
  CoreFetchProgressNoTotal,
  CoreFetchWorking,
  CoreCardLoading,
  GetCoreOffer,
  DataFilesFetchLog,
  // Several subscriptions.
  SubscriptionWebPage,
  SubscriptionsTitle,
  SubscriptionsTooltip,
  SubscriptionsEmpty,
  SubAddButton,
  SubRefreshButton,
  SubRefreshAllButton,
  SubRefreshing,
  SubEditButton,
  SubRemoveButton,
  SubShowNodes,
  SubUsage,
  SubUsageNoLimit,
  SubUsageUnknown,
  SubDaysLeft,
  SubExpiresOn,
  SubNoExpiry,
  SubExpired,
  SubUpdatedAt,
  SubNeverUpdated,
  SubLastError,
  SubNodeCount,
  SubEveryHours,
  SubEditTitle,
  SubAddTitle,
  SubUrlHint,
  SubNameLabel,
  SubIntervalLabel,
  SubHeadersLabel,
  HeadersFull,
  HeadersAnonymous,
  HeadersOff,
  SubHeadersPreview,
  SubRemoveConfirm,
  SubRemoved,
  SubAllFilter,
  SubRefreshedLog,
  SubRefreshFailedLog,
  SubNotAUrl,
  SubAlreadyListed,
  SubAddedLog,
  SubNotFound,
  BytesB,
  BytesKiB,
  BytesMiB,
  BytesGiB,
  BytesTiB,
  // The notification area: the item's menu and tooltip, and what closing the window does.
  TrayConnect,
  TrayDisconnect,
  TrayNodes,
  TrayNodeWithPing,
  TrayNoNodes,
  TrayModeProxy,
  TrayModeTun,
  TrayOpen,
  TrayQuit,
  TrayStateIdle,
  TrayStateConnecting,
  TrayStateConnected,
  TrayStateLost,
  CloseAskTitle,
  CloseAskText,
  CloseAskDontAsk,
  CloseAskKeep,
  CloseAskQuit,
  CloseActionLabel,
  CloseActionAsk,
  CloseActionTray,
  CloseActionQuit,
  NoticeTunnelLostTitle,
  NoticeFailoverTitle,
  NoticeFailoverBody,
  NoticeSubscriptionTitle,
  NoticeSubscriptionBody,
  NoticeUpdateTitle,
  NoticeUpdateBody,

  Count
};

// The text of key in English or Russian.
const char* Tr(TextId key, bool english);
// "text##id": the widget label, whose id part stays the same in both languages.
std::string Label(TextId key, bool english, std::string_view id);
// The catalogue's key of a row, for the golden wording tests; nullptr past the end.
const char* TextKeyName(TextId key);
// The key of that name (a stored Message's), or nullopt.
std::optional<TextId> TextIdNamed(std::string_view name);

// A sentence to be shown later: a catalogue key with its values ({0}, {1}, ... in the row), or a
// verbatim text (a name, an address, a line the core wrote) that reads the same in every language.
// Values are Messages themselves, so an error from a lower layer nests inside the line that
// reports it and follows the language too.
class Message {
 public:
  Message() = default;
  // A verbatim text. Implicit on purpose: node names, addresses and numbers pass as values.
  Message(std::string text) : text_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  Message(const char* text) : text_(text) {}             // NOLINT(google-explicit-constructor)
  template <typename... Values>
  explicit Message(TextId key, Values&&... values) : key_(key), keyed_(true) {
    (values_.push_back(ToMessage(std::forward<Values>(values))), ...);
  }

  // A key with values already made (a stored Message read back).
  static Message WithValues(TextId key, std::vector<Message> values) {
    Message message(key);
    message.values_ = std::move(values);
    return message;
  }

  // The words in English or Russian.
  std::string Render(bool english) const;
  std::string Ru() const { return Render(false); }
  std::string En() const { return Render(true); }

  // True for the empty verbatim text (nothing to show).
  bool empty() const { return !keyed_ && text_.empty(); }
  bool Is(TextId key) const { return keyed_ && key_ == key; }
  bool keyed() const { return keyed_; }
  TextId key() const { return key_; }
  const std::vector<Message>& values() const { return values_; }
  bool operator==(const Message&) const = default;

 private:
  template <typename T>
  static Message ToMessage(T&& value) {
    if constexpr (std::is_arithmetic_v<std::decay_t<T>>) {
      return Message(std::to_string(value));
    } else {
      return Message(std::forward<T>(value));
    }
  }

  TextId key_ = TextId::Count;
  bool keyed_ = false;
  std::string text_;
  std::vector<Message> values_;
};

// How test failures print a Message: its key and both renderings.
void PrintTo(const Message& message, std::ostream* out);

}  // namespace velmora
