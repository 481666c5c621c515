// The launcher window's own style sheets, in the account windows' dark look; the title sheet
// is that of auth_window.h. Every button text stands at least 4.5:1 against its background,
// in each state (the window's tests compute it from these sheets).
#pragma once

namespace launcher::sheets {

// On the window; its message boxes, children of the window, take their look from here too.
inline constexpr const char* window =
    "QWidget { background-color: rgb(30, 30, 30); color: #DDD; }"
    "QMessageBox { background-color: rgb(30, 30, 30); color: #DDD; }"
    "QMessageBox QLabel { color: #DDD; }"
    "QMessageBox QPushButton { background-color: rgb(64, 64, 64); color: #F2F2F2;"
    " border: 1px solid rgba(255, 255, 255, 0.15); border-radius: 5px; padding: 6px 16px; min-width: 80px; }"
    "QMessageBox QPushButton:hover { background-color: rgb(84, 84, 84); }"
    "QMessageBox QPushButton:pressed { background-color: rgb(52, 52, 52); }"
    "QMessageBox QPushButton:focus { border: 2px solid rgb(255, 140, 60); }";

// The ordinary buttons: quiet grey, so the main action stands out.
inline constexpr const char* button =
    "QPushButton { background-color: rgb(64, 64, 64); color: #F2F2F2; border: 1px solid rgba(255, 255, 255, 0.12);"
    " font-size: 12px; font-weight: bold; padding: 10px 14px; border-radius: 8px; }"
    "QPushButton:hover { background-color: rgb(84, 84, 84); border: 1px solid rgba(255, 255, 255, 0.3); }"
    "QPushButton:pressed { background-color: rgb(52, 52, 52); }"
    "QPushButton:focus { border: 2px solid rgb(255, 140, 60); }"
    "QPushButton:disabled { background-color: rgb(44, 44, 44); color: #9E9E9E; border: 1px solid rgba(255, 255, 255, 0.05); }";

// Играть: the main action, in the site's orange, larger. The orange is dark enough for white
// text; the lighter orange of the account windows' button would not reach 4.5:1.
inline constexpr const char* main_button =
    "QPushButton { background-color: rgb(200, 70, 0); color: #FFF; border: 1px solid rgba(255, 255, 255, 0);"
    " font-size: 16px; font-weight: bold; padding: 12px 34px; border-radius: 8px; }"
    "QPushButton:hover { background-color: rgb(182, 62, 0); border: 1px solid rgba(255, 255, 255, 0.4); }"
    "QPushButton:pressed { background-color: rgb(160, 52, 0); }"
    "QPushButton:focus { border: 2px solid #FFF; }"
    "QPushButton:disabled { background-color: rgb(62, 42, 30); color: #ABABAB; }";

// The line under the list about the selected assembly: its size, its updates.
// The heading on a small screen.
inline constexpr const char* compact_title =
    "background: transparent; border: none; font-size: 20px; font-weight: bold; color: #FFF;";
inline constexpr const char* details = "background: transparent; font-size: 12px; color: #B8B8B8;";

// Scroll bars in the dark look (Fusion's own stand out light on it), for what scrolls.
inline constexpr const char* scroll_bars =
    "QScrollBar { background: rgb(30, 30, 30); border: none; margin: 0; }"
    "QScrollBar:vertical { width: 12px; } QScrollBar:horizontal { height: 12px; }"
    "QScrollBar::handle { background: rgb(90, 90, 90); border-radius: 5px; margin: 2px; }"
    "QScrollBar::handle:vertical { min-height: 24px; } QScrollBar::handle:horizontal { min-width: 24px; }"
    "QScrollBar::handle:hover { background: rgb(120, 120, 120); }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }";

// The selected assembly's description beside the list.
inline constexpr const char* description =
    "QPlainTextEdit { background-color: rgb(38, 38, 38); color: #D0D0D0; border: 1px solid rgba(255, 255, 255, 0.08);"
    " border-radius: 8px; padding: 6px; font-size: 13px; }";

inline constexpr const char* list =
    "QListWidget { background-color: rgb(45, 45, 45); border: 1px solid rgba(255, 255, 255, 0.1);"
    " border-radius: 8px; font-size: 14px; color: #DDD; padding: 6px; outline: none; }"
    "QListWidget::item { padding: 10px; border-radius: 6px; }"
    "QListWidget::item:hover { background-color: rgb(60, 60, 60); }"
    "QListWidget::item:selected { background-color: rgba(255, 100, 0, 0.5); color: #FFF; }"
    "QListWidget:disabled { color: #888; }"
    // The keyboard's place: a frame round the list while it has the focus.
    "QListWidget:focus { border: 2px solid rgb(255, 140, 60); }";

inline constexpr const char* status = "background: transparent; font-size: 14px; color: #DDD;";

inline constexpr const char* note = "background: transparent; font-size: 12px; color: #AAA; margin-right: 10px;";

inline constexpr const char* progress =
    "QProgressBar { background-color: rgb(60, 60, 60); border: 1px solid rgba(255, 255, 255, 0.1);"
    " border-radius: 8px; color: #FFF; font-size: 12px; min-height: 24px; text-align: center; }"
    "QProgressBar::chunk { background-color: rgb(200, 70, 0); border-radius: 7px; }";

}  // namespace launcher::sheets
