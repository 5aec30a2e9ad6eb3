// The table of texts: English and Russian, byte for byte as the interface shows them.
#include "ui/texts.h"

#include <cstddef>

namespace velmora::ui {
namespace {

struct Row {
  TextId key;
  const char* en;
  const char* ru;
};

constexpr Row kTexts[] = {
    {TextId::SettingsButton, "⚙ SETTINGS", "⚙ НАСТРОЙКИ"},
    {TextId::BackButton, "← BACK", "← НАЗАД"},
    {TextId::ExpireNone, "NO SUBSCRIPTION", "НЕТ ПОДПИСКИ"},
    {TextId::ExpireActive, "ACTIVE", "АКТИВНА"},
    {TextId::ExpireManual, "MANUAL KEYS", "РУЧНЫЕ КЛЮЧИ"},
    {TextId::SubscriptionPrefix, "SUBSCRIPTION: ", "ПОДПИСКА: "},

    {TextId::ImportTitle, "ADD SUBSCRIPTION", "ДОБАВЛЕНИЕ ПОДПИСКИ"},
    {TextId::SubNameHint, "Custom subscription name (locks after paste)", "Название подписки (закрепится после вставки)"},
    {TextId::PasteButton, "+ PASTE FROM CLIPBOARD", "+ ВСТАВИТЬ ИЗ БУФЕРА"},
    {TextId::PasteLoading, "LOADING...", "ЗАГРУЗКА..."},
    {TextId::QrButton, "▦ QR FROM IMAGE", "▦ QR-КОД С КАРТИНКИ"},
    {TextId::ManualButton, "✎ ENTER MANUALLY", "✎ ВВЕСТИ ВРУЧНУЮ"},
    {TextId::ErrorPrefix, "Error: ", "Ошибка: "},
    {TextId::SupportedFormats,
     "Supported: subscription URL (https://), keys vless:// vmess:// trojan:// ss:// hy2://, base64 lists and Xray "
     "JSON configs. Multiple keys — one per line.",
     "Поддерживается: ссылка на подписку (https://), ключи vless:// vmess:// trojan:// ss:// hy2://, base64-список и "
     "JSON-конфиги Xray. Несколько ключей — по одному на строку."},

    {TextId::SupportTooltip, "Support the project", "Поддержать проект"},
    {TextId::ContactApp, "App", "Приложение"},
    {TextId::ContactWeb, "Web", "Web"},
    {TextId::OpeningWeb, "Opening web version...", "Открываю web-версию..."},

    {TextId::TunnelTitle, "CONNECTION STATUS", "СТАТУС СОЕДИНЕНИЯ"},
    {TextId::ExternalIp, "EXTERNAL IP", "ВНЕШНИЙ IP"},
    {TextId::ExitCountry, "EXIT COUNTRY", "СТРАНА ВЫХОДА"},
    {TextId::ClickToCopyIp, "Click to copy IP", "Нажмите, чтобы скопировать IP"},
    {TextId::IpCopied, "IP copied: ", "IP скопирован: "},
    {TextId::ReconnectTooltip, "Reconnect", "Переподключить"},
    {TextId::Reconnecting, "Reconnecting...", "Переподключение узла..."},
    {TextId::NoLocation, "No location selected", "Локация не выбрана"},
    {TextId::Connect, "CONNECT", "ПОДКЛЮЧИТЬСЯ"},
    {TextId::Connecting, "CONNECTING... (CANCEL)", "ПОДКЛЮЧЕНИЕ... (ОТМЕНА)"},
    {TextId::Disconnect, "DISCONNECT", "ОТКЛЮЧИТЬСЯ"},
    {TextId::Disconnecting, "DISCONNECTING...", "ОТКЛЮЧЕНИЕ..."},
};

constexpr bool RowsFollowKeys() {
  if (sizeof kTexts / sizeof kTexts[0] != static_cast<size_t>(TextId::Count)) return false;
  for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i) {
    if (static_cast<size_t>(kTexts[i].key) != i) return false;
  }
  return true;
}
static_assert(RowsFollowKeys(), "every TextId has exactly one row, in the order of the enum");

}  // namespace

const char* Tr(TextId key, bool english) {
  const Row& row = kTexts[static_cast<size_t>(key)];
  return english ? row.en : row.ru;
}

std::string Label(TextId key, bool english, std::string_view id) {
  std::string label = Tr(key, english);
  label += id;
  return label;
}

}  // namespace velmora::ui
