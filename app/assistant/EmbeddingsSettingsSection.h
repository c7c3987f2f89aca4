#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vorn {

class EmbeddingsSettingsModel;

// The "Semantic Search" section of the preferences: endpoint, model and API key of the
// embeddings service, written through at once, and the connection test with its outcome.
class EmbeddingsSettingsSection : public QWidget {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Semantic Search");

    explicit EmbeddingsSettingsSection(EmbeddingsSettingsModel& settings,
                                       QWidget* parent = nullptr);

    // Shows the stored values again.
    void reload();

    QLineEdit* endpointField() const { return endpoint_; }
    QLineEdit* modelField() const { return model_; }
    QLineEdit* apiKeyField() const { return apiKey_; }
    QPushButton* testButton() const { return test_; }
    QLabel* testResult() const { return result_; }
    QProgressBar* testProgress() const { return progress_; }
    QLabel* keychainErrorLabel() const { return keychainError_; }

private:
    void refresh();

    QPointer<EmbeddingsSettingsModel> settings_;
    QLineEdit* endpoint_ = nullptr;
    QLineEdit* model_ = nullptr;
    QLineEdit* apiKey_ = nullptr;
    QPushButton* test_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* resultIcon_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* keychainError_ = nullptr;
};

} // namespace vorn
