// The table of texts: English and Russian, byte for byte as the client shows them; {0}, {1}, ...
// stand for a Message's values.
#include "base/texts.h"

#include <cstddef>
#include <ostream>

namespace velmora {
namespace {

struct Row {
  TextId key;
  const char* name;
  const char* en;
  const char* ru;
};

constexpr Row kTexts[] = {
    {TextId::SettingsButton, "SettingsButton", "⚙ SETTINGS", "⚙ НАСТРОЙКИ"},
    {TextId::BackButton, "BackButton", "← BACK", "← НАЗАД"},
    {TextId::ExpireNone, "ExpireNone", "NO SUBSCRIPTION", "НЕТ ПОДПИСКИ"},
    {TextId::ExpireActive, "ExpireActive", "ACTIVE", "АКТИВНА"},
    {TextId::ExpireManual, "ExpireManual", "MANUAL KEYS", "РУЧНЫЕ КЛЮЧИ"},
    {TextId::SubscriptionPrefix, "SubscriptionPrefix", "SUBSCRIPTION: ", "ПОДПИСКА: "},

    {TextId::ImportTitle, "ImportTitle", "ADD SUBSCRIPTION", "ДОБАВЛЕНИЕ ПОДПИСКИ"},
    {TextId::SubNameHint, "SubNameHint", "Custom subscription name (locks after paste)", "Название подписки (закрепится после вставки)"},
    {TextId::PasteButton, "PasteButton", "+ PASTE FROM CLIPBOARD", "+ ВСТАВИТЬ ИЗ БУФЕРА"},
    {TextId::PasteLoading, "PasteLoading", "LOADING...", "ЗАГРУЗКА..."},
    {TextId::QrButton, "QrButton", "▦ QR FROM IMAGE", "▦ QR-КОД С КАРТИНКИ"},
    {TextId::QrReading, "QrReading", "Reading the QR code from the picture", "Читаю QR-код с картинки"},
    {TextId::ManualButton, "ManualButton", "✎ ENTER MANUALLY", "✎ ВВЕСТИ ВРУЧНУЮ"},
    {TextId::SupportedFormats, "SupportedFormats",
     "Supported: subscription URL (https://), keys vless:// vmess:// trojan:// ss:// hy2://, base64 lists and Xray "
     "JSON configs. Multiple keys — one per line.",
     "Поддерживается: ссылка на подписку (https://), ключи vless:// vmess:// trojan:// ss:// hy2://, base64-список и "
     "JSON-конфиги Xray. Несколько ключей — по одному на строку."},
    {TextId::PickerTitle, "PickerTitle", "Choose a picture", "Выберите картинку"},
    {TextId::PickerOpen, "PickerOpen", "OPEN", "ОТКРЫТЬ"},

    {TextId::SupportTooltip, "SupportTooltip", "Support the project", "Поддержать проект"},
    {TextId::ContactApp, "ContactApp", "App", "Приложение"},
    {TextId::ContactWeb, "ContactWeb", "Web", "Web"},
    {TextId::OpeningWeb, "OpeningWeb", "Opening web version...", "Открываю web-версию..."},
    {TextId::LinkOpenFailed, "LinkOpenFailed", "Could not open the link: no program on this system opens it",
     "Не удалось открыть ссылку: в системе нет программы, которая её открывает"},

    {TextId::TunnelTitle, "TunnelTitle", "CONNECTION STATUS", "СТАТУС СОЕДИНЕНИЯ"},
    {TextId::ExternalIp, "ExternalIp", "EXTERNAL IP", "ВНЕШНИЙ IP"},
    {TextId::ExitCountry, "ExitCountry", "EXIT COUNTRY", "СТРАНА ВЫХОДА"},
    {TextId::ClickToCopyIp, "ClickToCopyIp", "Click to copy IP", "Нажмите, чтобы скопировать IP"},
    {TextId::IpCopiedToast, "IpCopiedToast", "IP copied: {0}", "IP скопирован: {0}"},
    {TextId::ReconnectTooltip, "ReconnectTooltip", "Reconnect", "Переподключить"},
    {TextId::ReconnectWhenConnected, "ReconnectWhenConnected", "Reconnect: available while connected", "Переподключение доступно после подключения"},
    {TextId::Reconnecting, "Reconnecting", "Reconnecting...", "Переподключение узла..."},
    {TextId::NoLocation, "NoLocation", "No location selected", "Локация не выбрана"},
    {TextId::Connect, "Connect", "CONNECT", "ПОДКЛЮЧИТЬСЯ"},
    {TextId::Connecting, "Connecting", "CONNECTING... (CANCEL)", "ПОДКЛЮЧЕНИЕ... (ОТМЕНА)"},
    {TextId::Disconnect, "Disconnect", "DISCONNECT", "ОТКЛЮЧИТЬСЯ"},
    {TextId::Disconnecting, "Disconnecting", "DISCONNECTING...", "ОТКЛЮЧЕНИЕ..."},

    {TextId::NodesTitle, "NodesTitle", "SELECT LOCATION", "ВЫБОР ЛОКАЦИИ"},
    {TextId::BestButton, "BestButton", "⚡ BEST", "⚡ ЛУЧШИЙ"},
    {TextId::CloseButton, "CloseButton", "✕ CLOSE", "✕ ЗАКРЫТЬ"},
    {TextId::FilterHint, "FilterHint", "Search by name...", "Поиск по названию..."},
    {TextId::PingNodesTooltip, "PingNodesTooltip", "Ping nodes", "Замерить пинг"},
    {TextId::UpdateSubscriptionTooltip, "UpdateSubscriptionTooltip", "Update subscription", "Обновить подписку"},
    {TextId::AddManualKeyTooltip, "AddManualKeyTooltip", "Add manual key", "Добавить ключ вручную"},
    {TextId::NodesStatus, "NodesStatus", "Nodes: %d  ·  ping: %s%s", "Узлов: %d  ·  пинг: %s%s"},
    {TextId::NodesLeft, "NodesLeft", "  ·  left ", "  ·  осталось "},
    {TextId::MenuConnect, "MenuConnect", "Connect", "Подключиться"},
    {TextId::MenuFavorite, "MenuFavorite", "Favorite", "В избранное"},
    {TextId::MenuUnfavorite, "MenuUnfavorite", "Unfavorite", "Убрать из избранного"},
    {TextId::MenuRename, "MenuRename", "Rename...", "Переименовать..."},
    {TextId::MenuCopyKey, "MenuCopyKey", "Copy key", "Копировать ключ"},
    {TextId::MenuDeleteNode, "MenuDeleteNode", "Delete node", "Удалить узел"},
    {TextId::ManualMarker, "ManualMarker", "key", "ключ"},
    {TextId::ListEmpty, "ListEmpty", "List is empty.", "Список пуст."},
    {TextId::NothingFound, "NothingFound", "Nothing found", "Ничего не найдено"},
    {TextId::ClearFilter, "ClearFilter", "CLEAR SEARCH", "СБРОСИТЬ ПОИСК"},
    {TextId::KeyCopied, "KeyCopied", "Key copied", "Ключ скопирован"},
    {TextId::ToastClickToCopy, "ToastClickToCopy", "Click to copy the command", "Нажмите, чтобы скопировать команду"},
    {TextId::CommandCopied, "CommandCopied", "Command copied", "Команда скопирована"},
    {TextId::ToastClickToUndo, "ToastClickToUndo", "Click to undo", "Нажмите, чтобы вернуть"},

    {TextId::AppearanceTitle, "AppearanceTitle", "APPEARANCE & LANGUAGE", "ВНЕШНИЙ ВИД И ЯЗЫК"},
    {TextId::LanguageLabel, "LanguageLabel", "Language:", "Язык интерфейса:"},
    {TextId::LanguageSwitched, "LanguageSwitched", "Language switched to English", "Язык изменён на русский"},
    {TextId::AccentLabel, "AccentLabel", "Accent color:", "Цвет темы:"},
    {TextId::ThemeSaved, "ThemeSaved", "Theme color saved", "Цвет темы сохранён"},
    {TextId::ReduceMotionLabel, "ReduceMotionLabel", "Reduce motion", "Меньше анимации"},
    {TextId::TunnelSettingsTitle, "TunnelSettingsTitle", "TUNNEL SETTINGS", "НАСТРОЙКИ ТУННЕЛЯ"},
    {TextId::RoutingLabel, "RoutingLabel", "Routing rules:", "Правила маршрутизации:"},
    {TextId::TunnelModeLabel, "TunnelModeLabel", "Tunnel mode:", "Режим перехвата:"},
    {TextId::TunNeedsAdmin, "TunNeedsAdmin", "TUN requires Administrator privileges.", "TUN требует прав администратора."},
    {TextId::RestartAsAdmin, "RestartAsAdmin", "RESTART AS ADMIN", "ПЕРЕЗАПУСТИТЬ ОТ АДМИНА"},
    {TextId::TunNeedsCoreRights, "TunNeedsCoreRights", "TUN needs network rights for the Xray core (CAP_NET_ADMIN).",
     "Для TUN ядру Xray нужны сетевые права (CAP_NET_ADMIN)."},
    {TextId::GrantTunRights, "GrantTunRights", "GRANT TUN RIGHTS TO THE CORE", "ВЫДАТЬ ЯДРУ ПРАВА ДЛЯ TUN"},
    {TextId::IpPreferLabel, "IpPreferLabel", "Preferred IP type:", "Предпочитаемый тип IP:"},
    {TextId::DnsLabel, "DnsLabel", "DNS server:", "DNS-сервер:"},
    {TextId::AdBlockLabel, "AdBlockLabel", "AdBlock (Sites & Apps)", "AdBlock (Сайты и приложения)"},
    {TextId::FragmentLabel, "FragmentLabel", "Enable Fragmentation (DPI)", "Включить фрагментацию (обход ТСПУ)"},
    {TextId::MuxLabel, "MuxLabel", "Enable Multiplexer (Mux)", "Включить мультиплексор (Mux)"},
    {TextId::AllowLanLabel, "AllowLanLabel", "Allow LAN connections", "Разрешить подключения из LAN"},
    {TextId::PingSystemTitle, "PingSystemTitle", "PING & SYSTEM", "ПИНГ И СИСТЕМА"},
    {TextId::PingMethodLabel, "PingMethodLabel", "Ping method:", "Метод пинга:"},
    {TextId::CheckTargetLabel, "CheckTargetLabel", "Check target (URL):", "Цель проверки (URL):"},
    {TextId::GameModeLabel, "GameModeLabel", "Game Mode (High Priority)", "Игровой режим (High Priority)"},
    {TextId::InsecureLabel, "InsecureLabel", "AllowInsecure TLS", "Разрешить AllowInsecure TLS"},
    {TextId::FailoverLabel, "FailoverLabel", "Auto-failover on drop", "Авто-переключение при сбое узла"},
    {TextId::AutoconnectLabel, "AutoconnectLabel", "Auto-connect on launch", "Автоподключение при запуске"},
    {TextId::AutostartLabel, "AutostartLabel", "Launch with Windows", "Автозапуск при включении ПК"},
    {TextId::AutostartAtLoginLabel, "AutostartAtLoginLabel", "Launch at login", "Автозапуск при входе в систему"},
    {TextId::DeviceLabel, "DeviceLabel", "Device", "Устройство"},
    {TextId::LogsTitle, "LogsTitle", "LOGS & INFO", "ДРУГИЕ"},
    {TextId::HideLogs, "HideLogs", ">_ HIDE LOGS", ">_ СКРЫТЬ ЛОГИ"},
    {TextId::ShowLogs, "ShowLogs", ">_ LOGS", ">_ ЛОГИ"},
    {TextId::WhatsNew, "WhatsNew", "★ WHAT'S NEW", "★ ЧТО НОВОГО"},
    {TextId::CoreIdle, "CoreIdle", "Core idle.", "Ядро в режиме ожидания."},
    {TextId::CopyLogs, "CopyLogs", "COPY", "КОПИРОВАТЬ"},
    {TextId::LogsCopied, "LogsCopied", "Logs copied", "Логи скопированы"},
    {TextId::ResetListButton, "ResetListButton", "RESET & CLEAR LIST", "СБРОСИТЬ И ОЧИСТИТЬ СПИСОК"},
    {TextId::RulesTitle, "RulesTitle", "MY ROUTING RULES", "СВОИ ПРАВИЛА"},
    {TextId::RulesHint, "RulesHint", "Checked from the top, before the routing mode and ad blocking: the first rule that fits decides.", "Проверяются сверху вниз, раньше режима маршрутизации и блокировки рекламы: решает первое подходящее правило."},
    {TextId::RulesEmpty, "RulesEmpty", "No rules yet: add one below or paste a list.", "Правил пока нет: добавьте ниже или вставьте список."},
    {TextId::RuleActionProxy, "RuleActionProxy", "TUNNEL", "ТУННЕЛЬ"},
    {TextId::RuleActionDirect, "RuleActionDirect", "DIRECT", "НАПРЯМУЮ"},
    {TextId::RuleActionBlock, "RuleActionBlock", "BLOCK", "БЛОК"},
    {TextId::RuleKindSite, "RuleKindSite", "Site", "Сайт"},
    {TextId::RuleKindAddress, "RuleKindAddress", "Address", "Адрес"},
    {TextId::RuleKindApp, "RuleKindApp", "Application", "Приложение"},
    {TextId::RuleFormKind, "RuleFormKind", "What it matches", "К чему относится"},
    {TextId::RuleFormAction, "RuleFormAction", "What it does", "Что делать"},
    {TextId::RuleHintSite, "RuleHintSite", "bank.ru, full:host, keyword:word, regexp:, geosite:list", "bank.ru, full:хост, keyword:слово, regexp:, geosite:список"},
    {TextId::RuleHintAddress, "RuleHintAddress", "1.2.3.4, 10.0.0.0/8, 2001:db8::/32, geoip:ru", "1.2.3.4, 10.0.0.0/8, 2001:db8::/32, geoip:ru"},
    {TextId::RuleHintApp, "RuleHintApp", "firefox, or a path: C:/Program Files/App/app.exe", "firefox или путь: C:/Program Files/App/app.exe"},
    {TextId::RuleNotOfKind, "RuleNotOfKind", "\"%s\" is not of the kind chosen", "«%s» — не того вида, что выбран"},
    {TextId::RulesPasteHint, "RulesPasteHint", "One rule a line, e.g.  direct domain:bank.ru", "По правилу в строке, например:  direct domain:bank.ru"},
    {TextId::RulesPasteAdd, "RulesPasteAdd", "ADD ALL LINES", "ДОБАВИТЬ ВСЕ СТРОКИ"},
    {TextId::RulesExport, "RulesExport", "COPY AS TEXT", "КОПИРОВАТЬ ТЕКСТОМ"},
    {TextId::RulesCopied, "RulesCopied", "Rules copied to the clipboard", "Правила скопированы в буфер обмена"},
    {TextId::RulesAdded, "RulesAdded", "Rules added: ", "Добавлено правил: "},
    {TextId::RulesNothingAdded, "RulesNothingAdded", "Nothing was added: fix the lines below.", "Ничего не добавлено: исправьте строки ниже."},
    {TextId::RuleLine, "RuleLine", "Line %s: ", "Строка %s: "},
    {TextId::RuleErrMissingMatch, "RuleErrMissingMatch", "write the action and what it matches, e.g. direct domain:bank.ru", "нужно действие и то, к чему оно относится, например: direct domain:bank.ru"},
    {TextId::RuleErrUnknownAction, "RuleErrUnknownAction", "unknown action \"%s\": use proxy, direct or block", "неизвестное действие «%s»: используйте proxy, direct или block"},
    {TextId::RuleErrEmptyValue, "RuleErrEmptyValue", "nothing after \"%s\"", "после «%s» ничего нет"},
    {TextId::RuleErrBadDomain, "RuleErrBadDomain", "\"%s\" is not a domain name", "«%s» — не доменное имя"},
    {TextId::RuleErrBadAddress, "RuleErrBadAddress", "\"%s\" is not an IP address or range", "«%s» — не IP-адрес и не диапазон"},
    {TextId::RuleErrBadCategory, "RuleErrBadCategory", "\"%s\" is not a list name", "«%s» — не название списка"},
    {TextId::RuleErrBadRegexp, "RuleErrBadRegexp", "the pattern does not compile: %s", "шаблон не разбирается: %s"},
    {TextId::RuleErrBadApp, "RuleErrBadApp", "\"%s\" is neither a program name nor a full path", "«%s» — не имя программы и не полный путь"},
    {TextId::RuleErrCoreLacksApps, "RuleErrCoreLacksApps", "the core cannot tell applications apart: %s", "ядро не различает приложения: %s"},
    {TextId::RuleErrCoreRefused, "RuleErrCoreRefused", "the core refuses it: %s", "ядро его не принимает: %s"},
    {TextId::RulesAppsGreyed, "RulesAppsGreyed", "The core found cannot tell applications apart (Xray 26.1 and newer can), so the greyed rules wait: %s", "Найденное ядро не различает приложения (умеет Xray 26.1 и новее), поэтому серые правила ждут: %s"},
    {TextId::RulesAppsMode, "RulesAppsMode", "Applications", "Приложения"},
    {TextId::AppsModeDirect, "AppsModeDirect", "Each as its rule says", "Каждое по своему правилу"},
    {TextId::AppsModeOnly, "AppsModeOnly", "Only they use the tunnel", "В туннель — только они"},
    {TextId::RulesProxyModeNote, "RulesProxyModeNote", "In proxy mode only programs that use the system proxy reach the tunnel at all; TUN mode takes every program.", "В режиме прокси в туннель попадают только программы, которые пользуются системным прокси; режим TUN охватывает все программы."},
    {TextId::WhichRuleLabel, "WhichRuleLabel", "Which rule catches this?", "Какое правило сработает?"},
    {TextId::WhichRuleHint, "WhichRuleHint", "site name or IP address", "имя сайта или IP-адрес"},
    {TextId::VerdictUser, "VerdictUser", "Rule %s: ", "Правило %s: "},
    {TextId::VerdictAds, "VerdictAds", "Ad blocking: blocked (%s)", "Блокировка рекламы: заблокировано (%s)"},
    {TextId::VerdictPreset, "VerdictPreset", "Routing mode: %s", "Режим маршрутизации: %s"},
    {TextId::VerdictDefault, "VerdictDefault", "No rule fits: through the tunnel", "Ни одно правило не подходит: через туннель"},
    {TextId::VerdictOnlyApps, "VerdictOnlyApps", "No rule fits: direct (only the listed applications use the tunnel)", "Ни одно правило не подходит: напрямую (в туннель идут только указанные приложения)"},
    {TextId::VerdictUnchecked, "VerdictUnchecked", "Only the core can look these lists up, and one may catch it first: %s", "Эти списки проверит только ядро, и одно из них может сработать раньше: %s"},

    {TextId::LangRu, "LangRu", "Русский (RU)", "Русский (RU)"},
    {TextId::LangEn, "LangEn", "English (EN)", "English (EN)"},
    {TextId::RouteMixed, "RouteMixed", "Smart bypass (RU direct)", "Умный обход (РФ прямо)"},
    {TextId::RouteOnlyBlocked, "RouteOnlyBlocked", "Only Blocked (YT/Discord/AI)", "Только YouTube/Discord/AI"},
    {TextId::RouteGlobal, "RouteGlobal", "Global (All traffic)", "Весь трафик (Global)"},
    {TextId::ModeProxy, "ModeProxy", "Proxy (System proxy)", "Proxy (системный прокси)"},
    {TextId::ModeTun, "ModeTun", "TUN (TCP+UDP, gaming)", "TUN (TCP+UDP, игры)"},
    {TextId::IpIpv4, "IpIpv4", "IPv4 (Recommended)", "IPv4 (Рекомендуется)"},
    {TextId::IpAuto, "IpAuto", "Auto (IPv4 + IPv6)", "Авто (IPv4 + IPv6)"},
    {TextId::IpIpv6, "IpIpv6", "IPv6", "IPv6"},
    {TextId::DnsCloudflare, "DnsCloudflare", "Cloudflare (1.1.1.1)", "Cloudflare (1.1.1.1)"},
    {TextId::DnsAdGuard, "DnsAdGuard", "AdGuard DNS (No ads)", "AdGuard DNS (Без рекламы)"},
    {TextId::DnsQuad9, "DnsQuad9", "Quad9 (9.9.9.9)", "Quad9 (9.9.9.9)"},
    {TextId::DnsGoogle, "DnsGoogle", "Google (8.8.8.8)", "Google (8.8.8.8)"},
    {TextId::PingReal, "PingReal", "Real delay (through the core)", "Реальная задержка (через ядро)"},
    {TextId::PingAuto, "PingAuto", "Auto (TCP / ICMP for UDP)", "Авто (TCP / ICMP для UDP)"},
    {TextId::PingTcp, "PingTcp", "TCP handshake", "TCP-рукопожатие"},
    {TextId::PingIcmp, "PingIcmp", "ICMP (ping)", "ICMP (ping)"},
    {TextId::TargetCloudflare, "TargetCloudflare", "Cloudflare (HTTP 204)", "Cloudflare (HTTP 204)"},
    {TextId::TargetGoogle, "TargetGoogle", "Google (HTTP 204)", "Google (HTTP 204)"},

    {TextId::ManualTitle, "ManualTitle", "Manual Key Input", "Ручной ввод ключей"},
    {TextId::ManualHelp, "ManualHelp",
     "Paste subscription URL (https://...) or keys vless:// vmess:// trojan:// ss:// hy2:// — one per line.",
     "Вставьте ссылку подписки (https://...) или ключи vless:// vmess:// trojan:// ss:// hy2:// — по одному на строку. "
     "Также подходит base64-список и JSON-конфиг Xray."},
    {TextId::ManualAliasHint, "ManualAliasHint", "Custom node name (optional for single key)", "Своё имя узла (необязательно, если ключ один)"},
    {TextId::ManualSubNameHint, "ManualSubNameHint", "Subscription name (locks after adding)", "Название подписки (закрепится навсегда)"},
    {TextId::KeysParsed, "KeysParsed", "Keys parsed: ", "Распознано ключей: "},
    {TextId::ParsedErrors, "ParsedErrors", ", errors: ", ", с ошибками: "},
    {TextId::SubscriptionDetected, "SubscriptionDetected", "Subscription URL detected — will be fetched.", "Ссылка на подписку — будет загружена."},
    {TextId::AddedPrefix, "AddedPrefix", "Added: ", "Добавлено: "},
    {TextId::DuplicatesPrefix, "DuplicatesPrefix", ", duplicates: ", ", уже были в списке: "},
    {TextId::AddButton, "AddButton", "ADD", "ДОБАВИТЬ"},
    {TextId::PasteShort, "PasteShort", "PASTE", "ИЗ БУФЕРА"},
    {TextId::QrShort, "QrShort", "▦ QR", "▦ QR"},
    {TextId::CancelButton, "CancelButton", "CANCEL", "ОТМЕНА"},
    {TextId::RenameTitle, "RenameTitle", "Node Name", "Имя узла"},
    {TextId::RenameHelp, "RenameHelp", "Leave empty to restore original name.", "Пустое поле — вернуть имя из подписки."},
    {TextId::SaveButton, "SaveButton", "SAVE", "СОХРАНИТЬ"},
    {TextId::ResetTitle, "ResetTitle", "Reset & Clear List?", "Сбросить и очистить список?"},
    {TextId::ResetText, "ResetText", "All keys, servers and subscription URL will be cleared from this app.",
     "Все ключи, серверы и ссылка подписки будут удалены из приложения."},
    {TextId::YesCountdownPrefix, "YesCountdownPrefix", "Yes (", "Да ("},
    {TextId::YesCountdownSuffix, "YesCountdownSuffix", "s)", "с)"},
    {TextId::YesButton, "YesButton", "Yes", "Да"},
    {TextId::NoButton, "NoButton", "No", "Нет"},
    {TextId::SupportTitle, "SupportTitle", "Support Project", "Поддержка проекта"},
    {TextId::SupportThanks, "SupportThanks", "Thanks to everyone who supports the development!", "Спасибо всем, кто поддерживает развитие!"},
    {TextId::ScanToDonate, "ScanToDonate", "Scan to donate (T-Bank / Sber)", "Отсканируй для доната (Т-Банк / Сбер)"},
    {TextId::CloseUpper, "CloseUpper", "CLOSE", "ЗАКРЫТЬ"},
    {TextId::ChangelogTitle, "ChangelogTitle", "CHANGELOG // v", "ЖУРНАЛ ИЗМЕНЕНИЙ // v"},
    {TextId::UpdateTitle, "UpdateTitle", "Update Available: v", "Доступно обновление: v"},
    {TextId::NoDetails, "NoDetails", "No details provided.", "Подробности не указаны."},
    {TextId::DownloadButton, "DownloadButton", "DOWNLOAD", "СКАЧАТЬ"},
    {TextId::DownloadLinkRefused, "DownloadLinkRefused", "The update's download link is not a web address: it was not opened",
     "Ссылка на загрузку обновления не является веб-адресом и не открыта"},
    {TextId::LaterButton, "LaterButton", "LATER", "ПОЗЖЕ"},

    {TextId::ImportHint, "ImportHint", "Paste a subscription link or a key, pick a picture with a QR code, or enter keys by hand.",
     "Вставьте ссылку подписки или ключ, выберите картинку с QR-кодом или введите вручную."},
    {TextId::ReadyStatus, "ReadyStatus", "Ready to connect.", "Готов к подключению."},
    {TextId::ClientStarted, "ClientStarted", "Client started.", "Клиент запущен."},
    {TextId::ClientStartedAutostart, "ClientStartedAutostart", "Client started (launched with Windows).",
     "Клиент запущен (автозапуск Windows)."},
    {TextId::ClientStartedSessionAutostart, "ClientStartedSessionAutostart", "Client started (launched by the session's autostart).",
     "Клиент запущен (автозапуск сеанса)."},
    {TextId::SaveListFailed, "SaveListFailed", "Could not save the list: {0}", "Не удалось сохранить список: {0}"},
    {TextId::Sentence, "Sentence", "{0}.", "{0}."},

    {TextId::OtherVpnActive, "OtherVpnActive", "Another VPN is active ({0}). Close it first!",
     "Работает другой VPN ({0}). Закройте его перед подключением!"},
    {TextId::ConnectCancelled, "ConnectCancelled", "Connection cancelled: {0}", "Подключение отменено: {0}"},
    {TextId::StartingTunnel, "StartingTunnel", "Starting the tunnel: {0}...", "Запуск туннеля: {0}..."},
    {TextId::IpChecking, "IpChecking", "CHECKING...", "ПРОВЕРКА..."},
    {TextId::CountryWaiting, "CountryWaiting", "WAITING...", "ОЖИДАНИЕ..."},
    {TextId::IpNoAnswer, "IpNoAnswer", "NO ANSWER", "НЕТ ОТВЕТА"},
    {TextId::CountryChangeNode, "CountryChangeNode", "TRY ANOTHER NODE", "СМЕНИ УЗЕЛ"},
    {TextId::DisconnectingStatus, "DisconnectingStatus", "Disconnecting...", "Отключение..."},
    {TextId::ReconnectingToApply, "ReconnectingToApply", "Reconnecting to apply the settings",
     "Переподключение для применения настроек"},
    {TextId::ActiveStatus, "ActiveStatus", "Active: {0}", "Активен: {0}"},
    {TextId::ActiveWithPing, "ActiveWithPing", "Active: {0} [{1} ms]", "Активен: {0} [{1} ms]"},
    {TextId::SwitchedTo, "SwitchedTo", "Switched to: {0}", "Переключено на: {0}"},
    {TextId::ErrorStatus, "ErrorStatus", "Error: {0}", "Ошибка: {0}"},
    {TextId::NodeLinkLost, "NodeLinkLost", "Lost the connection to the node.", "Связь с узлом прервана."},
    {TextId::LinkLost, "LinkLost", "Connection lost", "Связь прервана"},
    {TextId::NodeSilentCount, "NodeSilentCount", "The node is not answering ({0}/{1})...",
     "Узел не отвечает ({0}/{1})..."},
    {TextId::NodeSilent, "NodeSilent", "The node is not answering", "Узел не отвечает"},
    {TextId::FailoverOff, "FailoverOff", "{0}. Auto-failover is off.", "{0}. Авто-переключение выключено."},
    {TextId::NoReserveNodes, "NoReserveNodes", "{0}. No reserve nodes left.", "{0}. Резервных узлов не осталось."},
    {TextId::FailoverLog, "FailoverLog", "Auto-Failover: {0} → {1}", "Auto-Failover: {0} → {1}"},
    {TextId::FailoverToast, "FailoverToast", "Auto-failover: switching to a reserve node...",
     "Auto-Failover: переключаю на резервный узел..."},

    {TextId::LoadingSubscription, "LoadingSubscription", "Loading the subscription...", "Загрузка подписки..."},
    {TextId::SubscriptionNodeRejected, "SubscriptionNodeRejected", "Subscription node rejected: {0}",
     "Узел подписки отклонён: {0}"},
    {TextId::NodesLoaded, "NodesLoaded", "Nodes loaded: {0}", "Узлов загружено: {0}"},
    {TextId::NodesLoadedRejected, "NodesLoadedRejected", "Nodes loaded: {0}, rejected: {1}",
     "Узлов загружено: {0}, отклонено: {1}"},
    {TextId::SubscriptionError, "SubscriptionError", "Subscription error: {0}", "Ошибка подписки: {0}"},
    {TextId::ExternalIpLog, "ExternalIpLog", "External IP: {0} ({1}) — {2}", "Внешний IP: {0} ({1}) — {2}"},
    {TextId::ExternalIpUnknown, "ExternalIpUnknown", "No service could tell the external IP.",
     "Не удалось определить внешний IP ни одним сервисом."},
    {TextId::ExpiryUntil, "ExpiryUntil", "UNTIL {0} ({1} DAYS)", "ДО {0} ({1} ДН.)"},

    {TextId::ClipboardEmpty, "ClipboardEmpty", "The clipboard is empty.", "Буфер обмена пуст."},
    {TextId::NothingEntered, "NothingEntered", "Nothing was entered.", "Пустой ввод."},
    {TextId::KeysAddedCount, "KeysAddedCount", "Keys added: {0}", "Добавлено ключей: {0}"},
    {TextId::KeysAddedWithErrors, "KeysAddedWithErrors", "Keys added: {0}, with errors: {1} ({2})",
     "Добавлено ключей: {0}, с ошибками: {1} ({2})"},
    {TextId::KeyRejected, "KeyRejected", "Key rejected: {0}", "Ключ отклонён: {0}"},
    {TextId::AddedToFavorites, "AddedToFavorites", "Added to favorites", "Добавлено в избранное"},
    {TextId::RemovedFromFavorites, "RemovedFromFavorites", "Removed from favorites", "Убрано из избранного"},
    {TextId::NodeDeleted, "NodeDeleted", "Node deleted", "Узел удалён"},
    {TextId::ListCleared, "ListCleared", "List cleared. To unlink this device, remove it in your account on the website.",
     "Список очищен. Удалить устройство можно в личном кабинете на сайте."},
    {TextId::NodesClearedLog, "NodesClearedLog", "Nodes cleared.", "Список узлов очищен."},
    {TextId::BestNodeToast, "BestNodeToast", "Best node: {0} ms", "Лучший узел: {0} ms"},
    {TextId::MeasuringLatency, "MeasuringLatency", "Measuring latency...", "Замеряю задержку узлов..."},

    {TextId::AutostartOn, "AutostartOn", "Autostart enabled", "Автозапуск включен"},
    {TextId::AutostartOff, "AutostartOff", "Autostart disabled", "Автозапуск отключен"},
    {TextId::AutostartFailed, "AutostartFailed", "Failed to change autostart", "Не удалось изменить автозапуск"},
    {TextId::GrantPkexecMissing, "GrantPkexecMissing", "pkexec not found, TUN rights not granted.",
     "pkexec не найден, права для TUN не выданы."},
    {TextId::GrantSetcapMissing, "GrantSetcapMissing", "setcap not found (package libcap2-bin).",
     "setcap не найден (пакет libcap2-bin)."},
    {TextId::GrantCoreMissing, "GrantCoreMissing", "Xray core not found.", "Ядро Xray не найдено."},
    {TextId::GrantRefused, "GrantRefused", "Authentication refused, TUN rights not granted.",
     "Подтверждение отклонено, права для TUN не выданы."},
    {TextId::GrantFailed, "GrantFailed", "Granting TUN rights failed.", "Не удалось выдать права для TUN."},
    {TextId::WithCode, "WithCode", "{0} (code {1})", "{0} (код {1})"},
    {TextId::GrantRunByHand, "GrantRunByHand", "{0} Run: {1}", "{0} Выполните: {1}"},
    {TextId::TunGrantAsking, "TunGrantAsking", "Asking for TUN rights: {0}", "Запрос прав для TUN: {0}"},
    {TextId::TunGrantedLog, "TunGrantedLog", "TUN rights granted to the core: {0}", "Ядру выданы права для TUN: {0}"},
    {TextId::TunGranted, "TunGranted", "TUN rights granted to the core", "Ядру выданы права для TUN"},
    {TextId::TunNotGranted, "TunNotGranted", "TUN rights not granted: {0}", "Права для TUN не выданы: {0}"},

    {TextId::SaveFileFailed, "SaveFileFailed", "Could not save {0}: {1}", "Не удалось сохранить {0}: {1}"},
    {TextId::StoreBusy, "StoreBusy", "another process is saving the list ({0})",
     "другой процесс сохраняет список ({0})"},
    {TextId::FileSetAside, "FileSetAside", "The file {0} could not be read and was kept as {1}",
     "Файл {0} не читался и сохранён как {1}"},
    {TextId::SetAsideFailed, "SetAsideFailed", "could not set the damaged file aside: {0}",
     "не удалось отложить повреждённый файл: {0}"},

    {TextId::TunNeedsAdminMsg, "TunNeedsAdminMsg", "TUN mode needs administrator rights (the button is in the settings).",
     "Для режима TUN нужны права администратора (кнопка в настройках)."},
    {TextId::TunNeedsCoreRightsMsg, "TunNeedsCoreRightsMsg", "TUN mode needs network rights for the Xray core (CAP_NET_ADMIN): the button is in the settings.",
     "Для режима TUN ядру Xray нужны сетевые права (CAP_NET_ADMIN): кнопка в настройках."},
    {TextId::KeyNotParsed, "KeyNotParsed", "Could not read the key: {0}", "Ключ не разобран: {0}"},
    {TextId::NoFreePorts, "NoFreePorts", "No free local ports.", "Нет свободных локальных портов."},
    {TextId::PortBusy, "PortBusy", "Port {0} is busy, using {1}", "Порт {0} занят, используется {1}"},
    {TextId::ConfigUnwritable, "ConfigUnwritable", "Could not write config.json.", "Не удалось записать config.json."},
    {TextId::StartFailed, "StartFailed", "Could not start Xray: {0}", "Не удалось запустить Xray: {0}"},
    {TextId::CoreUntied, "CoreUntied", "The core runs untied from the client: {0}. If the client crashes, the core keeps running.",
     "Ядро запущено без привязки к клиенту: {0}. Если клиент аварийно завершится, ядро продолжит работать."},
    {TextId::CoreExitedAtStart, "CoreExitedAtStart", "The Xray core exited while starting.",
     "Ядро Xray завершилось при запуске."},
    {TextId::ConnectedLog, "ConnectedLog", "Connected: {0} (HTTP:{1})", "Подключено: {0} (HTTP:{1})"},
    {TextId::ConnectError, "ConnectError", "Connection error: {0}", "Ошибка подключения: {0}"},
    {TextId::TunnelStopped, "TunnelStopped", "Tunnel stopped.", "Туннель остановлен."},
    {TextId::Disconnected, "Disconnected", "Disconnected.", "Отключено."},
    {TextId::CoreDied, "CoreDied", "The Xray process ended unexpectedly.", "Процесс Xray неожиданно завершился."},
    {TextId::CoreLost, "CoreLost", "Lost the link to the core.", "Связь с ядром прервана."},

    {TextId::CoreMissingTwo, "CoreMissingTwo", "Found neither {0} beside the program nor {1} in the data folder.",
     "Не найден {0} рядом с программой и {1} в папке данных."},
    {TextId::CoreMissingTwoPath, "CoreMissingTwoPath", "Found neither {0} beside the program nor {1} in the data folder (nor xray on the PATH).",
     "Не найден {0} рядом с программой и {1} в папке данных (и xray в PATH)."},
    {TextId::CoreMissingOne, "CoreMissingOne", "{0} was not found.", "Не найден {0}."},
    {TextId::CoreMissingWarning, "CoreMissingWarning", "WARNING: not found: {0} — cannot connect.",
     "ВНИМАНИЕ: не найден {0} — подключение невозможно."},
    {TextId::PlacesTwo, "PlacesTwo", "{0} or {1}", "{0} и {1}"},
    {TextId::PlacesOnPath, "PlacesOnPath", "{0} (or xray on the PATH)", "{0} (и xray в PATH)"},

    {TextId::HttpInvalidUrl, "HttpInvalidUrl", "Invalid URL", "Неверный URL"},
    {TextId::HttpTimeout, "HttpTimeout", "Timed out", "Тайм-аут"},
    {TextId::HttpCannotConnect, "HttpCannotConnect", "Could not connect", "Не удалось подключиться"},
    {TextId::HttpNameNotFound, "HttpNameNotFound", "Domain not found", "Домен не найден"},
    {TextId::HttpTlsError, "HttpTlsError", "TLS certificate error", "Ошибка TLS-сертификата"},
    {TextId::HttpOtherError, "HttpOtherError", "Network error (code {0})", "Сетевая ошибка (код {0})"},
    {TextId::HttpCancelled, "HttpCancelled", "Request cancelled", "Запрос отменён"},
    {TextId::SubscriptionUnavailable, "SubscriptionUnavailable", "Subscription unavailable: {0}",
     "Подписка недоступна: {0}"},
    {TextId::BodyTooLarge, "BodyTooLarge", "the server's answer is larger than 32 MB", "ответ сервера больше 32 МБ"},
    {TextId::SubscriptionHttpStatus, "SubscriptionHttpStatus", "The subscription server answered HTTP {0}",
     "Сервер подписки ответил HTTP {0}"},
    {TextId::NoSupportedNodes, "NoSupportedNodes", "The subscription has no supported nodes.",
     "В подписке нет поддерживаемых узлов."},
    {TextId::ProbeBatchRefused, "ProbeBatchRefused", "The measuring core refused a batch of {0} nodes: splitting it into {1}",
     "Ядро замера отклонило пакет из {0} узлов: делю на {1}"},
    {TextId::ListAnd, "ListAnd", "{0} and {1}", "{0} и {1}"},

    {TextId::IpDisconnected, "IpDisconnected", "DISCONNECTED", "ОТКЛЮЧЕНО"},
    {TextId::CoreNoDetails, "CoreNoDetails", "no details", "без подробностей"},
    {TextId::CoreVlessWithoutTls, "CoreVlessWithoutTls", "Xray refuses VLESS without TLS or encryption to a public address — the key is outdated, ask for a new one.",
     "Xray запрещает VLESS без TLS/шифрования к публичному адресу — ключ устарел, запросите новый."},
    {TextId::CoreNoAllowInsecure, "CoreNoAllowInsecure", "The core does not support allowInsecure — you need a key with the certificate's fingerprint (pcs).",
     "Ядро не поддерживает allowInsecure — нужен ключ с отпечатком сертификата (pcs)."},
    {TextId::CoreTooOld, "CoreTooOld", "The core is too old for this key — update core\\xray.exe. ({0})",
     "Ядро слишком старое для этого ключа — обновите core\\xray.exe. ({0})"},
    {TextId::AllowInsecureRemoved, "AllowInsecureRemoved", "Xray core 26+: the allowInsecure option was removed and will be ignored (use a pcs fingerprint in the key).",
     "Ядро Xray 26+: опция allowInsecure удалена и будет игнорироваться (используйте pcs-отпечаток в ключе)."},

    {TextId::QrCannotRead, "QrCannotRead", "Could not read the file.", "Не удалось прочитать файл."},
    {TextId::QrUnsupportedFormat, "QrUnsupportedFormat", "This picture format is not supported.",
     "Формат изображения не поддерживается."},
    {TextId::QrNotRecognised, "QrNotRecognised", "No QR code was recognised in the picture.",
     "QR-код на картинке не распознан."},

    {TextId::KeyRefusedAs, "KeyRefusedAs", "{0} — {1}", "{0} — {1}"},
    {TextId::NoKeysFound, "NoKeysFound", "No key was found (vless/vmess/trojan/ss/hy2/json), and this is not a subscription link.",
     "Не найдено ни одного ключа (vless/vmess/trojan/ss/hy2/json) и это не ссылка на подписку."},
    {TextId::NotALink, "NotALink", "this is not a link (no ://)", "это не ссылка (нет ://)"},
    {TextId::LinkNoPort, "LinkNoPort", "the link has no port", "в ссылке нет порта"},
    {TextId::BadIpv6, "BadIpv6", "invalid IPv6 address", "неверный IPv6-адрес"},
    {TextId::LinkNoHost, "LinkNoHost", "the link has no server address", "в ссылке нет адреса сервера"},
    {TextId::BadPort, "BadPort", "invalid port: {0}", "неверный порт: {0}"},
    {TextId::BadHostChar, "BadHostChar", "invalid character in the server address",
     "недопустимый символ в адресе сервера"},
    {TextId::JsonKeyTooLarge, "JsonKeyTooLarge", "json://: the configuration is larger than 512 KB",
     "json://: конфиг больше 512 КБ"},
    {TextId::JsonKeyTooDeep, "JsonKeyTooDeep", "json://: nested deeper than 32 levels",
     "json://: вложенность глубже 32 уровней"},
    {TextId::KeyTooLong, "KeyTooLong", "the key is longer than 64 KB", "ключ длиннее 64 КБ"},
    {TextId::NoTrojanPassword, "NoTrojanPassword", "no trojan password", "нет пароля trojan"},
    {TextId::NoUserUuid, "NoUserUuid", "no user UUID", "нет UUID пользователя"},
    {TextId::VmessBadBase64, "VmessBadBase64", "vmess: damaged base64", "vmess: повреждённый base64"},
    {TextId::VmessNotJson, "VmessNotJson", "vmess: no JSON inside", "vmess: внутри не JSON"},
    {TextId::VmessNoAddress, "VmessNoAddress", "vmess: no address or port", "vmess: нет адреса или порта"},
    {TextId::SsPluginsUnsupported, "SsPluginsUnsupported", "ss: plugins are not supported",
     "ss: плагины не поддерживаются"},
    {TextId::SsBadUserinfo, "SsBadUserinfo", "ss: damaged user data", "ss: повреждённые данные пользователя"},
    {TextId::SsNoMethod, "SsNoMethod", "ss: no encryption method", "ss: нет метода шифрования"},
    {TextId::SsUndecodable, "SsUndecodable", "ss: could not decode the key", "ss: не удалось декодировать ключ"},
    {TextId::Hy2ObfsUnsupported, "Hy2ObfsUnsupported", "hysteria2: obfs is not supported",
     "hysteria2: obfs не поддерживается"},
    {TextId::JsonKeyBadBase64, "JsonKeyBadBase64", "json://: damaged base64", "json://: повреждённый base64"},
    {TextId::JsonKeyNotObject, "JsonKeyNotObject", "json://: no JSON object inside", "json://: внутри не JSON-объект"},
    {TextId::ConfigNoProxyOutbound, "ConfigNoProxyOutbound", "the configuration has no proxy outbound",
     "в конфиге нет прокси-outbound"},
    {TextId::BadCharInKey, "BadCharInKey", "invalid character in the key", "недопустимый символ в ключе"},
    {TextId::BadCharInField, "BadCharInField", "invalid character in the field {0}", "недопустимый символ в поле {0}"},
    {TextId::UnsupportedKeyFormat, "UnsupportedKeyFormat", "unsupported key format", "неподдерживаемый формат ключа"},
    {TextId::RealityNoPublicKey, "RealityNoPublicKey", "REALITY: the key has no public key (pbk)",
     "REALITY: в ключе нет публичного ключа (pbk)"},
    {TextId::UnknownSecurity, "UnknownSecurity", "unknown security type: {0}", "неизвестный тип шифрования: {0}"},
    {TextId::UnknownTransport, "UnknownTransport", "unknown transport: {0}", "неизвестный транспорт: {0}"},

    {TextId::DoctorNoServer, "DoctorNoServer", "the key names no server", "в ключе нет адреса сервера"},
    {TextId::Joined, "Joined", "{0}{1}", "{0}{1}"},
    {TextId::DoctorIpLiteral, "DoctorIpLiteral", "an IP address, nothing to resolve", "IP-адрес, разрешать нечего"},
    {TextId::DoctorResolverSlow, "DoctorResolverSlow", "the resolver did not answer in time", "DNS не ответил вовремя"},
    {TextId::DoctorNameNoAddress, "DoctorNameNoAddress", "the name exists but has no address", "имя есть, но адреса у него нет"},
    {TextId::DoctorNoSuchName, "DoctorNoSuchName", "no such name (NXDOMAIN)", "такого имени нет (NXDOMAIN)"},
    {TextId::DoctorUdpNoTcp, "DoctorUdpNoTcp", "the protocol runs over UDP, there is no TCP port to try", "протокол работает по UDP, TCP-порта нет"},
    {TextId::DoctorConnectedIn, "DoctorConnectedIn", "{0} connected in {1} ms", "{0} подключено за {1} мс"},
    {TextId::DoctorRefused, "DoctorRefused", "refused", "отказ в соединении"},
    {TextId::DoctorReset, "DoctorReset", "reset", "сброс"},
    {TextId::DoctorTimedOut, "DoctorTimedOut", "no answer until the time-out", "нет ответа до тайм-аута"},
    {TextId::DoctorCannotConnect, "DoctorCannotConnect", "cannot connect", "подключиться нельзя"},
    {TextId::DoctorNotTlsServer, "DoctorNotTlsServer", "not a TLS server: a wrong port, or something on the way answers", "не TLS-сервер: неверный порт, или отвечает что-то на пути"},
    {TextId::DoctorTlsAlert, "DoctorTlsAlert", "TLS alert {0}", "TLS-оповещение {0}"},
    {TextId::DoctorResetAfterHello, "DoctorResetAfterHello", "connection reset after the ClientHello", "соединение сброшено после ClientHello"},
    {TextId::DoctorClosedAfterHello, "DoctorClosedAfterHello", "connection closed after the ClientHello", "соединение закрыто после ClientHello"},
    {TextId::DoctorNoReconnect, "DoctorNoReconnect", "could not connect again", "повторное подключение не удалось"},
    {TextId::DoctorWithoutSni, "DoctorWithoutSni", "without SNI: {0}", "без SNI: {0}"},
    {TextId::DoctorNoTls, "DoctorNoTls", "the key uses no TLS", "ключ без TLS"},
    {TextId::DoctorTlsInQuic, "DoctorTlsInQuic", "TLS runs inside QUIC, not checked here", "TLS внутри QUIC, здесь не проверяется"},
    {TextId::DoctorHandshakeNoConnect, "DoctorHandshakeNoConnect", "the full handshake could not connect again", "для полного рукопожатия подключиться не удалось"},
    {TextId::DoctorHandshakeFailed, "DoctorHandshakeFailed", "the full handshake did not complete: {0}", "полное рукопожатие не завершилось: {0}"},
    {TextId::DoctorValidUntil, "DoctorValidUntil", "valid until {0}", "действует до {0}"},
    {TextId::DoctorVerifies, "DoctorVerifies", "verifies", "проверку проходит"},
    {TextId::DoctorExpiredMark, "DoctorExpiredMark", "EXPIRED", "СРОК ИСТЁК"},
    {TextId::DoctorUntrustedMark, "DoctorUntrustedMark", "not trusted (self-signed or unknown CA)", "не доверенный (самоподписанный или неизвестный УЦ)"},
    {TextId::DoctorNotValidFor, "DoctorNotValidFor", "not valid for {0}", "не подходит для {0}"},
    {TextId::DoctorRealityUnchecked, "DoctorRealityUnchecked", "(REALITY: not checked by the client)", "(REALITY: клиент его не проверяет)"},
    {TextId::DoctorInsecureIgnored, "DoctorInsecureIgnored", "(ignored: insecure TLS is on)", "(не важно: включён небезопасный TLS)"},
    {TextId::DoctorKeyAllowsInsecure, "DoctorKeyAllowsInsecure", "the key allows an insecure certificate, but the insecure-TLS switch is off", "ключ разрешает небезопасный сертификат, но переключатель небезопасного TLS выключен"},
    {TextId::DoctorCoreNotInstalled, "DoctorCoreNotInstalled", "the core is not installed", "ядро не найдено"},
    {TextId::DoctorConfigAccepted, "DoctorConfigAccepted", "configuration accepted", "конфигурация принята"},
    {TextId::DoctorCoreTestSlow, "DoctorCoreTestSlow", "the core's configuration test did not end in time", "проверка конфигурации ядром не закончилась вовремя"},
    {TextId::DoctorMs, "DoctorMs", "{0} ms", "{0} мс"},
    {TextId::DoctorTunnelSilent, "DoctorTunnelSilent", "no answer through a temporary core", "нет ответа через временное ядро"},
    {TextId::DoctorCoreSaysFact, "DoctorCoreSaysFact", "the core says: {0}", "ядро пишет: {0}"},
    {TextId::DoctorStepOutOfTime, "DoctorStepOutOfTime", "(the check's {0} s ran out)", "(время проверки, {0} с, вышло)"},
    {TextId::DoctorWorks, "DoctorWorks", "The node works, latency {0} ms.", "Узел работает, задержка {0} мс."},
    {TextId::DoctorBadKey, "DoctorBadKey", "The key is damaged or not supported — copy it again.", "Ключ повреждён или не поддерживается — скопируйте его заново."},
    {TextId::DoctorHostNotFound, "DoctorHostNotFound", "The server's name does not resolve. Check the key or your DNS.", "Адрес сервера не найден: имя не разрешается. Проверьте ключ или DNS."},
    {TextId::DoctorPortClosed, "DoctorPortClosed", "The server is reachable but the port is closed: the node is off or the key is outdated.", "Сервер доступен, но порт закрыт: узел выключен или ключ устарел."},
    {TextId::DoctorNoAnswer, "DoctorNoAnswer", "The server does not answer: it is down or traffic to it is blocked.", "Сервер не отвечает: он выключен или трафик к нему блокируется."},
    {TextId::DoctorSniFiltered, "DoctorSniFiltered", "The connection looks cut by SNI-based filtering on the way to the server.", "Похоже, соединение режет фильтр по SNI на пути к серверу."},
    {TextId::DoctorTlsProblem, "DoctorTlsProblem", "TLS problem: the server refused the handshake or its certificate is not valid.", "Ошибка TLS: сервер отверг рукопожатие или его сертификат недействителен."},
    {TextId::DoctorNotTls, "DoctorNotTls", "The server does not answer with TLS: a wrong port, or something on the way answers instead.", "Сервер отвечает не по TLS: неверный порт, или вместо него отвечает что-то на пути."},
    {TextId::DoctorCoreRefuses, "DoctorCoreRefuses", "The core refuses this key's configuration.", "Ядро не принимает конфигурацию этого ключа."},
    {TextId::DoctorKeyNotAccepted, "DoctorKeyNotAccepted", "The server answers, but the proxy does not accept this key (wrong id/password, flow or transport).", "Сервер отвечает, но прокси не принимает этот ключ (неверный id/пароль, flow или транспорт)."},
    {TextId::DoctorNoCore, "DoctorNoCore", "The core is not installed: the node cannot be checked without it. Reinstall the client.", "Ядро не установлено: без него узел не проверить. Переустановите программу."},
    {TextId::DoctorCancelled, "DoctorCancelled", "The check was cancelled.", "Проверка прервана."},
    {TextId::DoctorTryFragment, "DoctorTryFragment", "Try turning on fragmentation in the settings.", "Попробуйте включить фрагментацию в настройках."},
    {TextId::DoctorCertExpiredOn, "DoctorCertExpiredOn", "The certificate expired on {0}.", "Срок сертификата истёк {0}."},
    {TextId::DoctorCertUntrusted, "DoctorCertUntrusted", "The certificate is not trusted (self-signed or from an unknown authority).", "Сертификат не доверенный (самоподписанный или от неизвестного центра)."},
    {TextId::DoctorCertOtherName, "DoctorCertOtherName", "The certificate is made out for another name.", "Сертификат выписан на другое имя."},
    {TextId::DoctorCoreSays, "DoctorCoreSays", "The core says: {0}", "Ядро пишет: {0}"},
    {TextId::DoctorRanOutOfTime, "DoctorRanOutOfTime", "(The check ran out of time.)", "(Время проверки вышло.)"},

    {TextId::SystemShutdown, "SystemShutdown", "The system is shutting down: the tunnel is stopped, the system proxy is back.",
     "Система завершает работу: туннель остановлен, системный прокси возвращён."},
    {TextId::AutostartNeedsAdmin, "AutostartNeedsAdmin", "Autostart not changed: administrator rights are needed (RESTART AS ADMIN)",
     "Автозапуск не изменён: нужны права администратора (ПЕРЕЗАПУСТИТЬ ОТ АДМИНА)"},

    {TextId::ImportRunning, "ImportRunning", "velmora-cli is still importing keys into the client's data folder. Start the client once the import is over.",
     "velmora-cli ещё импортирует ключи в папку данных клиента. Запустите клиент после окончания импорта."},
    {TextId::FatalErrorCaption, "FatalErrorCaption", "Velmora VPN — Fatal error", "Velmora VPN — Критическая ошибка"},
    {TextId::UnknownFatalError, "UnknownFatalError", "Unknown fatal error while the application was running.",
     "Неизвестная фатальная ошибка при работе приложения."},
    {TextId::PictureFilesFilter, "PictureFilesFilter", "Pictures (*.png;*.jpg;*.jpeg;*.bmp;*.gif)",
     "Изображения (*.png;*.jpg;*.jpeg;*.bmp;*.gif)"},
    {TextId::AllFilesFilter, "AllFilesFilter", "All files", "Все файлы"},
    {TextId::DonorArtyom, "DonorArtyom", "Artyom N.", "Артём Н."},
    {TextId::DonationRubles, "DonationRubles", "{0} RUB", "{0} руб."},
    {TextId::ChangelogText, "ChangelogText",
     "Version 2.0.2\n"
     "- Added an update check at start.\n"
     "- Added a window with the update's details.\n"
     "\n"
     "Version 2.0.0\n"
     "- Added the changelog.\n"
     "- Added the application's version.\n"
     "- New glass design of the subscription pill.\n"
     "- Removed needless statistics from the main screen.\n"
     "- Reworked the buttons of the server list.\n"
     "- Added the project support window.\n"
     "- Faster latency measurement.\n",
     "Версия 2.0.2\n"
     "- Добавлена проверка обновлений при запуске.\n"
     "- Добавлено окно с информацией об обновлении.\n"
     "\n"
     "Версия 2.0.0\n"
     "- Добавлен журнал изменений.\n"
     "- Добавлена версия приложения.\n"
     "- Новый стеклянный дизайн плашки подписки.\n"
     "- Убрана лишняя статистика с главного экрана.\n"
     "- Переработаны кнопки в списке серверов.\n"
     "- Добавлено окно поддержки проекта.\n"
     "- Улучшена скорость замера пинга.\n"},
    {TextId::CoreTestTimedOut, "CoreTestTimedOut", "[the configuration test timed out]", "[тайм-аут проверки конфига]"},

    {TextId::ForeignSystemProxy, "ForeignSystemProxy", "{0} system proxy", "Системный прокси {0}"},

    {TextId::BackupNotJsonObject, "BackupNotJsonObject", "not a JSON object", "не объект JSON"},
    {TextId::BackupBadEnable, "BackupBadEnable", "enable is not a number 0..4294967295",
     "enable не число 0..4294967295"},
    {TextId::BackupNotBoolean, "BackupNotBoolean", "{0} is not a true/false value", "{0} не логическое значение"},
    {TextId::BackupNotString, "BackupNotString", "{0} is not a string", "{0} не строка"},
    {TextId::BackupBadText, "BackupBadText", "{0} holds control characters or is too long",
     "{0} содержит управляющие символы или слишком длинный"},
    {TextId::BackupBadServer, "BackupBadServer", "server is not a proxy address", "server не адрес прокси"},
    {TextId::ProxyNotWritten, "ProxyNotWritten", "the proxy settings were not written",
     "настройки прокси не записались"},
    {TextId::BackupUnusableKept, "BackupUnusableKept", "the proxy backup {0} cannot be applied ({1}), kept as {2}",
     "резервная копия прокси {0} не применима ({1}), сохранена как {2}"},
    {TextId::BackupUnusableLeft, "BackupUnusableLeft", "the proxy backup {0} cannot be applied ({1}), left in place",
     "резервная копия прокси {0} не применима ({1}), оставлена на месте"},

    {TextId::BackupBadServerList, "BackupBadServerList", "applied_servers is not a list of servers",
     "applied_servers не список серверов"},

    {TextId::ListTooLarge, "ListTooLarge", "The list is too large: stored, it would take more than {0} MB, more than the client reads at start. Nothing was added.",
     "Список слишком велик: сохранённый, он занял бы больше {0} МБ, а больше клиент при запуске не читает. Ничего не добавлено."},
    {TextId::TextTooLarge, "TextTooLarge", "The text is larger than {0} MB, the limit for a subscription too. Nothing was added.",
     "Текст больше {0} МБ — это предел и для подписки. Ничего не добавлено."},
    {TextId::StoredListTooLarge, "StoredListTooLarge", "the list would take {0} MB, and no more than {1} MB is read at start",
     "список занял бы {0} МБ, а при запуске читается не больше {1} МБ"},

    {TextId::ReadingKeys, "ReadingKeys", "Reading the keys ({0} MB)...", "Разбираю ключи ({0} МБ)..."},
    {TextId::RestoredAfterSleep, "RestoredAfterSleep", "Connection restored after sleep: tunnel restarted in {0} ms",
     "Связь восстановлена после сна: туннель перезапущен за {0} мс"},
    {TextId::RestoredAfterNetworkChange, "RestoredAfterNetworkChange", "Connection restored after a network change: tunnel restarted in {0} ms",
     "Связь восстановлена после смены сети: туннель перезапущен за {0} мс"},
    {TextId::NoNetworkAfterWake, "NoNetworkAfterWake", "No network {0} s after the wake-up: the tunnel is checked as usual.",
     "Сети нет через {0} с после пробуждения: туннель проверяется как обычно."},

    {TextId::NodeRestored, "NodeRestored", "Node restored", "Узел восстановлен"},

    {TextId::CoreNoHttp2, "CoreNoHttp2", "The key's HTTP/2 (h2) transport was removed from the Xray core in 24.12.15, and the installed core is {0}. Use a key with another transport or a core older than 24.12.15.",
     "Транспорт HTTP/2 (h2) из ключа убран из ядра Xray начиная с 24.12.15, а установлено ядро {0}. Нужен ключ с другим транспортом или ядро старше 24.12.15."},
    {TextId::CoreTooOldForMask, "CoreTooOldForMask", "{0} needs Xray core 26.1.13 or newer; the installed one is {1}.",
     "Для {0} нужно ядро Xray 26.1.13 или новее, а установлено {1}."},
    {TextId::MaskSalamander, "MaskSalamander", "Salamander obfuscation", "маскировки Salamander"},
    {TextId::MaskTraffic, "MaskTraffic", "The key's traffic masking (fm)", "маскировки трафика (fm) из ключа"},
    {TextId::CoreNoPortHopping, "CoreNoPortHopping", "Xray core {0} cannot hop ports (26.1.13 or newer needed): using port {1}.",
     "Ядро Xray {0} не умеет смену портов (нужно 26.1.13 или новее): используется порт {1}."},
    {TextId::ProxyNotSet, "ProxyNotSet", "Could not set the system proxy on this desktop: set the proxy {0} in your programs",
     "Системный прокси на этом рабочем столе настроить не удалось: укажите в программах прокси {0}"},

    {TextId::Hy2BadPortList, "Hy2BadPortList", "hysteria2: invalid port list: {0}",
     "hysteria2: неверный список портов: {0}"},
    {TextId::Hy2ObfsOnlySalamander, "Hy2ObfsOnlySalamander", "hysteria2: obfs={0} masking is not supported (only salamander)",
     "hysteria2: маскировка obfs={0} не поддерживается (только salamander)"},
    {TextId::Hy2SalamanderNeedsPassword, "Hy2SalamanderNeedsPassword", "hysteria2: obfs=salamander needs an obfs-password",
     "hysteria2: для obfs=salamander нужен obfs-password"},
    {TextId::BadFinalMask, "BadFinalMask", "the fm parameter cannot be read (a JSON object is needed)",
     "параметр fm не читается (нужен JSON-объект)"},

    {TextId::QrTooLarge, "QrTooLarge", "The picture is too large.", "Картинка слишком большая."},

    {TextId::CoreDataFilesMissing, "CoreDataFilesMissing", "WARNING: {1} is missing beside the core {0} — routing rules by geoip:/geosite: will not work.",
     "ВНИМАНИЕ: рядом с ядром {0} нет {1} — правила маршрутизации по geoip:/geosite: работать не будут."},

    {TextId::Sip008ServerIncomplete, "Sip008ServerIncomplete", "the server list lacks an address, a port or an encryption method",
     "в списке серверов нет адреса, порта или метода шифрования"},
};

constexpr bool RowsFollowKeys() {
  if (sizeof kTexts / sizeof kTexts[0] != static_cast<size_t>(TextId::Count)) return false;
  for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i) {
    if (static_cast<size_t>(kTexts[i].key) != i) return false;
    if (kTexts[i].name == nullptr || kTexts[i].en == nullptr || kTexts[i].ru == nullptr) return false;
  }
  return true;
}
static_assert(RowsFollowKeys(), "every TextId has exactly one row with its name and both languages, in the order of the enum");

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

const char* TextKeyName(TextId key) {
  const size_t i = static_cast<size_t>(key);
  return i < sizeof kTexts / sizeof kTexts[0] ? kTexts[i].name : nullptr;
}

void PrintTo(const Message& message, std::ostream* out) {
  if (message.keyed()) *out << TextKeyName(message.key()) << " ";
  *out << "\"" << message.Ru() << "\" / \"" << message.En() << "\"";
}

std::string Message::Render(bool english) const {
  if (!keyed_) return text_;
  const std::string_view pattern = Tr(key_, english);
  std::string out;
  out.reserve(pattern.size() + 16);
  for (size_t i = 0; i < pattern.size(); ++i) {
    // "{N}" with one digit N is the Nth value; a value the message lacks reads as nothing.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9' &&
        pattern[i + 2] == '}') {
      const size_t n = static_cast<size_t>(pattern[i + 1] - '0');
      if (n < values_.size()) out += values_[n].Render(english);
      i += 2;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace velmora
