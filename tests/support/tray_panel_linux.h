// The other side of the client's tray item on a private session bus: the stand-in notification
// area (tests/fixtures/fake_tray_host.cpp, a StatusNotifierWatcher and a Notifications server that
// record each call) and a panel that reads the item and its menu and clicks them as a desktop's
// panel does.
#pragma once
#include <systemd/sd-bus.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora::test {

// Started with mode "host" (a host draws the items) or "nohost" (a watcher nobody reads).
class FakeTrayHost {
 public:
  bool Start(const std::string& mode);
  void Stop() { process_.Stop(); }
  // "register SERVICE SENDER" and "notify ID REPLACES SUMMARY|BODY|desktop-entry=NAME" lines.
  std::vector<std::string> Calls() const;
  // The service of the first item registered, or empty.
  std::string RegisteredService() const;

 private:
  TempDir dir_;
  ToolProcess process_;
};

// A line of the menu as GetLayout gives it, with its children.
struct MenuLine {
  int id = 0;
  std::map<std::string, std::string> props;  // values as text: strings as they are, b/i as numbers
  std::vector<MenuLine> children;
};

class TrayPanel {
 public:
  TrayPanel();  // on the session bus of DBUS_SESSION_BUS_ADDRESS
  ~TrayPanel();
  TrayPanel(const TrayPanel&) = delete;
  TrayPanel& operator=(const TrayPanel&) = delete;
  bool Ok() const { return bus_ != nullptr; }

  // A property of the item of type s or o (type); "<error>" when it cannot be read.
  std::string StringProperty(const std::string& service, const char* name, const char* type = "s");
  // "title / description" of the tooltip.
  std::string Tooltip(const std::string& service);
  // "WxH" of each picture ("!" after it when its bytes are not W x H x 4), and the first
  // picture's first pixel.
  std::vector<std::string> Pixmaps(const std::string& service, std::vector<unsigned char>* first_pixel = nullptr);
  std::optional<MenuLine> Layout(const std::string& service, int parent = 0, int depth = -1);
  // The line labelled label anywhere in the menu, or null.
  static const MenuLine* FindLabel(const MenuLine& root, const std::string& label);
  // Event(id, "clicked"): true when the item took it.
  bool Click(const std::string& service, int id);
  bool Activate(const std::string& service);

 private:
  sd_bus* bus_ = nullptr;
};

}  // namespace velmora::test
