// The StatusNotifierItem, its dbusmenu and the notifications; see status_notifier.h. Everything
// that touches the connection runs on the item's thread: the vtables' handlers, the signals a
// content change sends and the registration with the watcher (again whenever a watcher appears).
#include "platform/linux/gui/status_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <optional>
#include <utility>

#include "platform/linux/gui/png_image.h"

namespace velmora::platform {
namespace {

// Puts a tray icon, its menu and desktop notifications on the session bus through sd-bus. The
// interface thread leaves content and notices in Shared under its mutex and writes an eventfd;
// Loop wakes, ApplyWanted copies them out, sends the change signals and issues the notification
// calls. Host calls arrive through the two vtables, which answer from the content last applied,
// and clicks travel back as events fetched with TakeEvents. Presence follows the answers of the
// watcher, and a counter tells current registration attempts from stale ones. The bus objects must
// exist before the service name is requested, and the name before Register announces it.
constexpr const char kItemPath[] = "/StatusNotifierItem";
constexpr const char kMenuPath[] = "/MenuBar";
constexpr const char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr const char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr const char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr const char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr const char kNotificationsName[] = "org.freedesktop.Notifications";
constexpr const char kNotificationsPath[] = "/org/freedesktop/Notifications";
// Indexed like the pixmaps by the icon state cast to an integer, so the order here must match that
// enum's.
constexpr const char* kStateNames[] = {"idle", "connecting", "connected", "lost"};
// Pixel sizes that are part of the file names, as in "tray_connected-22.png"; each one that
// decodes is offered to the host as one more pixmap.
constexpr int kPixmapSizes[] = {22, 44, 64};

// A menu line as the menu protocol numbers it: ids from 1 in depth-first order, 0 the root.
struct FlatItem {
  // Borrowed from the menu in Shared::shown, so it dangles as soon as that menu is replaced;
  // Flatten must run before the next lookup.
  const TrayMenuItem* item = nullptr;  // null for the root
  std::vector<int> children;
};

// dbusmenu reads "_" as the mark of an access key: a literal one is written twice.
std::string MenuLabel(const std::string& text) {
  // "my_vpn" goes out as "my__vpn", which a host draws with a single underscore and no access key.
  std::string out;
  for (const char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace

// The state that the public methods and the item's thread have in common. The first group of
// fields is for both sides, the second belongs to Loop and the bus callbacks and needs no lock.
// The callbacks get plain pointers to this object or to its attempts, so it must outlive the bus
// connection.
struct StatusNotifier::Shared {
  // Between the threads.
  std::mutex mutex;
  // Holds the newest content alone: several Show calls between two looks of the thread collapse
  // into the last one, with wanted_changed telling that there is something to take.
  TrayContent wanted;
  bool wanted_changed = false;
  std::vector<TrayEvent> events;
  std::vector<std::pair<std::string, std::string>> notices;
  std::function<void()> wake_ui;
  // Points at the notifier's own atomic and is stored to without the mutex. It stays valid because
  // the destructor joins the thread before the notifier's members go.
  std::atomic<TrayPresence>* presence = nullptr;

  // The item's thread only.
  sd_bus* bus = nullptr;
  std::string service;
  // What the host is being told now. The property and menu handlers answer from this copy and not
  // from wanted, so their replies agree with the signals and the revision already sent.
  TrayContent shown;
  uint32_t revision = 1;
  // Indexed by protocol id. Entry 0, the root, exists even for an empty menu, because the
  // constructor flattens before the thread starts.
  std::vector<FlatItem> flat;
  TrayPixmaps pixmaps;
  // The id the notification server gave last; 0 asks it for a new notification instead of a
  // replacement.
  uint32_t last_notice = 0;
  // A notification waits while the one before is on its way: it replaces that one, whose id
  // the server has not given yet. Only the newest waiting one is kept.
  bool notice_in_flight = false;
  // A later notice overwrites the one waiting here, so of a burst of three the first and the third
  // are sent.
  std::optional<std::pair<std::string, std::string>> notice_waiting;
  uint64_t registration = 0;  // numbers the attempts, so a late answer to an old one is dropped
  struct Attempt {
    Shared* shared;
    uint64_t number;
  };
  // A list because pointers to its elements are handed to sd-bus: adding an attempt must not move
  // the earlier ones.
  std::list<Attempt> attempts;  // the userdata of the calls in flight; few, kept to the end

  // Under the mutex, so that once the owner cleared wake_ui it is never called again.
  void PushEvent(TrayEvent event) {
    // The callback runs with the mutex held, so it must not call Show, Notify or TakeEvents, which
    // lock the same mutex; it should do no more than wake the interface thread.
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
    if (wake_ui) wake_ui();
  }

  // For changes of presence, which is an atomic of its own and puts nothing in the event queue.
  void WakeUi() {
    std::lock_guard<std::mutex> lock(mutex);
    if (wake_ui) wake_ui();
  }

  // Rebuilds the id table from shown.menu. A menu of A, B with the child C, and D gets the ids 1,
  // 2, 3 and 4; the root's children are then 1, 2, 4 and B's are 3.
  void Flatten() {
    flat.assign(1, FlatItem{});
    AddChildren(0, shown.menu);
  }

  void AddChildren(int parent, const std::vector<TrayMenuItem>& items) {
    for (const TrayMenuItem& item : items) {
      // The id is the index the line is about to get, so it must be read before the push.
      const int id = static_cast<int>(flat.size());
      flat.push_back(FlatItem{&item, {}});
      // The parent is looked up by index again after the push, since push_back may have moved the
      // vector and would leave a kept reference dangling.
      flat[static_cast<size_t>(parent)].children.push_back(id);
      AddChildren(id, item.children);
    }
  }

  // Null for the root as well as for a negative id or one past the end. Callers that must tell the
  // root from an unknown id ask KnownId first.
  const TrayMenuItem* ItemOf(int id) const {
    if (id <= 0 || static_cast<size_t>(id) >= flat.size()) return nullptr;
    return flat[static_cast<size_t>(id)].item;
  }
};

namespace {

using Shared = StatusNotifier::Shared;

// Writes an array of (width, height, bytes). After the first failure r stays negative and the
// remaining steps are skipped, so the caller gets that first error; the other Append functions
// work the same way. An empty list gives a valid empty array.
int AppendPixmaps(sd_bus_message* m, const std::vector<TrayPixmap>& pixmaps) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  for (const TrayPixmap& p : pixmaps) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(m, "ii", p.width, p.height);
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// The item's properties. The text ones are fixed; the icon and the tooltip follow the content.
int ItemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                 sd_bus_error*) {
  // The vtable entries use offset 0, so userdata is the Shared pointer given at registration and
  // not the address of a field.
  auto* shared = static_cast<Shared*>(userdata);
  const std::string name = property;
  if (name == "Category") return sd_bus_message_append(reply, "s", "Communications");
  if (name == "Id") return sd_bus_message_append(reply, "s", "velmora-vpn");
  if (name == "Title") return sd_bus_message_append(reply, "s", "Velmora VPN");
  if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (name == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
  // The state picks the row of pixmaps and the host picks the size. Pictures that failed to decode
  // are simply not in the row, which may leave it empty.
  if (name == "IconPixmap") return AppendPixmaps(reply, shared->pixmaps[static_cast<size_t>(shared->shown.icon)]);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return AppendPixmaps(reply, {});
  if (name == "ToolTip") {
    // (icon name, icon pixmaps, title, description)
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = AppendPixmaps(reply, {});
    if (r >= 0) r = sd_bus_message_append(reply, "ss", "Velmora VPN", shared->shown.tooltip.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  // IconName, OverlayIconName, AttentionIconName, AttentionMovieName, IconThemePath: pictures
  // come as pixmaps only.
  return sd_bus_message_append(reply, "s", "");
}

// Serves both Activate and SecondaryActivate. The click position in the arguments is not read; the
// event goes to the interface thread and the caller gets its empty reply at once.
int OnActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
  static_cast<Shared*>(userdata)->PushEvent({TrayEventKind::kActivate, 0});
  return sd_bus_reply_method_return(m, "");
}

// The menu opens from the host's side through dbusmenu; the other gestures do nothing.
int OnIgnored(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// Property names and signatures here must match what ItemProperty appends for them, or the read
// fails. Properties marked CONST are ones a host may cache for good; the icon and the tooltip are
// not, and NewIcon and NewToolTip tell the host to read them again.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", ItemProperty, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", ItemProperty, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", ItemProperty, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", ItemProperty, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", ItemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", ItemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", ItemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", ItemProperty, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", ItemProperty, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", OnActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", OnActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", OnIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", OnIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// One menu line's properties (every one of them: the hosts take more than they ask for).
int AppendItemProperties(sd_bus_message* m, const Shared& shared, int id) {
  // Three kinds of line: the root, which has nothing but its submenu mark; an item with an empty
  // label, which is a separator; and an ordinary line with label and state.
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  const TrayMenuItem* item = shared.ItemOf(id);
  if (item == nullptr) {
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
  } else if (item->label.empty()) {
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "type", "s", "separator");
  } else {
    const std::string label = MenuLabel(item->label);
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "label", "s", label.c_str());
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "enabled", "b", item->enabled ? 1 : 0);
    // The toggle properties are sent for a checked line alone; an unchecked one goes out as a
    // plain line without a radio mark.
    if (item->checked) {
      if (r >= 0) r = sd_bus_message_append(m, "{sv}", "toggle-type", "s", "radio");
      if (r >= 0) r = sd_bus_message_append(m, "{sv}", "toggle-state", "i", 1);
    }
    if (!item->children.empty() && r >= 0) r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// (ia{sv}av): the line, its properties and its children down to depth (-1: all of them).
int AppendLayout(sd_bus_message* m, const Shared& shared, int id, int depth) {
  // Recursive, and it indexes flat without a check, so the id must have passed KnownId; child ids
  // come from the table itself and are valid.
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", id);
  if (r >= 0) r = AppendItemProperties(m, shared, id);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  // At depth 0 the children array is still written, but empty. A request for the root with depth 1
  // thus gives the top lines without their submenus, whose children-display property still tells
  // the host that they have some.
  if (depth != 0) {
    for (const int child : shared.flat[static_cast<size_t>(id)].children) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      // A negative depth is passed on as -1 and never runs out; a positive one drops by one for
      // each level.
      if (r >= 0) r = AppendLayout(m, shared, child, depth < 0 ? -1 : depth - 1);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Counts the root, id 0, as known, unlike ItemOf, which gives null for it.
bool KnownId(const Shared& shared, int id) { return id >= 0 && static_cast<size_t>(id) < shared.flat.size(); }

int OnGetLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* shared = static_cast<Shared*>(userdata);
  int32_t parent = 0, depth = -1;
  // The list of wanted property names that follows in the message is left unread, since all
  // properties are sent anyway.
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  if (!KnownId(*shared, parent)) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  // The revision goes with the layout so that the host can match it with the LayoutUpdated signal
  // that made it ask.
  if (r >= 0) r = sd_bus_message_append(reply, "u", shared->revision);
  if (r >= 0) r = AppendLayout(reply, *shared, parent, depth);
  // With a null bus sd_bus_send uses the connection the reply belongs to. The unref below is
  // needed on success too, as sending takes its own reference, and it accepts the null left by a
  // failed creation.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int OnGetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* shared = static_cast<Shared*>(userdata);
  const int32_t* ids = nullptr;
  size_t size = 0;
  int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
  if (r < 0) return r;
  // The size is in bytes, so 12 bytes are 3 ids. They are copied because the pointer leads into
  // the message's own memory.
  std::vector<int> wanted(ids, ids + size / sizeof(int32_t));
  // An empty request means every line; the root is left out of that list, though a host can still
  // ask for id 0 by name.
  if (wanted.empty()) {
    for (size_t i = 1; i < shared->flat.size(); ++i) wanted.push_back(static_cast<int>(i));
  }
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (const int id : wanted) {
    // An unknown id is skipped and not refused: a host may ask with ids from a layout that has
    // just been replaced, and the others still deserve an answer.
    if (!KnownId(*shared, id)) continue;
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply, "i", id);
    if (r >= 0) r = AppendItemProperties(reply, *shared, id);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int OnGetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* shared = static_cast<Shared*>(userdata);
  int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  // Only label and enabled can be read singly; the root, an unknown id and other names all end in
  // the error below.
  const TrayMenuItem* item = shared->ItemOf(id);
  if (item != nullptr && std::strcmp(name, "label") == 0) {
    return sd_bus_reply_method_return(m, "v", "s", MenuLabel(item->label).c_str());
  }
  if (item != nullptr && std::strcmp(name, "enabled") == 0) return sd_bus_reply_method_return(m, "v", "b", item->enabled);
  return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such property");
}

// A "clicked" on a command line becomes the command; everything else (hovered, opened, closed)
// is only seen.
bool TakeMenuEvent(Shared& shared, int id, const char* event) {
  if (!KnownId(shared, id)) return false;
  const TrayMenuItem* item = shared.ItemOf(id);
  // Two kinds of id meet here: the parameter is the position in the flat list, item->id the
  // command the interface knows. A line without a positive command id, or with a submenu, sends
  // nothing.
  if (item != nullptr && std::strcmp(event, "clicked") == 0 && item->id > 0 && item->enabled && item->children.empty()) {
    shared.PushEvent({TrayEventKind::kCommand, item->id});
  }
  return true;
}

int OnEvent(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* shared = static_cast<Shared*>(userdata);
  int32_t id = 0;
  const char* event = nullptr;
  // The event's data and timestamp stay unread, as nothing here depends on them.
  int r = sd_bus_message_read(m, "is", &id, &event);
  if (r < 0) return r;
  if (!TakeMenuEvent(*shared, id, event)) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
  return sd_bus_reply_method_return(m, "");
}

int OnEventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* shared = static_cast<Shared*>(userdata);
  // Ids that match no line are collected and returned in the reply, while the known ones in the
  // same group still take effect.
  std::vector<int32_t> unknown;
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  // Positive means another entry was opened, 0 the end of the array, and negative a broken
  // message, which the check after the loop returns.
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    int32_t id = 0;
    const char* event = nullptr;
    if ((r = sd_bus_message_read(m, "is", &id, &event)) < 0) return r;
    // The two unused fields must be stepped over, because sd-bus refuses to leave a container that
    // has not been read to its end.
    if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if (!TakeMenuEvent(*shared, id, event)) unknown.push_back(id);
  }
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// The layout is always current: nothing needs updating before a submenu opens.
int OnAboutToShow(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

int OnAboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
  // Two empty arrays: no menus that need an update and no unknown ids.
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

int MenuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
  const std::string name = property;
  if (name == "Version") return sd_bus_message_append(reply, "u", 3u);
  if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
  return sd_bus_message_append(reply, "as", 0);  // IconThemePath
}

// The signatures must agree with what the handlers read and append. Handlers take the menu from
// the same Shared as the item's, and LayoutUpdated, sent by ApplyWanted, is the signal that makes
// hosts fetch it again.
const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", OnGetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", OnGetGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", OnGetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", OnEvent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", OnEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", OnAboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", OnAboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// Registration: the watcher takes our name, then says whether a host draws what it holds.
using Attempt = Shared::Attempt;

int OnHostAnswer(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* attempt = static_cast<Attempt*>(userdata);
  Shared* shared = attempt->shared;
  // A later attempt or a vanished watcher has raised the counter since: if attempt 1 is answered
  // while attempt 2 is running, its answer must not overwrite the presence.
  if (attempt->number == shared->registration) {
    int host = 1;  // a watcher that cannot say is taken at its word
    // An error reply, or a variant that holds no boolean, leaves host at 1 and so counts as shown.
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_enter_container(m, 'v', "b") > 0) {
      sd_bus_message_read(m, "b", &host);
    }
    shared->presence->store(host != 0 ? TrayPresence::kShown : TrayPresence::kAbsent);
    shared->WakeUi();
  }
  return 0;
}

// The second of three steps: Register sends the name, this callback checks the answer and asks for
// the host property, and OnHostAnswer sets the presence from it. The same attempt is passed along,
// so one number covers the whole chain.
int OnRegistered(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* attempt = static_cast<Attempt*>(userdata);
  Shared* shared = attempt->shared;
  if (attempt->number != shared->registration) return 0;
  if (sd_bus_message_is_method_error(m, nullptr)) {
    shared->presence->store(TrayPresence::kAbsent);
    shared->WakeUi();
    return 0;
  }
  if (sd_bus_call_method_async(shared->bus, nullptr, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                               OnHostAnswer, attempt, "ss", kWatcherName, "IsStatusNotifierHostRegistered") < 0) {
    shared->presence->store(TrayPresence::kShown);
  }
  return 0;
}

// Starts a new attempt and thereby makes all earlier ones stale. It returns at once; the outcome
// arrives through OnRegistered while Loop processes the bus.
void Register(Shared& shared) {
  Attempt* attempt = &shared.attempts.emplace_back(Attempt{&shared, ++shared.registration});
  if (sd_bus_call_method_async(shared.bus, nullptr, kWatcherName, kWatcherPath, kWatcherName,
                               "RegisterStatusNotifierItem", OnRegistered, attempt, "s", shared.service.c_str()) < 0) {
    shared.presence->store(TrayPresence::kAbsent);
  }
}

// A watcher appeared (register with it) or went away (nothing shows the item now).
int OnWatcherOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* shared = static_cast<Shared*>(userdata);
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  // NameOwnerChanged carries an empty new owner when the name was given up. When one watcher takes
  // over directly from another, the new owner is set and the item registers with it.
  if (new_owner[0] != '\0') {
    Register(*shared);
  } else {
    // Raised without a new attempt, so that answers still under way from the watcher that left
    // cannot set the presence back to shown.
    ++shared->registration;
    shared->presence->store(TrayPresence::kAbsent);
    shared->WakeUi();
  }
  return 0;
}

// The watcher's host came or went.
int OnHostChanged(sd_bus_message*, void* userdata, sd_bus_error*) {
  // Registering again runs the whole chain, which ends by reading whether a host is there now; the
  // signal's own content is not needed.
  Register(*static_cast<Shared*>(userdata));
  return 0;
}

void SendNotice(Shared& shared, const std::string& title, const std::string& body);

int OnNoticeShown(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* shared = static_cast<Shared*>(userdata);
  uint32_t id = 0;
  // On an error the old id is kept, so the next notice still tries to replace the last one that
  // was shown.
  if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "u", &id) >= 0) shared->last_notice = id;
  // Must be cleared before SendNotice below, which would otherwise put the notice straight back
  // among the waiting.
  shared->notice_in_flight = false;
  if (shared->notice_waiting) {
    // Moved out and the slot emptied first, since SendNotice works on the same Shared and takes
    // its strings by reference.
    const auto next = std::move(*shared->notice_waiting);
    shared->notice_waiting.reset();
    SendNotice(*shared, next.first, next.second);
  }
  return 0;
}

// Sends a notice or, while an answer is outstanding, parks it for OnNoticeShown to send.
void SendNotice(Shared& shared, const std::string& title, const std::string& body) {
  if (shared.notice_in_flight) {
    shared.notice_waiting = std::make_pair(title, body);
    return;
  }
  // Replacing the last one keeps one notification of ours on the screen at a time.
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(shared.bus, &call, kNotificationsName, kNotificationsPath, kNotificationsName,
                                         "Notify");
  if (r >= 0) r = sd_bus_message_append(call, "susss", "Velmora VPN", shared.last_notice, "", title.c_str(), body.c_str());
  // No actions, one hint naming the desktop entry, and -1, which leaves the display time to the
  // server.
  if (r >= 0) r = sd_bus_message_append(call, "as", 0);
  if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 1, "desktop-entry", "s", "velmora");
  if (r >= 0) r = sd_bus_message_append(call, "i", -1);
  if (r >= 0) r = sd_bus_call_async(shared.bus, nullptr, call, OnNoticeShown, &shared, 0);
  // A call that could not be sent gets no answer to clear the flag, so it must stay false then, or
  // every later notice would wait for good.
  shared.notice_in_flight = r >= 0;
  sd_bus_message_unref(call);
}

// What the interface thread asked for since the last look: the new content with its signals,
// and the notifications.
void ApplyWanted(Shared& shared) {
  TrayContent wanted;
  bool changed = false;
  std::vector<std::pair<std::string, std::string>> notices;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.wanted_changed) {
      wanted = shared.wanted;
      changed = true;
      shared.wanted_changed = false;
    }
    notices.swap(shared.notices);
  }
  if (changed) {
    // The comparisons must come before the move below, which overwrites the old content and
    // empties the new.
    const bool icon = wanted.icon != shared.shown.icon;
    const bool tooltip = wanted.tooltip != shared.shown.tooltip;
    const bool menu = !(wanted.menu == shared.shown.menu);
    shared.shown = std::move(wanted);
    // The flat list points into the menu just replaced: made again whatever changed (a new
    // tooltip alone, the speed's each second, still brings a new copy of an equal menu).
    shared.Flatten();
    if (menu) {
      ++shared.revision;
      // The parent 0 says that the whole tree changed. The revision has to be raised first: after
      // the first change the signal and the layouts fetched for it both carry 2.
      sd_bus_emit_signal(shared.bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", shared.revision, 0);
    }
    if (icon) sd_bus_emit_signal(shared.bus, kItemPath, kItemInterface, "NewIcon", "");
    if (tooltip) sd_bus_emit_signal(shared.bus, kItemPath, kItemInterface, "NewToolTip", "");
  }
  for (const auto& [title, body] : notices) SendNotice(shared, title, body);
}

// The same clock and unit as the deadline from sd_bus_get_timeout, so that Loop can subtract them:
// 2 s and 500000 ns give 2000500.
uint64_t MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

// Moves alpha from the end of each pixel to the front, the byte order the tray protocol wants: 10,
// 20, 30, 255 becomes 255, 10, 20, 30. The input must hold width times height times 4 bytes.
TrayPixmap ToTrayPixmap(int width, int height, const unsigned char* rgba) {
  TrayPixmap out{width, height, {}};
  // Each side is widened before multiplying, so the product is not computed in int.
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  out.argb.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    out.argb[i * 4 + 0] = rgba[i * 4 + 3];
    out.argb[i * 4 + 1] = rgba[i * 4 + 0];
    out.argb[i * 4 + 2] = rgba[i * 4 + 1];
    out.argb[i * 4 + 3] = rgba[i * 4 + 2];
  }
  return out;
}

// Decodes all pictures before the thread starts, so the thread can read them without a lock. Bus
// work is left to Loop, and a failure there shows as absent presence, not as an exception.
StatusNotifier::StatusNotifier(const std::filesystem::path& assets_dir, std::function<void()> wake)
    : shared_(std::make_shared<Shared>()) {
  shared_->wake_ui = std::move(wake);
  shared_->presence = &presence_;
  shared_->Flatten();
  for (size_t state = 0; state < 4; ++state) {
    for (const int size : kPixmapSizes) {
      const std::string file = std::string("tray_") + kStateNames[state] + "-" + std::to_string(size) + ".png";
      RgbaImage image;
      // A missing or unreadable picture is passed over, and the other sizes of that state still
      // serve.
      if (DecodePngFile(assets_dir / file, image)) {
        shared_->pixmaps[state].push_back(ToTrayPixmap(image.width, image.height, image.pixels.data()));
      }
    }
  }
  // Nonblocking, so that a read with nothing to take returns at once instead of stopping the
  // thread.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    presence_.store(TrayPresence::kAbsent);
    return;
  }
  thread_ = std::thread([this] { Loop(); });
}

StatusNotifier::~StatusNotifier() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      // Taking the mutex waits for a callback in progress; after this the thread can no longer
      // call into an interface that is being torn down.
      shared_->wake_ui = nullptr;
    }
    // Set before the wake, so that the loop sees it when poll returns; in the other order it could
    // look too early and sleep again.
    stop_requested_.store(true);
    Wake();
    thread_.join();
  }
  // Closed after the join, because the thread polls and reads this descriptor until it ends.
  if (wake_fd_ >= 0) close(wake_fd_);
}

// The eventfd adds up the writes, so several wakes before the thread looks become one, and a wake
// sent while it is busy makes its next poll return at once.
void StatusNotifier::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof(one));
}

void StatusNotifier::Show(const TrayContent& content) {
  // Equal content costs no lock and no wake, so callers may call this as often as they like.
  // last_shown_ is the caller's side of the comparison and is not touched by Loop.
  if (content == last_shown_) return;
  last_shown_ = content;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->wanted = content;
    shared_->wanted_changed = true;
  }
  // Without a thread there may be no eventfd to write to; the content is kept but nobody shows it.
  if (thread_.joinable()) Wake();
}

// Hands over the events in the order they came and leaves the queue empty, so each is delivered
// once.
std::vector<TrayEvent> StatusNotifier::TakeEvents() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  std::vector<TrayEvent> taken;
  taken.swap(shared_->events);
  return taken;
}

// False while there is no working bus connection, so the caller can use another way. True means
// that the notice was queued, not that the server showed it.
bool StatusNotifier::Notify(const std::string& title, const std::string& body) {
  if (!bus_open_.load()) return false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->notices.emplace_back(title, body);
  }
  Wake();
  return true;
}

void StatusNotifier::Loop() {
  Shared& shared = *shared_;
  sd_bus* bus = nullptr;
  sd_bus_slot* slots[6] = {};
  bool ready = sd_bus_open_user(&bus) >= 0;
  if (ready) {
    shared.bus = bus;
    // The process id keeps the name unique on the bus, for example
    // org.kde.StatusNotifierItem-4242-1.
    shared.service = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    // The chain stops at the first failure. The objects and matches come before the name, so that
    // whoever finds the name can already read the item, and a watcher that appears during the
    // setup is not missed.
    ready = sd_bus_add_object_vtable(bus, &slots[0], kItemPath, kItemInterface, kItemVtable, &shared) >= 0 &&
            sd_bus_add_object_vtable(bus, &slots[1], kMenuPath, kMenuInterface, kMenuVtable, &shared) >= 0 &&
            // Only the watcher's name: arg0 narrows the subscription.
            sd_bus_add_match(bus, &slots[2],
                             "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                             "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                             OnWatcherOwner, &shared) >= 0 &&
            sd_bus_match_signal(bus, &slots[3], kWatcherName, kWatcherPath, kWatcherName, "StatusNotifierHostRegistered",
                                OnHostChanged, &shared) >= 0 &&
            sd_bus_match_signal(bus, &slots[4], kWatcherName, kWatcherPath, kWatcherName,
                                "StatusNotifierHostUnregistered", OnHostChanged, &shared) >= 0 &&
            sd_bus_request_name(bus, shared.service.c_str(), 0) >= 0;
  }
  if (!ready) {
    presence_.store(TrayPresence::kAbsent);
  } else {
    bus_open_.store(true);
    // Content given before the bus was open is taken over first, so that a host reading the item
    // right after registration gets it and not the defaults.
    ApplyWanted(shared);
    Register(shared);
  }
  while (ready && !stop_requested_.load()) {
    ApplyWanted(shared);
    int r = 0;
    // A positive result means that something was handled and more may be queued. All of it must be
    // drained before poll, because messages already read into sd-bus's buffers do not make the
    // socket readable again.
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (r < 0) break;  // the bus went away
    uint64_t until = UINT64_MAX;
    sd_bus_get_timeout(bus, &until);
    int timeout_ms = -1;
    if (until != UINT64_MAX) {
      const uint64_t now = MonotonicUs();
      // Rounded up to whole milliseconds: 1500 µs left give 2 ms. Rounding down would give 0 for
      // the last fraction and spin until the deadline; one already past gives 0.
      timeout_ms = until > now ? static_cast<int>((until - now + 999) / 1000) : 0;
    }
    const int events = sd_bus_get_events(bus);
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events < 0 ? POLLIN : events), 0}, {wake_fd_, POLLIN, 0}};
    // A signal's interruption is no failure: revents started at 0, so the loop just goes round
    // again.
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) {
      // Reading resets the counter, or poll would return at once for ever. The wanted content is
      // looked at after this, at the top of the loop, so a Show that comes in between is not lost.
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = read(wake_fd_, &count, sizeof(count));
    }
  }
  // From here Notify refuses new notices. This is reached after a failed setup, a lost bus and a
  // requested stop alike, so the cleanup must cope with a null bus and with slots that were never
  // filled.
  bus_open_.store(false);
  presence_.store(TrayPresence::kAbsent);
  // The vtables and matches are dropped while the bus still exists, and unref accepts the null
  // ones.
  for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
  shared.bus = nullptr;
  // No flush: a bus that stopped reading must not hold up the client's exit.
  if (bus != nullptr) sd_bus_close_unref(bus);
}

}  // namespace velmora::platform
