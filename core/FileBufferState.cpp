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

std::optional<DiscardWarning> DiscardWarning::build(const QString& action,
                                                    const QStringList& dirtyFileTitles,
                                                    bool transactionOpen) {
    const QString titles = dirtyFileTitles.join(QStringLiteral(", "));
    if (!dirtyFileTitles.isEmpty() && transactionOpen)
        return DiscardWarning{
            QStringLiteral("Unsaved changes in ") + titles +
                QStringLiteral(" \u2014 and a transaction is open"),
            action + QStringLiteral(
                         " will discard the unsaved edits and roll back the open transaction.")};
    if (!dirtyFileTitles.isEmpty())
        return DiscardWarning{
            QStringLiteral("Unsaved changes in ") + titles,
            action + QStringLiteral(" will discard the unsaved edits in these files.")};
    if (transactionOpen)
        return DiscardWarning{QStringLiteral("A transaction is open"),
                              action + QStringLiteral(" will roll back the open transaction.")};
    return std::nullopt;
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
