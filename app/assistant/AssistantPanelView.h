#pragma once

#include "app/assistant/AIAssistantModel.h"
#include "app/assistant/AnswerTextView.h"
#include "app/assistant/AssistantConsentSheet.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace vorn {

// The assistant's side panel in the Query screen: a request field and the three actions, the
// streamed answer, the exact prompt on demand and "Insert into Editor". It keeps no state of
// its own: everything it shows is read from the workspace's assistant model on each change.
class AssistantPanelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 320;

    explicit AssistantPanelView(AIAssistantModel* assistant, QWidget* parent = nullptr);

    AIAssistantModel* assistant() const { return assistant_; }
    QPlainTextEdit* requestField() const { return request_; }
    QPushButton* draftButton() const { return draft_; }
    QPushButton* fixErrorButton() const { return fixError_; }
    QPushButton* explainPlanButton() const { return explainPlan_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* errorLine() const { return error_; }
    AnswerTextView* previewText() const { return preview_; }
    QPlainTextEdit* promptText() const { return prompt_; }
    QPushButton* promptToggle() const { return promptToggle_; }
    QPushButton* insertButton() const { return insert_; }
    QProgressBar* progress() const { return progress_; }
    // The consent question while one is open, else null.
    AssistantConsentSheet* consentSheet() const { return sheet_; }

private:
    void refresh();
    void refreshConsent();
    void showPreview(const AIAssistantModel* model);
    void fitRequestHeight();

    QPointer<AIAssistantModel> assistant_;
    QPlainTextEdit* request_ = nullptr;
    QPushButton* draft_ = nullptr;
    QPushButton* fixError_ = nullptr;
    QPushButton* explainPlan_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* error_ = nullptr;
    QScrollArea* errorArea_ = nullptr; // holds error_
    AnswerTextView* preview_ = nullptr;
    QWidget* promptBox_ = nullptr;
    QPlainTextEdit* prompt_ = nullptr;
    QPushButton* promptToggle_ = nullptr;
    QPushButton* insert_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPointer<AssistantConsentSheet> sheet_;
    bool refreshing_ = false;
    // What the preview shows: the model, its preview revision and how much of that text.
    const AIAssistantModel* shownModel_ = nullptr;
    quint64 shownRevision_ = 0;
    qsizetype shownLength_ = 0;
    // While an answer streams, its pieces are shown together at most every previewInterval ms:
    // each showing lays out the answer's last block again.
    static constexpr int previewInterval = 50;
    QTimer previewPending_;
};

} // namespace vorn
