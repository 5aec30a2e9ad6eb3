// The table of texts: English and Russian, byte for byte as the interface shows them.
#include "ui/texts.h"

#include <cstddef>

namespace velmora::ui {
namespace {

// One text in both languages. Tr finds a row by its position and does not read key; key is there
// so that RowsFollowKeys can compare it with that position while compiling. en and ru point at
// string literals, which live as long as the program and are not freed by anyone. Both have the
// same type and the check looks at keys alone, so swapped languages would still compile, and so
// would a row without its last text, which would leave ru null. Give each row both texts, English
// first.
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
    {TextId::QrReading, "Reading the QR code from the picture", "Читаю QR-код с картинки"},
    {TextId::ManualButton, "✎ ENTER MANUALLY", "✎ ВВЕСТИ ВРУЧНУЮ"},
    {TextId::ErrorPrefix, "Error: ", "Ошибка: "},
    {TextId::SupportedFormats,
     "Supported: subscription URL (https://), keys vless:// vmess:// trojan:// ss:// hy2://, base64 lists and Xray "
     "JSON configs. Multiple keys — one per line.",
     "Поддерживается: ссылка на подписку (https://), ключи vless:// vmess:// trojan:// ss:// hy2://, base64-список и "
     "JSON-конфиги Xray. Несколько ключей — по одному на строку."},
    {TextId::PickerTitle, "Choose a picture", "Выберите картинку"},
    {TextId::PickerOpen, "OPEN", "ОТКРЫТЬ"},

    {TextId::SupportTooltip, "Support the project", "Поддержать проект"},
    {TextId::ContactApp, "App", "Приложение"},
    {TextId::ContactWeb, "Web", "Web"},
    {TextId::OpeningWeb, "Opening web version...", "Открываю web-версию..."},
    {TextId::LinkOpenFailed, "Could not open the link: no program on this system opens it",
     "Не удалось открыть ссылку: в системе нет программы, которая её открывает"},

    {TextId::TunnelTitle, "CONNECTION STATUS", "СТАТУС СОЕДИНЕНИЯ"},
    {TextId::ProxyNotSet, "The system proxy could not be set on this desktop: point your programs at ",
     "Системный прокси на этом рабочем столе не настроен: укажите в программах прокси "},
    {TextId::ExternalIp, "EXTERNAL IP", "ВНЕШНИЙ IP"},
    {TextId::ExitCountry, "EXIT COUNTRY", "СТРАНА ВЫХОДА"},
    {TextId::ClickToCopyIp, "Click to copy IP", "Нажмите, чтобы скопировать IP"},
    {TextId::IpCopied, "IP copied: ", "IP скопирован: "},
    {TextId::ReconnectTooltip, "Reconnect", "Переподключить"},
    {TextId::ReconnectWhenConnected, "Reconnect: available while connected", "Переподключение доступно после подключения"},
    {TextId::Reconnecting, "Reconnecting...", "Переподключение узла..."},
    {TextId::NoLocation, "No location selected", "Локация не выбрана"},
    {TextId::Connect, "CONNECT", "ПОДКЛЮЧИТЬСЯ"},
    {TextId::Connecting, "CONNECTING... (CANCEL)", "ПОДКЛЮЧЕНИЕ... (ОТМЕНА)"},
    {TextId::Disconnect, "DISCONNECT", "ОТКЛЮЧИТЬСЯ"},
    {TextId::Disconnecting, "DISCONNECTING...", "ОТКЛЮЧЕНИЕ..."},

    {TextId::NodesTitle, "SELECT LOCATION", "ВЫБОР ЛОКАЦИИ"},
    {TextId::BestButton, "⚡ BEST", "⚡ ЛУЧШИЙ"},
    {TextId::CloseButton, "✕ CLOSE", "✕ ЗАКРЫТЬ"},
    {TextId::FilterHint, "Search by name...", "Поиск по названию..."},
    {TextId::PingNodesTooltip, "Ping nodes", "Замерить пинг"},
    {TextId::UpdateSubscriptionTooltip, "Update subscription", "Обновить подписку"},
    {TextId::AddManualKeyTooltip, "Add manual key", "Добавить ключ вручную"},
    {TextId::NodesStatus, "Nodes: %d  ·  ping: %s%s", "Узлов: %d  ·  пинг: %s%s"},
    {TextId::NodesLeft, "  ·  left ", "  ·  осталось "},
    {TextId::MenuConnect, "Connect", "Подключиться"},
    {TextId::MenuFavorite, "Favorite", "В избранное"},
    {TextId::MenuUnfavorite, "Unfavorite", "Убрать из избранного"},
    {TextId::MenuRename, "Rename...", "Переименовать..."},
    {TextId::MenuCopyKey, "Copy key", "Копировать ключ"},
    {TextId::MenuDeleteNode, "Delete node", "Удалить узел"},
    {TextId::ManualMarker, "key", "ключ"},
    {TextId::ListEmpty, "List is empty.", "Список пуст."},
    {TextId::NothingFound, "Nothing found", "Ничего не найдено"},
    {TextId::ClearFilter, "CLEAR SEARCH", "СБРОСИТЬ ПОИСК"},
    {TextId::KeyCopied, "Key copied", "Ключ скопирован"},
    {TextId::ToastClickToCopy, "Click to copy the command", "Нажмите, чтобы скопировать команду"},
    {TextId::CommandCopied, "Command copied", "Команда скопирована"},
    {TextId::ToastClickToUndo, "Click to undo", "Нажмите, чтобы вернуть"},

    {TextId::AppearanceTitle, "APPEARANCE & LANGUAGE", "ВНЕШНИЙ ВИД И ЯЗЫК"},
    {TextId::LanguageLabel, "Language:", "Язык интерфейса:"},
    {TextId::LanguageSwitched, "Language switched to English", "Язык изменён на русский"},
    {TextId::AccentLabel, "Accent color:", "Цвет темы:"},
    {TextId::ThemeSaved, "Theme color saved", "Цвет темы сохранён"},
    {TextId::ReduceMotionLabel, "Reduce motion", "Меньше анимации"},
    {TextId::TunnelSettingsTitle, "TUNNEL SETTINGS", "НАСТРОЙКИ ТУННЕЛЯ"},
    {TextId::RoutingLabel, "Routing rules:", "Правила маршрутизации:"},
    {TextId::TunnelModeLabel, "Tunnel mode:", "Режим перехвата:"},
    {TextId::TunNeedsAdmin, "TUN requires Administrator privileges.", "TUN требует прав администратора."},
    {TextId::RestartAsAdmin, "RESTART AS ADMIN", "ПЕРЕЗАПУСТИТЬ ОТ АДМИНА"},
    {TextId::TunNeedsCoreRights, "TUN needs network rights for the Xray core (CAP_NET_ADMIN).",
     "Для TUN ядру Xray нужны сетевые права (CAP_NET_ADMIN)."},
    {TextId::GrantTunRights, "GRANT TUN RIGHTS TO THE CORE", "ВЫДАТЬ ЯДРУ ПРАВА ДЛЯ TUN"},
    {TextId::IpPreferLabel, "Preferred IP type:", "Предпочитаемый тип IP:"},
    {TextId::DnsLabel, "DNS server:", "DNS-сервер:"},
    {TextId::AdBlockLabel, "AdBlock (Sites & Apps)", "AdBlock (Сайты и приложения)"},
    {TextId::FragmentLabel, "Enable Fragmentation (DPI)", "Включить фрагментацию (обход ТСПУ)"},
    {TextId::MuxLabel, "Enable Multiplexer (Mux)", "Включить мультиплексор (Mux)"},
    {TextId::AllowLanLabel, "Allow LAN connections", "Разрешить подключения из LAN"},
    {TextId::PingSystemTitle, "PING & SYSTEM", "ПИНГ И СИСТЕМА"},
    {TextId::PingMethodLabel, "Ping method:", "Метод пинга:"},
    {TextId::CheckTargetLabel, "Check target (URL):", "Цель проверки (URL):"},
    {TextId::GameModeLabel, "Game Mode (High Priority)", "Игровой режим (High Priority)"},
    {TextId::InsecureLabel, "AllowInsecure TLS", "Разрешить AllowInsecure TLS"},
    {TextId::FailoverLabel, "Auto-failover on drop", "Авто-переключение при сбое узла"},
    {TextId::AutoconnectLabel, "Auto-connect on launch", "Автоподключение при запуске"},
    {TextId::AutostartLabel, "Launch with Windows", "Автозапуск при включении ПК"},
    {TextId::AutostartAtLoginLabel, "Launch at login", "Автозапуск при входе в систему"},
    {TextId::DeviceLabel, "Device", "Устройство"},
    {TextId::LogsTitle, "LOGS & INFO", "ДРУГИЕ"},
    {TextId::HideLogs, ">_ HIDE LOGS", ">_ СКРЫТЬ ЛОГИ"},
    {TextId::ShowLogs, ">_ LOGS", ">_ ЛОГИ"},
    {TextId::WhatsNew, "★ WHAT'S NEW", "★ ЧТО НОВОГО"},
    {TextId::CoreIdle, "Core idle.", "Ядро в режиме ожидания."},
    {TextId::CopyLogs, "COPY", "КОПИРОВАТЬ"},
    {TextId::LogsCopied, "Logs copied", "Логи скопированы"},
    {TextId::ResetListButton, "RESET & CLEAR LIST", "СБРОСИТЬ И ОЧИСТИТЬ СПИСОК"},

    {TextId::RulesTitle, "MY ROUTING RULES", "СВОИ ПРАВИЛА"},
    {TextId::RulesHint, "Checked from the top, before the routing mode and ad blocking: the first rule that fits decides.", "Проверяются сверху вниз, раньше режима маршрутизации и блокировки рекламы: решает первое подходящее правило."},
    {TextId::RulesEmpty, "No rules yet: add one below or paste a list.", "Правил пока нет: добавьте ниже или вставьте список."},
    {TextId::RuleActionProxy, "TUNNEL", "ТУННЕЛЬ"},
    {TextId::RuleActionDirect, "DIRECT", "НАПРЯМУЮ"},
    {TextId::RuleActionBlock, "BLOCK", "БЛОК"},
    {TextId::RuleKindSite, "Site", "Сайт"},
    {TextId::RuleKindAddress, "Address", "Адрес"},
    {TextId::RuleKindApp, "Application", "Приложение"},
    {TextId::RuleFormKind, "What it matches", "К чему относится"},
    {TextId::RuleFormAction, "What it does", "Что делать"},
    {TextId::RuleHintSite, "bank.ru, full:host, keyword:word, regexp:, geosite:list", "bank.ru, full:хост, keyword:слово, regexp:, geosite:список"},
    {TextId::RuleHintAddress, "1.2.3.4, 10.0.0.0/8, 2001:db8::/32, geoip:ru", "1.2.3.4, 10.0.0.0/8, 2001:db8::/32, geoip:ru"},
    {TextId::RuleHintApp, "firefox, or a path: C:/Program Files/App/app.exe", "firefox или путь: C:/Program Files/App/app.exe"},
    {TextId::RuleNotOfKind, "\"%s\" is not of the kind chosen", "«%s» — не того вида, что выбран"},
    {TextId::RulesPasteHint, "One rule a line, e.g.  direct domain:bank.ru", "По правилу в строке, например:  direct domain:bank.ru"},
    {TextId::RulesPasteAdd, "ADD ALL LINES", "ДОБАВИТЬ ВСЕ СТРОКИ"},
    {TextId::RulesExport, "COPY AS TEXT", "КОПИРОВАТЬ ТЕКСТОМ"},
    {TextId::RulesCopied, "Rules copied to the clipboard", "Правила скопированы в буфер обмена"},
    {TextId::RulesAdded, "Rules added: ", "Добавлено правил: "},
    {TextId::RulesNothingAdded, "Nothing was added: fix the lines below.", "Ничего не добавлено: исправьте строки ниже."},
    {TextId::RuleLine, "Line %s: ", "Строка %s: "},
    {TextId::RuleErrMissingMatch, "write the action and what it matches, e.g. direct domain:bank.ru", "нужно действие и то, к чему оно относится, например: direct domain:bank.ru"},
    {TextId::RuleErrUnknownAction, "unknown action \"%s\": use proxy, direct or block", "неизвестное действие «%s»: используйте proxy, direct или block"},
    {TextId::RuleErrEmptyValue, "nothing after \"%s\"", "после «%s» ничего нет"},
    {TextId::RuleErrBadDomain, "\"%s\" is not a domain name", "«%s» — не доменное имя"},
    {TextId::RuleErrBadAddress, "\"%s\" is not an IP address or range", "«%s» — не IP-адрес и не диапазон"},
    {TextId::RuleErrBadCategory, "\"%s\" is not a list name", "«%s» — не название списка"},
    {TextId::RuleErrBadRegexp, "the pattern does not compile: %s", "шаблон не разбирается: %s"},
    {TextId::RuleErrBadApp, "\"%s\" is neither a program name nor a full path", "«%s» — не имя программы и не полный путь"},
    {TextId::RuleErrCoreLacksApps, "the core cannot tell applications apart: %s", "ядро не различает приложения: %s"},
    {TextId::RuleErrCoreRefused, "the core refuses it: %s", "ядро его не принимает: %s"},
    {TextId::RulesAppsGreyed, "The core found cannot tell applications apart (Xray 26.1 and newer can), so the greyed rules wait: %s", "Найденное ядро не различает приложения (умеет Xray 26.1 и новее), поэтому серые правила ждут: %s"},
    {TextId::RulesAppsMode, "Applications", "Приложения"},
    {TextId::AppsModeDirect, "Each as its rule says", "Каждое по своему правилу"},
    {TextId::AppsModeOnly, "Only they use the tunnel", "В туннель — только они"},
    {TextId::RulesProxyModeNote, "In proxy mode only programs that use the system proxy reach the tunnel at all; TUN mode takes every program.", "В режиме прокси в туннель попадают только программы, которые пользуются системным прокси; режим TUN охватывает все программы."},
    {TextId::WhichRuleLabel, "Which rule catches this?", "Какое правило сработает?"},
    {TextId::WhichRuleHint, "site name or IP address", "имя сайта или IP-адрес"},
    {TextId::VerdictUser, "Rule %s: ", "Правило %s: "},
    {TextId::VerdictAds, "Ad blocking: blocked (%s)", "Блокировка рекламы: заблокировано (%s)"},
    {TextId::VerdictPreset, "Routing mode: %s", "Режим маршрутизации: %s"},
    {TextId::VerdictDefault, "No rule fits: through the tunnel", "Ни одно правило не подходит: через туннель"},
    {TextId::VerdictOnlyApps, "No rule fits: direct (only the listed applications use the tunnel)", "Ни одно правило не подходит: напрямую (в туннель идут только указанные приложения)"},
    {TextId::VerdictUnchecked, "Only the core can look these lists up, and one may catch it first: %s", "Эти списки проверит только ядро, и одно из них может сработать раньше: %s"},

    {TextId::LangRu, "Русский (RU)", "Русский (RU)"},
    {TextId::LangEn, "English (EN)", "English (EN)"},
    {TextId::RouteMixed, "Smart bypass (RU direct)", "Умный обход (РФ прямо)"},
    {TextId::RouteOnlyBlocked, "Only Blocked (YT/Discord/AI)", "Только YouTube/Discord/AI"},
    {TextId::RouteGlobal, "Global (All traffic)", "Весь трафик (Global)"},
    {TextId::ModeProxy, "Proxy (System proxy)", "Proxy (системный прокси)"},
    {TextId::ModeTun, "TUN (TCP+UDP, gaming)", "TUN (TCP+UDP, игры)"},
    {TextId::IpIpv4, "IPv4 (Recommended)", "IPv4 (Рекомендуется)"},
    {TextId::IpAuto, "Auto (IPv4 + IPv6)", "Авто (IPv4 + IPv6)"},
    {TextId::IpIpv6, "IPv6", "IPv6"},
    {TextId::DnsCloudflare, "Cloudflare (1.1.1.1)", "Cloudflare (1.1.1.1)"},
    {TextId::DnsAdGuard, "AdGuard DNS (Без рекламы)", "AdGuard DNS (Без рекламы)"},
    {TextId::DnsQuad9, "Quad9 (9.9.9.9)", "Quad9 (9.9.9.9)"},
    {TextId::DnsGoogle, "Google (8.8.8.8)", "Google (8.8.8.8)"},
    {TextId::PingReal, "Реальная задержка (через ядро)", "Реальная задержка (через ядро)"},
    {TextId::PingAuto, "Авто (TCP / ICMP для UDP)", "Авто (TCP / ICMP для UDP)"},
    {TextId::PingTcp, "TCP-рукопожатие", "TCP-рукопожатие"},
    {TextId::PingIcmp, "ICMP (ping)", "ICMP (ping)"},
    {TextId::TargetCloudflare, "Cloudflare (HTTP 204)", "Cloudflare (HTTP 204)"},
    {TextId::TargetGoogle, "Google (HTTP 204)", "Google (HTTP 204)"},

    {TextId::ManualTitle, "Manual Key Input", "Ручной ввод ключей"},
    {TextId::ManualHelp,
     "Paste subscription URL (https://...) or keys vless:// vmess:// trojan:// ss:// hy2:// — one per line.",
     "Вставьте ссылку подписки (https://...) или ключи vless:// vmess:// trojan:// ss:// hy2:// — по одному на строку. "
     "Также подходит base64-список и JSON-конфиг Xray."},
    {TextId::ManualAliasHint, "Custom node name (optional for single key)", "Своё имя узла (необязательно, если ключ один)"},
    {TextId::ManualSubNameHint, "Subscription name (locks after adding)", "Название подписки (закрепится навсегда)"},
    {TextId::KeysParsed, "Keys parsed: ", "Распознано ключей: "},
    {TextId::ParsedErrors, ", errors: ", ", с ошибками: "},
    {TextId::SubscriptionDetected, "Subscription URL detected — will be fetched.", "Ссылка на подписку — будет загружена."},
    {TextId::AddedPrefix, "Added: ", "Добавлено: "},
    {TextId::DuplicatesPrefix, ", duplicates: ", ", уже были в списке: "},
    {TextId::KeysAdded, "Keys added: ", "Добавлено ключей: "},
    {TextId::AddButton, "ADD", "ДОБАВИТЬ"},
    {TextId::PasteShort, "PASTE", "ИЗ БУФЕРА"},
    {TextId::QrShort, "▦ QR", "▦ QR"},
    {TextId::CancelButton, "CANCEL", "ОТМЕНА"},
    {TextId::RenameTitle, "Node Name", "Имя узла"},
    {TextId::RenameHelp, "Leave empty to restore original name.", "Пустое поле — вернуть имя из подписки."},
    {TextId::SaveButton, "SAVE", "СОХРАНИТЬ"},
    {TextId::ResetTitle, "Reset & Clear List?", "Сбросить и очистить список?"},
    {TextId::ResetText, "All keys, servers and subscription URL will be cleared from this app.",
     "Все ключи, серверы и ссылка подписки будут удалены из приложения."},
    {TextId::YesCountdownPrefix, "Yes (", "Да ("},
    {TextId::YesCountdownSuffix, "s)", "с)"},
    {TextId::YesButton, "Yes", "Да"},
    {TextId::NoButton, "No", "Нет"},
    {TextId::SupportTitle, "Support Project", "Поддержка проекта"},
    {TextId::SupportThanks, "Thanks to everyone who supports the development!", "Спасибо всем, кто поддерживает развитие!"},
    {TextId::ScanToDonate, "Scan to donate (T-Bank / Sber)", "Отсканируй для доната (Т-Банк / Сбер)"},
    {TextId::CloseUpper, "CLOSE", "ЗАКРЫТЬ"},
    {TextId::ChangelogTitle, "CHANGELOG // v", "ЖУРНАЛ ИЗМЕНЕНИЙ // v"},
    {TextId::UpdateTitle, "Update Available: v", "Доступно обновление: v"},
    {TextId::NoDetails, "No details provided.", "Подробности не указаны."},
    {TextId::DownloadButton, "DOWNLOAD", "СКАЧАТЬ"},
    {TextId::DownloadLinkRefused, "The update's download link is not a web address: it was not opened",
     "Ссылка на загрузку обновления не является веб-адресом и не открыта"},
    {TextId::LaterButton, "LATER", "ПОЗЖЕ"},
};

// Proves while compiling that a key's number is also the index of its row, which is what Tr relies
// on. The enumerators have no explicit values, so they count up from 0: SettingsButton is 0,
// BackButton is 1, and Count, kept last, equals the number of texts. A new key therefore needs its
// row at the same place in the table, and a key moved in the enum needs its row moved as well.
constexpr bool RowsFollowKeys() {
  // The loop alone would miss a row absent from the end: without the one for LaterButton, the
  // remaining rows would still sit at their own indices. Only the comparison with Count notices
  // that.
  if (sizeof kTexts / sizeof kTexts[0] != static_cast<size_t>(TextId::Count)) return false;
  for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i) {
    // Catches swapped, repeated and skipped rows. If the rows of BackButton and ExpireNone changed
    // places, index 1 would hold key 2 and the check would fail there. A second BackButton row at
    // index 2 would fail in the same way, with key 1.
    if (static_cast<size_t>(kTexts[i].key) != i) return false;
  }
  return true;
}
// Stops the build on a mismatch. Without it a shifted table would compile and show the wrong
// texts, and a short one would let Tr read past its end. The check can run here because both the
// table and the function are constexpr.
static_assert(RowsFollowKeys(), "every TextId has exactly one row, in the order of the enum");

}  // namespace

// Looks the text up directly by index, without a search, so screens can afford to call it for each
// label in each frame. The returned pointer stays valid for the whole run, but it belongs to the
// language asked for: a caller that keeps it across a language change goes on showing the old
// language.
const char* Tr(TextId key, bool english) {
  // There is no range check, so key must name a real text. Count is not one: its index lies one
  // past the last row. For BackButton the index is 1, which gives "← BACK" or "← НАЗАД".
  const Row& row = kTexts[static_cast<size_t>(key)];
  return english ? row.en : row.ru;
}

// Builds the string a widget takes as its label. id must bring its own ## because nothing is put
// in between: CopyLogs with "##copylogs" gives "COPY##copylogs" in English and
// "КОПИРОВАТЬ##copylogs" in Russian. Dear ImGui does not draw the part from ## on. Its own widgets
// still hash the whole string unless the marker is ###, so a button whose text changes, such as
// HideLogs and ShowLogs under "##logsbtn", changes its ID with it.
std::string Label(TextId key, bool english, std::string_view id) {
  std::string label = Tr(key, english);
  // Appends by length, so id does not have to end in a null character. The result is a new string
  // that the caller owns; a pointer taken from it with c_str() is valid only as long as that
  // string is.
  label += id;
  return label;
}

}  // namespace velmora::ui
