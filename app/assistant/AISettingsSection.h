#pragma once

#include "app/assistant/AISettingsModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QScrollArea;
class QLineEdit;
class QPushButton;

namespace vorn {

// The "AI Assistant" section of the preferences: provider, base URL or Ollama endpoint, API key,
// and the model, typed or picked from what the provider lists. Every control reads and writes
// the application's AI settings; the section keeps nothing of its own.
class AISettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit AISettingsSection(AISettingsModel& settings, QWidget* parent = nullptr);

    // Starts a discovery when the list is empty and the provider is usable (on every showing).
    void sectionShown();

    QComboBox* providerPicker() const { return provider_; }
    QLabel* baseURLTitle() const { return baseURLTitle_; }
    QLineEdit* baseURLField() const { return baseURL_; }
    QLineEdit* keyField() const { return key_; }
    QPushButton* removeKeyButton() const { return removeKey_; }
    QComboBox* modelPicker() const { return modelPicker_; }
    QPushButton* refreshButton() const { return refresh_; }
    QLabel* errorLine() const { return error_; }
    QLabel* keyWarning() const { return keyWarning_; }
    QLineEdit* modelField() const { return model_; }
    // The question "Remove key from the system keyring" asks before it removes; null when none
    // is open.
    QMessageBox* removalDialog() const { return removalDialog_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool isUsable() const;
    void chooseKind(int index);
    void refresh();
    void refreshDiscovery();
    void confirmKeyRemoval();
    static QString keyHost(const AISettingsModel::KeyScope& scope);

    AISettingsModel& settings_;
    QComboBox* provider_ = nullptr;
    QWidget* baseURLRow_ = nullptr;
    QLabel* baseURLTitle_ = nullptr;
    QLineEdit* baseURL_ = nullptr;
    QWidget* keyRow_ = nullptr;
    QLineEdit* key_ = nullptr;
    QPushButton* removeKey_ = nullptr;
    QLabel* keyWarning_ = nullptr;
    QComboBox* modelPicker_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QLabel* error_ = nullptr;
    QScrollArea* errorArea_ = nullptr; // holds error_
    QLineEdit* model_ = nullptr;
    QPointer<QMessageBox> removalDialog_;
    // Discovery was due (shown, or the kind changed) while the scope's key was still being read;
    // an edit of the base URL or key before it answers drops it.
    bool discoverWhenKeyLoaded_ = false;
};

} // namespace vorn
