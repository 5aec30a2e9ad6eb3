// The screens and dialogs the frame draws (ui/frame.cpp), and the root screen's fixed parts:
// the header (settings or back button, logo, product word, subscription pill), the footer and
// the floating support and contact buttons.
#pragma once
#include <string>
#include <vector>

#include "ui/ui.h"

namespace velmora::ui {

void DrawHeader(Ui& ui);
void DrawFooter(Ui& ui);
// The small header button; true when clicked.
bool PillButton(Ui& ui, const std::string& label);
void DrawFloatingButtons(Ui& ui);

// Screens drawn inside the root window.
void DrawImportPanel(Ui& ui);
// Once per frame: the picture dialog of the QR import (drawn here when the desktop has none) and,
// once a picture was chosen, its decoding and import.
void UpdateQrImport(Ui& ui);
void DrawTunnelCard(Ui& ui);
// Screen 2: every setting in four cards.
void DrawSettings(Ui& ui);

// Above the root window, in this order: the nodes panel, then (after the floating buttons) the
// dialogs, each opened by its request flag.
void DrawNodesPanel(Ui& ui);
// The subscriptions panel and its add, edit and remove dialogs (subscriptions_panel.cpp).
void DrawSubscriptionsPanel(Ui& ui);
void DrawSubscriptionDialogs(Ui& ui);
// A byte count in binary units ("1.5 GiB"), in the language asked.
std::string BytesText(int64_t bytes, bool english);
// A moment in the local time zone, "dd.mm.yyyy hh:mm" (the first ten characters are the date).
std::string LocalTimeText(int64_t seconds);
// The nodes the panel's list shows, as indices into the list: those in view when it was last
// drawn first, then the rest the filter lets through, in order.
std::vector<int> NodesInView(const Ui& ui);
void DrawSupportDialog(Ui& ui);
void DrawManualKeysDialog(Ui& ui);
void DrawResetDialog(Ui& ui);
void DrawRenameNodeDialog(Ui& ui);
void DrawChangelogDialog(Ui& ui);
void DrawUpdateDialog(Ui& ui);
// The doctor's dialog; opened by diagnose_requested after App::StartDiagnosis.
void DrawDiagnoseDialog(Ui& ui);

}  // namespace velmora::ui
