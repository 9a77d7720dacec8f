#pragma once
// The program as the system sees it: its name, the desktop entry it belongs to, and the
// application icon that its windows carry (in the task bar and the window switcher).

#include <QIcon>

namespace tamsel {

// The name of the desktop entry ("tamsel.desktop") and of the installed icon ("tamsel").
inline constexpr const char* kDesktopName = "tamsel";

// The application icon (APP_ICON) drawn at the sizes that task bars and switchers ask for.
QIcon window_icon();

// Names the application and gives every window the application icon. Call once, after the
// QApplication exists and before the window opens. Interface thread only.
void set_identity();

}  // namespace tamsel
