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
  ManualButton,
  ErrorPrefix,
  SupportedFormats,
  // Floating buttons and contact menu.
  SupportTooltip,
  ContactApp,
  ContactWeb,
  OpeningWeb,
  // Tunnel card.
  TunnelTitle,
  ExternalIp,
  ExitCountry,
  ClickToCopyIp,
  IpCopied,
  ReconnectTooltip,
  Reconnecting,
  NoLocation,
  Connect,
  Connecting,
  Disconnect,
  Disconnecting,

  Count
};

// The text of key in English or Russian.
const char* Tr(TextId key, bool english);
// "text##id": the widget label, whose id part stays the same in both languages.
std::string Label(TextId key, bool english, std::string_view id);

}  // namespace velmora::ui
