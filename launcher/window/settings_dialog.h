// The settings form: the game's memory (config.json "ram", a slider up to the machine's
// memory), the Java program (the assembly's runtime, or one the player chooses), further JVM
// arguments and the window size (launcher-settings.json). Enter in a field saves, as
// Сохранить does; a value the launcher will not use is told under the form, which stays open.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;

namespace launcher {

class SettingsDialog : public QDialog {
public:
    explicit SettingsDialog(QWidget* parent = nullptr);

    // Writes both files from the form; answers false, with the reason shown, when a value is
    // refused or a file cannot be written. Closes the form on success.
    bool save();

private:
    void load();
    void choose_java();
    void show_memory(int mb);
    // As large as the form wants, within the screen; what does not fit scrolls.
    void fit_screen();

    QSlider* memory_ = nullptr;
    QLabel* memory_text_ = nullptr;
    QLineEdit* java_ = nullptr;
    QLineEdit* jvm_arguments_ = nullptr;
    QSpinBox* width_ = nullptr;
    QSpinBox* height_ = nullptr;
    QSpinBox* parallel_ = nullptr;
    QSpinBox* speed_limit_ = nullptr;
    QLabel* error_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPushButton* save_ = nullptr;
    int machine_mb_ = 0;
};

}  // namespace launcher
