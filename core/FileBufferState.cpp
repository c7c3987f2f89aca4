#include "core/FileBufferState.h"

#include "core/UnicodeText.h"

#include <QStringDecoder>

namespace vorn {

std::optional<QString> FileBufferState::title() const {
    if (!fileURL_)
        return std::nullopt;
    return fileURL_->fileName();
}

bool FileBufferState::isDirty(const QString& currentText) const {
    return !canonicallyEqual(currentText, savedText_);
}

FileBufferState::ExternalChangeAction
FileBufferState::externalChangeAction(const QString& diskText, const QString& currentText) const {
    if (canonicallyEqual(diskText, currentText))
        return ExternalChangeAction::markClean;
    if (canonicallyEqual(currentText, savedText_))
        return ExternalChangeAction::reload;
    return ExternalChangeAction::showConflict;
}

void FileBufferState::markSaved(const QString& text, const QUrl& at) {
    fileURL_ = at;
    savedText_ = text;
}

void FileBufferState::noteDiskContent(const QString& text) {
    savedText_ = text;
}

void FileBufferState::detach() {
    fileURL_.reset();
    savedText_.clear();
}

std::optional<QString> FileBufferState::decode(const QByteArray& bytes) {
    // Stateless, so a sequence cut off at the end counts as an error instead of waiting for more.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QByteArray FileBufferState::encode(const QString& text) {
    return text.toUtf8();
}

bool FileBufferState::operator==(const FileBufferState& other) const {
    return fileURL_ == other.fileURL_ && canonicallyEqual(savedText_, other.savedText_);
}

namespace {

// "a", "a and b", "a, b and c".
QString listed(const QStringList& items) {
    if (items.size() < 2)
        return items.join(QString());
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           items.last();
}

} // namespace

std::optional<DiscardWarning> DiscardWarning::build(const QString& action,
                                                    const QStringList& dirtyFileTitles,
                                                    bool transactionOpen,
                                                    const QStringList& runningWork) {
    // What is there, and what the action does to it.
    QStringList found;
    QStringList rolledBack;
    QString discarded;
    if (!dirtyFileTitles.isEmpty()) {
        found << QStringLiteral("Unsaved changes in ") + dirtyFileTitles.join(QStringLiteral(", "));
        discarded = QStringLiteral("discard the unsaved edits");
    }
    if (transactionOpen) {
        found << QStringLiteral("a transaction is open");
        rolledBack << QStringLiteral("the open transaction");
    }
    if (!runningWork.isEmpty()) {
        found << listed(runningWork) + (runningWork.size() == 1 ? QStringLiteral(" is running")
                                                                : QStringLiteral(" are running"));
        rolledBack << runningWork;
    }
    if (found.isEmpty())
        return std::nullopt;
    QString message = found.takeFirst();
    if (!message.isEmpty())
        message[0] = message[0].toUpper();
    if (!found.isEmpty())
        message += QStringLiteral(" \u2014 and ") + listed(found);
    QStringList consequences;
    if (!discarded.isEmpty())
        consequences << discarded +
                            (rolledBack.isEmpty() ? QStringLiteral(" in these files") : QString());
    if (!rolledBack.isEmpty())
        consequences << QStringLiteral("roll back ") + listed(rolledBack);
    return DiscardWarning{message, action + QStringLiteral(" will ") +
                                       consequences.join(QStringLiteral(" and ")) +
                                       QStringLiteral(".")};
}

namespace EditorTabs {

std::optional<int> cycled(int from, int count, bool forward) {
    if (count < 2 || from < 0 || from >= count)
        return std::nullopt;
    const int step = forward ? 1 : count - 1;
    // In 64 bits, so from + step cannot overflow for the largest counts.
    return static_cast<int>((static_cast<qint64>(from) + step) % count);
}

} // namespace EditorTabs
} // namespace vorn
