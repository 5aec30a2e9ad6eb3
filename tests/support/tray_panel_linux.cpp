// The stand-in notification area and the panel's side of the tray item; see tray_panel_linux.h.
#include "support/tray_panel_linux.h"

#include <cerrno>
#include <cstdint>
#include <fstream>

#include "support/private_bus_linux.h"

namespace velmora::test {
namespace {

// Plays the desktop's side of a tray item, so that tests can read it and click it over D-Bus. One
// half starts a helper process that logs calls to a file in a scratch folder, and the log yields
// the service name the item registered. The other half holds one bus connection and takes that
// name for each request. A menu comes as one nested reply, becomes a tree of lines and is searched
// by label; the id of the line found is what a click sends. Text and pixels are copied out before
// their reply is released.
std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads one (ia{sv}av) node, id first, then properties, then children, and calls itself for each
// child. The message is a cursor, so each container entered must be left again before the next can
// be read. Returns 1 on success and a negative errno on failure; a missing node counts as -EINVAL.
int ReadLine(sd_bus_message* m, MenuLine& line) {
  int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
  if (r <= 0) return r < 0 ? r : -EINVAL;
  int32_t id = 0;
  if ((r = sd_bus_message_read(m, "i", &id)) < 0) return r;
  line.id = id;
  if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    const char* type = nullptr;
    // Peeking at a variant gives the signature of its content without moving the cursor, which
    // decides how to read it.
    sd_bus_message_peek_type(m, nullptr, &type);
    if (std::string(type) == "s") {
      const char* value = nullptr;
      sd_bus_message_read(m, "v", "s", &value);
      line.props[key] = value;
    } else if (std::string(type) == "b") {
      // D-Bus booleans are read into an int, not a C++ bool, which is smaller. True is stored as
      // "1", false as "0".
      int value = 0;
      sd_bus_message_read(m, "v", "b", &value);
      line.props[key] = std::to_string(value);
    } else if (std::string(type) == "i") {
      int32_t value = 0;
      sd_bus_message_read(m, "v", "i", &value);
      line.props[key] = std::to_string(value);
    } else {
      // Values of other types, such as icon bytes, must still be stepped over, or leaving the
      // entry would fail.
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  if ((r = sd_bus_message_enter_container(m, 'a', "v")) < 0) return r;
  // Each child is wrapped in a variant of its own, so it takes one more enter and exit around the
  // recursive call.
  while ((r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
    MenuLine child;
    if ((r = ReadLine(m, child)) < 0) return r;
    line.children.push_back(std::move(child));
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  sd_bus_message_exit_container(m);
  return 1;
}

}  // namespace

bool FakeTrayHost::Start(const std::string& mode) {
  // A started process may not be on the bus yet, so success also needs the calls.ready file to
  // appear.
  return process_.Start({VELMORA_FAKE_TRAY_HOST, mode, (dir_.path() / "calls").string()}) &&
         WaitForFile(dir_.path() / "calls.ready");
}

std::vector<std::string> FakeTrayHost::Calls() const { return ReadLines(dir_.path() / "calls"); }

std::string FakeTrayHost::RegisteredService() const {
  for (const std::string& line : Calls()) {
    // "register " is 9 characters long. In "register org.example.Item :1.5" the next space is at
    // 25, so 16 characters from position 9 are the service. Without a second space the rest of the
    // line is taken.
    if (line.rfind("register ", 0) == 0) return line.substr(9, line.find(' ', 9) - 9);
  }
  return {};
}

// When the connection fails bus_ stays null, which Ok() reports.
TrayPanel::TrayPanel() { sd_bus_open_user(&bus_); }

TrayPanel::~TrayPanel() {
if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

std::string TrayPanel::StringProperty(const std::string& service, const char* name, const char* type) {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::string out = "<error>";
  const char* value = nullptr;
  if (sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", name, &error,
                          &reply, type) >= 0 &&
      sd_bus_message_read(reply, type, &value) >= 0) {
    // value points into the reply, so it is copied before the reply is released below.
    out = value;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return out;
}

std::string TrayPanel::Tooltip(const std::string& service) {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::string out = "<error>";
  if (sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip",
                          &error, &reply, "(sa(iiay)ss)") >= 0 &&
      sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") > 0 && sd_bus_message_skip(reply, "sa(iiay)") >= 0) {
    const char *title = nullptr, *text = nullptr;
    if (sd_bus_message_read(reply, "ss", &title, &text) >= 0) out = std::string(title) + " / " + text;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return out;
}

std::vector<std::string> TrayPanel::Pixmaps(const std::string& service, std::vector<unsigned char>* first_pixel) {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::vector<std::string> sizes;
  if (sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap",
                          &error, &reply, "a(iiay)") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(iiay)") > 0) {
    while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
      int32_t w = 0, h = 0;
      const void* data = nullptr;
      size_t size = 0;
      sd_bus_message_read(reply, "ii", &w, &h);
      sd_bus_message_read_array(reply, 'y', &data, &size);
      // Four bytes a pixel: a 22x22 picture must have 1936 bytes, otherwise its entry reads
      // "22x22!".
      sizes.push_back(std::to_string(w) + "x" + std::to_string(h) + (size == static_cast<size_t>(w * h * 4) ? "" : "!"));
      // Filled once, from the first picture with at least 4 bytes, and only if the caller passes
      // an empty vector.
      if (first_pixel != nullptr && first_pixel->empty() && size >= 4) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        first_pixel->assign(bytes, bytes + 4);
      }
      sd_bus_message_exit_container(reply);
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return sizes;
}

std::optional<MenuLine> TrayPanel::Layout(const std::string& service, int parent, int depth) {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::optional<MenuLine> out;
  uint32_t revision = 0;
  if (sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &error, &reply,
                         "iias", parent, depth, 0) >= 0 &&
      sd_bus_message_read(reply, "u", &revision) >= 0) {
    MenuLine root;
    if (ReadLine(reply, root) > 0) out = std::move(root);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return out;
}

// Searches depth first, a line before its children and those before its next sibling, so the first
// of several equal labels wins. The label of root itself is not compared. The result points into
// root and is valid only while that tree lives unchanged.
const MenuLine* TrayPanel::FindLabel(const MenuLine& root, const std::string& label) {
for (const MenuLine& line : root.children) {
  const auto it = line.props.find("label");
  if (it != line.props.end() && it->second == label) return &line;
  if (const MenuLine* inside = FindLabel(line, label)) return inside;
}
return nullptr;
}

bool TrayPanel::Click(const std::string& service, int id) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error,
                                   nullptr, "isvu", id, "clicked", "i", 0, 0u);
  sd_bus_error_free(&error);
  return r >= 0;
}

bool TrayPanel::Activate(const std::string& service) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                   "Activate", &error, nullptr, "ii", 10, 10);
  sd_bus_error_free(&error);
  // The call waits for the reply, so true means the item answered without an error, not that a
  // window is already showing.
  return r >= 0;
}

}  // namespace velmora::test
