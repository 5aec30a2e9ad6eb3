// Every label of the interface in both languages, keyed by what it means. Screens ask for a text
// by key and pick the language with App::IsEnglish() when they draw; a widget's "##id" is added by
// Label() and never depends on the language. To add texts: a key here, a row in texts.cpp (the
// build checks that rows and keys stay in the same order).
#pragma once
#include <string>
#include <string_view>

namespace velmora::ui {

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
  QrReading,  // the import panel's line while a QR picture is read on a worker
  ManualButton,
  ErrorPrefix,
  SupportedFormats,
  PickerTitle,  // the picture dialog's title (the desktop's dialog and the drawn picker)
  PickerOpen,   // the drawn picker's confirm button (it cancels with CancelButton)
  // Floating buttons and contact menu.
  SupportTooltip,
  ContactApp,
  ContactWeb,
  OpeningWeb,
  LinkOpenFailed,  // neither the link nor its stand-in opened (no handler on the system)
  // Tunnel card.
  TunnelTitle,
  ProxyNotSet,  // followed by the tunnel's address, 127.0.0.1:PORT
  ExternalIp,
  ExitCountry,
  ClickToCopyIp,
  IpCopied,
  ReconnectTooltip,
  ReconnectWhenConnected,  // the reconnect button's tooltip while it is disabled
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
  NothingFound,  // the filter matches no node
  ClearFilter,
  KeyCopied,
  // Toasts.
  ToastClickToCopy,  // under a toast that names a command to run
  CommandCopied,
  ToastClickToUndo,  // under the toast of a deleted node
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
  AddedPrefix,
  DuplicatesPrefix,
  KeysAdded,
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

  Count
};

// The text of key in English or Russian.
const char* Tr(TextId key, bool english);
// "text##id": the widget label, whose id part stays the same in both languages.
std::string Label(TextId key, bool english, std::string_view id);

}  // namespace velmora::ui
