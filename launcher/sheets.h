// The launcher window's own style sheets, in the account windows' dark look; the window,
// title and button sheets are those of auth_window.h.
#pragma once

namespace launcher::sheets {

inline constexpr const char* list =
    "QListWidget { background-color: rgb(45, 45, 45); border: 1px solid rgba(255, 255, 255, 0.1);"
    " border-radius: 8px; font-size: 14px; color: #DDD; padding: 6px; outline: none; }"
    "QListWidget::item { padding: 10px; border-radius: 6px; }"
    "QListWidget::item:hover { background-color: rgb(60, 60, 60); }"
    "QListWidget::item:selected { background-color: rgba(255, 100, 0, 0.5); color: #FFF; }"
    "QListWidget:disabled { color: #888; }";

inline constexpr const char* status = "background: transparent; font-size: 14px; color: #DDD;";

inline constexpr const char* note = "background: transparent; font-size: 12px; color: #AAA; margin-right: 10px;";

inline constexpr const char* progress =
    "QProgressBar { background-color: rgb(60, 60, 60); border: 1px solid rgba(255, 255, 255, 0.1);"
    " border-radius: 8px; color: #FFF; font-size: 12px; min-height: 24px; text-align: center; }"
    "QProgressBar::chunk { background-color: rgb(255, 100, 0); border-radius: 7px; }";

}  // namespace launcher::sheets
