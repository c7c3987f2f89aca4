#pragma once

#include "mcp/MCPClientConfig.h"

#include <QDateTime>
#include <QDialog>
#include <QLocale>
#include <QPointer>

#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vorn {

class MCPServerModel;
class SymbolLabel;

// The sheet that turns a workspace's agent endpoint on and off, shows where it listens and how
// busy it is, and copies a client's configuration snippet (which carries the bearer token).
// Everything it shows comes from the model and the "mcpMasterEnabled" preference, read again
// whenever the sheet is shown or activated; its own only state is the picked client.
class MCPServerSheet : public QDialog {
    Q_OBJECT
public:
    static inline const QString host = QStringLiteral("127.0.0.1");

    explicit MCPServerSheet(MCPServerModel& server, QWidget* parent = nullptr);

    // "3 agent queries served · last at 14:05:09"; the time in the locale's time style without
    // the date and zone.
    static QString activityText(int count, const std::optional<QDateTime>& lastAt,
                                const QLocale& locale = QLocale());
    // "Copy Cursor config"
    static QString copyButtonTitle(MCPClientTarget target);

    MCPClientTarget target() const { return target_; }
    // The snippet for the picked client, empty while the endpoint is off.
    QString snippet() const;
    // Puts the snippet on the clipboard, marked as a secret for clipboard managers.
    void copySnippet() const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void switchToggled(bool on);

    QPointer<MCPServerModel> server_;
    MCPClientTarget target_ = MCPClientTarget::claudeCode;

    QCheckBox* enable_;
    QLabel* masterText_;
    QLabel* errorText_;
    QGroupBox* status_;
    QLabel* address_;
    SymbolLabel* waiting_;
    SymbolLabel* activity_;
    QComboBox* picker_;
    QPlainTextEdit* snippet_;
    QPushButton* copy_;
};

} // namespace vorn
