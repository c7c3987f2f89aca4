/*
 * Turns the bytes of a streamed chat answer into delta, error and done events for three service
 * formats, and reads model lists from the services' list replies. StreamParser splits incoming
 * bytes into lines with its LineBuffer and hands each complete line, plus the unterminated rest on
 * flush, to the subclass's parse, which returns zero, one or two events. Lines that are not data,
 * not JSON or not of interest give no event instead of failing.
 */
#include "data/assistant/AIStreamParsers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace vorn {

namespace {

bool isHorizontalSpace(QChar c) {
    // Tab or any Unicode space separator; CR and LF are neither, so line breaks are never trimmed
    // here.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Trims spaces and tabs (not line breaks) at both ends.
QString trimmedHorizontal(QStringView text) {
    // Two indices close in from both ends: "\t a b " gives begin 2 and end 5, so "a b".
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

std::optional<QJsonObject> readObject(const QString& text) {
    QJsonParseError status;
    // A parse error and valid JSON that is an array or a scalar both give nothing, so callers only
    // ever see objects.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &status);
    if (status.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The payload of a "data:" line, or nothing for any other line of the event stream.
std::optional<QString> dataPayload(const QString& line) {
    static const QString prefix = QStringLiteral("data:");
    if (!line.startsWith(prefix))
        return std::nullopt;
    // Both "data: {…}" and "data:{…}" give "{…}".
    return trimmedHorizontal(QStringView(line).sliced(prefix.size()));
}

std::optional<QStringList> namesOf(const QByteArray& body, const QString& listKey,
                                   const QString& nameKey) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue list = document.object().value(listKey);
    if (!list.isArray())
        return std::nullopt;
    QStringList names;
    // Elements that are not objects or lack a string name are skipped, so a list of such elements
    // gives an empty list, not nothing.
    for (const QJsonValue& element : list.toArray()) {
        const QJsonValue name = element.toObject().value(nameKey);
        if (name.isString())
            names.append(name.toString());
    }
    return names;
}

} // namespace

StreamEvents StreamParser::consume(QByteArrayView bytes) {
    StreamEvents events;
    // Events come out in line order, each line's events together.
    for (const QString& line : lines_.append(bytes))
        events.append(parse(line));
    return events;
}

StreamEvents StreamParser::flush() {
    const std::optional<QString> rest = lines_.flush();
    // Without a pending partial line there is nothing to parse, so no event.
    return rest ? parse(*rest) : StreamEvents{};
}

StreamEvents OpenAIStreamParser::parse(const QString& line) const {
    const std::optional<QString> payload = dataPayload(line);
    if (!payload)
        return {};
    // Checked before the JSON parse, because the end marker is not JSON.
    if (*payload == u"[DONE]")
        return {StreamEvent::done()};
    const std::optional<QJsonObject> object = readObject(*payload);
    if (!object)
        return {};
    // The whole payload becomes the error text, so the caller can show the service's own message.
    if (object->contains(u"error"))
        return {StreamEvent::error(*payload)};
    const QJsonArray choices = object->value(u"choices").toArray();
    if (choices.isEmpty())
        return {};
    const QJsonValue content =
        choices.first().toObject().value(u"delta").toObject().value(u"content");
    // Chunks that carry no text, such as a role-only first chunk, give no event.
    if (!content.isString() || content.toString().isEmpty())
        return {};
    return {StreamEvent::delta(content.toString())};
}

StreamEvents AnthropicStreamParser::parse(const QString& line) const {
    const std::optional<QString> payload = dataPayload(line);
    if (!payload)
        return {};
    const std::optional<QJsonObject> object = readObject(*payload);
    if (!object)
        return {};
    const QJsonValue type = object->value(u"type");
    if (!type.isString())
        return {};
    const QString kind = type.toString();
    if (kind == u"content_block_delta") {
        const QJsonObject delta = object->value(u"delta").toObject();
        const QJsonValue text = delta.value(u"text");
        // Deltas of any type but text_delta are skipped.
        if (delta.value(u"type").toString() != u"text_delta" || !text.isString())
            return {};
        return {StreamEvent::delta(text.toString())};
    }
    if (kind == u"message_stop")
        return {StreamEvent::done()};
    if (kind == u"error")
        return {StreamEvent::error(*payload)};
    // Any other event type gives nothing.
    return {};
}

StreamEvents OllamaStreamParser::parse(const QString& line) const {
    const QString trimmed = trimmedHorizontal(line);
    if (trimmed.isEmpty())
        return {};
    const std::optional<QJsonObject> object = readObject(trimmed);
    if (!object)
        return {};
    if (object->contains(u"error"))
        return {StreamEvent::error(trimmed)};
    StreamEvents events;
    const QJsonValue content = object->value(u"message").toObject().value(u"content");
    if (content.isString() && !content.toString().isEmpty())
        events.append(StreamEvent::delta(content.toString()));
    // Only a JSON boolean true ends the stream; a closing line with content gives the delta first,
    // then done.
    if (object->value(u"done") == QJsonValue(true))
        events.append(StreamEvent::done());
    return events;
}

std::optional<QStringList> ModelsList::parse(const QByteArray& body) {
    return namesOf(body, QStringLiteral("data"), QStringLiteral("id"));
}

std::optional<QStringList> OllamaModels::parse(const QByteArray& body) {
    return namesOf(body, QStringLiteral("models"), QStringLiteral("name"));
}

} // namespace vorn
