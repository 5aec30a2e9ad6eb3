// The interface's context: the App it draws and operates (its fonts included), the services it
// reaches the system through (clipboard, picture dialog and links, pictures, QR decoding), and the
// few values that belong to the drawing alone. Every screen function takes it; Render draws one frame.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "imgui.h"
#include "platform/desktop.h"
#include "ui/image_picker.h"
#include "ui/link_opener.h"
#include "ui/node_list_cache.h"
#include "ui/textures.h"

namespace velmora::ui {

// A picture ready to draw: its texture id is null when there is none.
struct Picture {
  ImTextureID texture = nullptr;
  int width = 0;
  int height = 0;
};

// Reads one QR code from a picture file: its text, or nothing with a message in error.
using QrDecoder = std::function<std::optional<std::string>(const std::string& path, Message& error)>;
// The client's decoder: DecodeQrFromFile on the UTF-8 path the picture dialog gave.
QrDecoder FileQrDecoder();

// What the settings screen's restart button needs beyond App (whose operations autostart, the
// rights check and the relaunch are): the client's immediate end after a relaunch.
struct SystemActions {
  // Ends the process at once with the code, without the window's teardown (after a relaunch).
  std::function<void(int code)> exit_process;
};

// The ways out of the drawing code; any of them may be missing (tests, a machine without a
// desktop), and the screens then simply do without.
struct Services {
  platform::Desktop* desktop = nullptr;  // clipboard, picture dialog, links
  Pictures* pictures = nullptr;          // logo and welcome animation, owned by the client
  QrDecoder decode_qr;
  SystemActions system;
};

// A QR picture read on a worker (a large photo takes a second or two), so the interface keeps
// drawing; the interface thread takes the outcome once done is set.
struct QrImportJob {
  struct Outcome {
    std::mutex mutex;
    bool done = false;  // under mutex, as text and error
    std::optional<std::string> text;
    Message error;
  };
  std::shared_ptr<Outcome> outcome;  // set while a picture is being read
  Message message_before;            // the import panel's line, shown again if nothing comes of it
  std::jthread worker;               // joined when the next job starts or the Ui goes
  bool Busy() const { return outcome != nullptr; }
};

struct Ui {
  Ui(App& app, Services services);

  App& app;
  Services services;
  // Choosing the picture of a QR import: the desktop's dialog or one drawn by the interface.
  ImagePicker image_picker;
  // Links (contact, download) open on its workers; a failure comes back as a toast.
  LinkOpener links;
  // The picture chosen, being read. Declared after services, so it is joined before they go.
  QrImportJob qr_job;

  // The accent packed for draw lists, with the style's global alpha (ApplyTheme sets it).
  ImU32 accent_u32 = 0;
  // Subscription name typed on the import panel (zero-terminated).
  char sub_name_input[128] = {};
  // App's clock at the first Tick, and the time after it of the next quiet re-measurement of
  // the selected node.
  std::optional<double> first_tick_at;
  double next_quiet_ping = 0;
  // Slide progress of the nodes panel, 0 hidden to 1 up.
  float nodes_anim = 0;
  // Ask the dialogs to open on the next frame.
  bool manual_keys_requested = false;
  bool support_requested = false;
  bool rename_requested = false;
  bool changelog_requested = false;
  bool diagnose_requested = false;
  // Lines the diagnose dialog showed last frame: when more come, its box scrolls to the newest.
  size_t diagnose_lines = 0;
  // The reset dialog opens when reset_requested is set; reset_requested_at (UiNow) starts its
  // five-second countdown.
  bool reset_requested = false;
  double reset_requested_at = 0;
  // The close question (ui/tray.h): asked to open, its "don't ask again" box, and the answer the
  // loop takes (0 none yet, 1 keep running, 2 quit).
  bool close_ask_requested = false;
  bool close_dont_ask = false;
  int close_answer = 0;

  // Nodes panel: the search text (kept for the whole run) and what the list caches.
  char node_filter[128] = {};
  // Some popup was open at the end of the last frame: the Escape that closes a menu (the library
  // closes it before this frame draws) must not close the panel as well.
  bool popup_was_open = false;
  // The panel has just opened: its list scrolls the selected node into view.
  bool scroll_to_selected = false;
  NodeListCache node_cache;
  // The rows the list drew in its last frame (positions in node_cache.visible).
  int node_rows_first = 0;
  int node_rows_end = 0;

  // Subscriptions panel (over the nodes panel): open or not; the dialogs of adding, editing and
  // removing one, with what they edit; the header preview of the add dialog, made again when the
  // mode changes (it reads the device).
  bool subs_open = false;
  bool sub_add_requested = false;
  bool sub_edit_requested = false;
  bool sub_remove_requested = false;
  std::string sub_target;  // the id being edited or removed
  char sub_url_input[1024] = {};
  char sub_edit_name[128] = {};
  int sub_edit_every = 0;
  int sub_edit_mode = 0;  // 0 full, 1 anonymous, 2 off
  std::string sub_anon_id;  // the id the new subscription's anonymous mode will send
  std::string sub_preview;
  int sub_preview_mode = -1;
  // Nodes panel: show only this subscription's nodes (empty: all).
  std::string node_sub_filter;

  // Rename dialog: the node's url, the name being edited (any length) and the name as the
  // dialog showed it when it opened (saving that unchanged stores nothing).
  std::string rename_url;
  std::string rename_input;
  std::string rename_shown;

  // Manual key dialog: the key text (kept when cancelled), the live summary, the name typed and
  // the result of an ADD that left the dialog open.
  std::string manual_keys_text;
  std::string manual_info;
  char manual_name[128] = {};
  std::string manual_result;
  bool manual_cursor_to_end = false;
  // A text was handed over: the interface library's copies of it (the box's editing buffers, the
  // last clipboard text it read) are let go once the box is no longer active.
  bool manual_release_copies = false;

  // Settings screen: the log box and its copy of the log, the hue bar's drag, the device lines.
  bool logs_open = false;
  int32_t log_seen_count = 0;
  std::string log_view;  // the log as shown, in the language of log_view_english
  bool log_view_english = false;
  bool hue_changed = false;
  // Read from the system once, on the first frame that shows them.
  std::string computer_name;
  std::string os_version;
  std::string device_id;

  // Rules card: the add form (kind "site", "address" or "app", the action, the value typed), the
  // rule it edits (-1: a new one), its error; the paste box and its numbered errors; the
  // "which rule catches this?" field.
  std::string rule_kind = "site";
  std::string rule_action = "direct";
  std::string rule_value;
  int rule_editing = -1;
  std::string rule_error;
  std::string rules_paste;
  std::vector<std::string> rules_paste_errors;
  // The core's check of rules the card handed over (App::CheckAndAddRules), 0 when none: from the
  // paste box (with each rule's line) or from the form.
  uint64_t rule_check_id = 0;
  bool rule_check_paste = false;
  std::vector<int> rule_check_lines;
  std::string rule_test;

  bool English() const { return app.IsEnglish(); }
  // The clock of the drawn animations: the interface library's, or 0 (standing still) with
  // reduce motion.
  double AnimTime() const;
  // length in units -> pixels
  float U(float units) const { return units * app.dpi_scale; }
  ImFont* Regular() const;
  ImFont* Small() const;
  ImFont* Bold() const;
  ImFont* Display() const;
  ImVec4 Accent(float alpha) const { return ImVec4(app.accent[0], app.accent[1], app.accent[2], alpha); }
  ImU32 AccentU32(float alpha) const;
  // The pictures, or none when they are missing.
  Picture Logo() const;
  Picture WelcomeFrame(double seconds) const;
  Picture DonateQr() const;
};

// Sets the accent from a colour text ("#RRGGBB", anything else becomes the default accent),
// stores the text used in the settings (not saved), re-tints the welcome animation and writes the
// style colours.
void ApplyTheme(Ui& ui, const std::string& text);

// Opens the first of targets that opens, off the interface thread; when none does, a toast
// says so.
void OpenLinks(Ui& ui, std::vector<std::string> targets);

// One frame of the whole interface, between ImGui's NewFrame and Render. Starts with Tick.
void Render(Ui& ui);
// The part of a frame that draws nothing: worker results are applied, then the quiet
// re-measure timer runs (on App's clock). A minimised window runs only this, without an
// interface frame, so results and timers keep going while nothing is drawn.
void Tick(Ui& ui);

}  // namespace velmora::ui
