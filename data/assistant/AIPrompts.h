#pragma once

#include "data/assistant/AIContext.h"
#include "data/assistant/AIMessage.h"

#include <QList>
#include <QString>

namespace vorn {

// The assistant's prompts: one system message and one user message per action. Pure text logic.
namespace AIPrompts {

// Characters the schema digest may spend on tables beyond those the statement names.
inline constexpr int defaultSchemaBudget = 8000;

// Explain and correct a failed statement.
QList<AIMessage> fixError(const AIContext& context, int schemaBudget);
// Explain a query plan and its findings.
QList<AIMessage> explainPlan(const AIContext& context, int schemaBudget);
// Draft a statement for a request in plain words.
QList<AIMessage> draftSQL(const AIContext& context, int schemaBudget);

// The messages as one text, as the prompt is shown to the user.
QString serialized(const QList<AIMessage>& messages);

// Positions of the tables the statement names, unique, in order of first appearance.
QList<int> referencedTableIndices(const CompletionSchema& schema,
                                  const std::optional<QString>& statement);
// One table of the schema digest, with its index definitions.
QString renderTable(const CompletionSchema::Table& table, QStringList indexes);
// The schema section of a prompt, or nothing without a schema.
std::optional<QString> schemaSection(const AIContext& context, int budget);

} // namespace AIPrompts

} // namespace vorn
