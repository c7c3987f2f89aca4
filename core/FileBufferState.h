#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace vorn {

// A query tab's binding to an SQL file: where it lives and the text last saved to or read from it.
// Texts compare under canonical equivalence throughout.
class FileBufferState {
public:
    enum class ExternalChangeAction { reload, showConflict, markClean };

    FileBufferState(std::optional<QUrl> fileURL, QString savedText)
        : fileURL_(std::move(fileURL)), savedText_(std::move(savedText)) {}

    const std::optional<QUrl>& fileURL() const { return fileURL_; }
    const QString& savedText() const { return savedText_; }

    bool isFileBacked() const { return fileURL_.has_value(); }
    // The file name with its extension; absent when not bound to a file.
    std::optional<QString> title() const;
    bool isDirty(const QString& currentText) const;

    // What to do when the file changed on disk: the same text as the editor's is clean; an
    // unedited buffer reloads; otherwise the user resolves a conflict.
    ExternalChangeAction externalChangeAction(const QString& diskText,
                                              const QString& currentText) const;

    void markSaved(const QString& text, const QUrl& at);
    void noteDiskContent(const QString& text);
    void detach();

    // UTF-8 bytes to text; absent when the bytes are not valid UTF-8. A byte-order mark is kept
    // as a character, so saving writes back the bytes that were read.
    static std::optional<QString> decode(const QByteArray& bytes);
    // The text's UTF-8 bytes; no byte-order mark is added.
    static QByteArray encode(const QString& text);

    bool operator==(const FileBufferState& other) const;

private:
    std::optional<QUrl> fileURL_;
    QString savedText_;
};

// The confirmation shown before an action would throw away unsaved file edits, roll back an
// open transaction or roll back running work (named as "the import into orders").
struct DiscardWarning {
    QString message;
    QString informative;

    // Absent when there is nothing to lose.
    static std::optional<DiscardWarning> build(const QString& action,
                                               const QStringList& dirtyFileTitles,
                                               bool transactionOpen,
                                               const QStringList& runningWork = {});

    bool operator==(const DiscardWarning&) const = default;
};

namespace EditorTabs {

// The tab to activate after `from` among `count`, wrapping around; absent when there is nothing
// to cycle to (fewer than two tabs, or `from` out of range).
std::optional<int> cycled(int from, int count, bool forward);

} // namespace EditorTabs
} // namespace vorn
