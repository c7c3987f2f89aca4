#pragma once

#include "core/PGServerError.h"
#include "data/plan/ExplainPlan.h"
#include "data/plan/Verdict.h"
#include "data/schema/CompletionSchema.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vorn {

// Everything one assistant action may tell the model. A field that is absent adds nothing.
struct AIContext {
    // Result rows the user approved for sending.
    struct ResultExcerpt {
        QStringList columns;
        QList<QStringList> rows;

        bool operator==(const ResultExcerpt&) const = default;
    };

    std::optional<QString> databaseName;
    std::optional<CompletionSchema> schema;
    // Index definitions per table, keyed by lower-cased "schema.table".
    QHash<QString, QStringList> indexDefinitions;
    std::optional<QString> statement;
    std::optional<PGServerError> serverError;
    std::optional<ExplainPlan> plan;
    std::optional<Verdict> verdict;
    std::optional<QString> request;
    std::optional<ResultExcerpt> resultExcerpt;
};

} // namespace vorn
