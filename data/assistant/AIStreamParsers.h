#pragma once

#include "data/text/LineBuffer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vorn {

// One step of a streamed chat answer.
struct StreamEvent {
    enum class Kind { delta, error, done };

    Kind kind = Kind::done;
    // The answer piece (delta) or the service's error JSON as received (error).
    QString text;

    static StreamEvent delta(QString text) { return {Kind::delta, std::move(text)}; }
    static StreamEvent error(QString json) { return {Kind::error, std::move(json)}; }
    static StreamEvent done() { return {Kind::done, {}}; }

    bool operator==(const StreamEvent&) const = default;
};

using StreamEvents = QList<StreamEvent>;

// Turns the bytes of one streamed answer into events. Never fails: malformed lines are skipped.
class StreamParser {
public:
    virtual ~StreamParser() = default;

    // Parses every line the bytes complete.
    StreamEvents consume(QByteArrayView bytes);
    // Parses the unterminated last line, if any; called once after the last byte.
    StreamEvents flush();
    // The bytes of the line not yet ended.
    qsizetype pendingBytes() const { return lines_.pending().size(); }

protected:
    virtual StreamEvents parse(const QString& line) const = 0;

private:
    LineBuffer lines_;
};

// Server-sent events of the OpenAI chat-completions protocol (also OpenAI-compatible servers).
class OpenAIStreamParser final : public StreamParser {
protected:
    StreamEvents parse(const QString& line) const override;
};

// Server-sent events of the Anthropic messages API.
class AnthropicStreamParser final : public StreamParser {
protected:
    StreamEvents parse(const QString& line) const override;
};

// Newline-delimited JSON of the Ollama chat endpoint.
class OllamaStreamParser final : public StreamParser {
protected:
    StreamEvents parse(const QString& line) const override;
};

// The model list of the hosted services: the "id" of each element of "data". None for a body
// that is no model list (not a JSON object, or "data" missing or not an array): what answered
// was not the service, and that is not the same as a service that offers no model.
namespace ModelsList {
std::optional<QStringList> parse(const QByteArray& body);
}

// The model list of an Ollama server: the "name" of each element of "models"; none as above.
namespace OllamaModels {
std::optional<QStringList> parse(const QByteArray& body);
}

} // namespace vorn
