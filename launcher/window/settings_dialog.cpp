#include "settings_dialog.h"

#include <algorithm>

#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "auth_window.h"
#include "launcher_messages.h"
#include "process.h"
#include "settings.h"
#include "sheets.h"

namespace launcher {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

constexpr const char* FORM_SHEET =
    "QLabel { background: transparent; font-size: 14px; color: #DDD; }\n"
    "QLabel#hint { font-size: 12px; color: #AAA; }\n"
    "QLabel#settings_error { font-size: 13px; color: #FF8A65; }\n"
    "QSpinBox { border: 1px solid rgba(255, 255, 255, 0.1); background-color: rgb(60, 60, 60); font-size: 14px;"
    " color: #DDD; padding: 8px; border-radius: 8px; min-width: 90px; }\n"
    "QSpinBox:focus { border: 2px solid rgba(255, 100, 0, 0.7); }\n"
    "QSpinBox::up-button, QSpinBox::down-button { width: 18px; }\n"
    "QSlider::groove:horizontal { height: 6px; background: rgb(60, 60, 60); border-radius: 3px; }\n"
    "QSlider::sub-page:horizontal { background: rgb(255, 100, 0); border-radius: 3px; }\n"
    "QSlider::handle:horizontal { background: #FFF; width: 16px; margin: -6px 0; border-radius: 8px; }\n"
    "QSlider:focus { outline: none; }\n";

constexpr const char* HEADING_SHEET = "background: transparent; font-size: 24px; font-weight: bold; color: #FFF;";

QPushButton* side_button(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setStyleSheet(sheets::button);
    button->setCursor(Qt::PointingHandCursor);
    // Enter on a focused button presses that button; in a field it saves (the default button).
    button->setAutoDefault(true);
    return button;
}

QSpinBox* side_box(const char* name, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0, MAX_WINDOW_SIDE);
    box->setSpecialValueText(messages::AUTO_SIZE);  // 0: the game's own size
    box->setSuffix(" px");
    return box;
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("settings_dialog");
    setWindowTitle(messages::SETTINGS);
    setStyleSheet(QString(sheets::window) + FORM_SHEET);
    setAttribute(Qt::WA_StyledBackground, true);
    machine_mb_ = static_cast<int>(process::physical_memory() / (1024 * 1024));

    // The form scrolls when the screen is too small for it, or its error line makes it grow
    // past the screen: its fields keep their height. The buttons stay below, always in sight.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("settings_scroll");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setStyleSheet(sheets::scroll_bars);
    auto* page = new QWidget(scroll_);
    page->setObjectName("settings_page");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 24, 30, 12);
    layout->setSpacing(12);
    auto* heading = new QLabel(messages::SETTINGS, this);
    heading->setStyleSheet(HEADING_SHEET);
    layout->addWidget(heading);

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(14);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto* memory_row = new QVBoxLayout;
    memory_ = new QSlider(Qt::Horizontal, this);
    memory_->setObjectName("memory");
    memory_->setSingleStep(RAM_STEP_MB);
    memory_->setPageStep(1024);
    memory_text_ = new QLabel(this);
    memory_text_->setObjectName("memory_text");
    memory_row->addWidget(memory_);
    memory_row->addWidget(memory_text_);
    form->addRow(messages::MEMORY, memory_row);

    // The path gets the whole width: a long one stays readable.
    auto* java_column = new QVBoxLayout;
    java_column->setSpacing(8);
    java_ = new QLineEdit(this);
    java_->setObjectName("java");
    java_->setStyleSheet(auth_window::FIELD_SHEET);
    java_->setPlaceholderText(messages::JAVA_OF_ASSEMBLY);
    auto* java_buttons = new QHBoxLayout;
    auto* choose = side_button(messages::CHOOSE_JAVA, "choose_java", this);
    auto* reset = side_button(messages::JAVA_OF_ASSEMBLY, "reset_java", this);
    java_buttons->addWidget(choose);
    java_buttons->addWidget(reset);
    java_buttons->addStretch(1);
    java_column->addWidget(java_);
    java_column->addLayout(java_buttons);
    form->addRow("Java", java_column);

    jvm_arguments_ = new QLineEdit(this);
    jvm_arguments_->setObjectName("jvm_arguments");
    jvm_arguments_->setStyleSheet(auth_window::FIELD_SHEET);
    jvm_arguments_->setPlaceholderText(messages::JVM_EXAMPLE);
    form->addRow(messages::JVM_ARGUMENTS, jvm_arguments_);

    auto* size_row = new QHBoxLayout;
    width_ = side_box("width", this);
    height_ = side_box("height", this);
    size_row->addWidget(width_);
    size_row->addWidget(new QLabel("×", this));
    size_row->addWidget(height_);
    size_row->addStretch(1);
    form->addRow(messages::WINDOW_SIZE, size_row);

    parallel_ = new QSpinBox(this);
    parallel_->setObjectName("parallel_downloads");
    parallel_->setRange(0, MAX_PARALLEL_DOWNLOADS);
    parallel_->setSpecialValueText(messages::AUTO_SIZE);  // 0: as many as the link takes
    form->addRow(messages::PARALLEL_DOWNLOADS, parallel_);
    speed_limit_ = new QSpinBox(this);
    speed_limit_->setObjectName("speed_limit_kib");
    speed_limit_->setRange(0, MAX_SPEED_LIMIT_KIB);
    speed_limit_->setSingleStep(256);
    speed_limit_->setSpecialValueText(messages::NO_SPEED_LIMIT);  // 0: no limit
    speed_limit_->setSuffix(messages::SPEED_UNIT);
    form->addRow(messages::SPEED_LIMIT, speed_limit_);
    layout->addLayout(form);

    auto* hint = new QLabel(messages::SETTINGS_HINT,
                            this);
    hint->setObjectName("hint");
    hint->setWordWrap(true);
    layout->addWidget(hint);

    error_ = new QLabel(this);
    error_->setObjectName("settings_error");
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->hide();
    layout->addWidget(error_);
    layout->addStretch(1);
    scroll_->setWidget(page);
    outer->addWidget(scroll_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(30, 12, 30, 24);
    buttons->addStretch(1);
    auto* cancel = side_button(messages::CANCEL, "cancel_settings", this);
    save_ = new QPushButton(messages::SAVE, this);
    save_->setObjectName("save_settings");
    save_->setStyleSheet(sheets::main_button);
    save_->setCursor(Qt::PointingHandCursor);
    save_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    outer->addLayout(buttons);

    connect(memory_, &QSlider::valueChanged, this, [this](int mb) { show_memory(mb); });
    connect(choose, &QPushButton::clicked, this, [this] { choose_java(); });
    connect(reset, &QPushButton::clicked, java_, &QLineEdit::clear);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    load();
    fit_screen();
}

void SettingsDialog::fit_screen()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
    // The whole form when there is room, else the screen less a window manager's frame.
    const QWidget* page = scroll_->widget();
    const QSize wanted(std::max(600, page->sizeHint().width() + scroll_->verticalScrollBar()->sizeHint().width()),
                       page->sizeHint().height() + layout()->itemAt(1)->sizeHint().height());
    resize(wanted.boundedTo(available.size() - QSize(16, 48)));
}

void SettingsDialog::show_memory(int mb)
{
    QString text = qs(messages::memory_mb(std::to_string(mb)));
    if (machine_mb_ > 0)
        text += qs(messages::of_machine_mb(std::to_string(machine_mb_)));
    if (machine_mb_ > 0 && mb > machine_mb_ / 2)
        text += "\n" + qs(messages::MEMORY_OVER_HALF);
    memory_text_->setText(text);
}

void SettingsDialog::load()
{
    const MemoryRange range = memory_range(process::physical_memory(), read_ram());
    memory_->setRange(range.min_mb, range.max_mb);
    memory_->setValue(range.value_mb);
    show_memory(range.value_mb);
    Settings settings;
    try {
        settings = read_settings();
    } catch (const SettingsError& e) {
        // A damaged file: the defaults are shown, and saving replaces it.
        error_->setText(qs(e.what()));
        error_->show();
    }
    java_->setText(qs(settings.java));
    jvm_arguments_->setText(qs(settings.jvm_arguments));
    width_->setValue(settings.width);
    height_->setValue(settings.height);
    parallel_->setValue(settings.parallel_downloads);
    speed_limit_->setValue(settings.speed_limit_kib);
}

void SettingsDialog::choose_java()
{
    const QString file = QFileDialog::getOpenFileName(this, messages::JAVA_PROGRAM, java_->text());
    if (!file.isEmpty())
        java_->setText(file);
}

bool SettingsDialog::save()
{
    Settings settings;
    settings.java = java_->text().trimmed().toStdString();
    settings.jvm_arguments = jvm_arguments_->text().toStdString();
    settings.width = width_->value();
    settings.height = height_->value();
    settings.parallel_downloads = parallel_->value();
    settings.speed_limit_kib = speed_limit_->value();
    try {
        check_settings(settings);
        write_ram(memory_->value());
        write_settings(settings);
    } catch (const std::exception& e) {
        error_->setText(qs(e.what()));
        error_->show();
        fit_screen();  // grows for the error line as far as the screen allows
        return false;
    }
    error_->hide();
    accept();
    return true;
}

}  // namespace launcher
