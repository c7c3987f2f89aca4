/*
 * Builds a large, repeatable schema for completion benchmarks. A fixed-seed generator draws table
 * and column names from a word list, and tables are spread over three schemas. Every table gets
 * the same three first columns, two random foreign keys and filler text columns up to 30.
 */
#pragma once

// A schema of 5,000 tables of 30 columns each, with foreign keys and enum columns, for timing
// completion; tables 0 and 1 are "orders" and "customers".
#include "data/schema/CompletionSchema.h"

#include <QStringList>

#include <random>

inline QStringList completionVocabulary() {
    return QString("account address amount balance batch billing brand budget campaign category "
                   "channel city code comment company contact cost country coupon currency "
                   "customer date delivery department description device discount document "
                   "domain email employee event expiry fee file flag grade group height invoice "
                   "item label language level limit line location manager margin member message "
                   "method mode name note number offer order owner package page parent partner "
                   "payment period phone plan point position price priority product profile "
                   "project quantity rate reason record region release report request revenue "
                   "role route sale score segment session shipment size source stage state "
                   "status step store subject supplier tag target task tax team term ticket "
                   "title token total type unit user value vendor version warehouse weight zone")
        .split(' ');
}

inline vorn::CompletionSchema bigCompletionSchema() {
    const QStringList words = completionVocabulary();
    // A fixed seed gives the same tables and keys on every run, so timings compare.
    std::mt19937 random(42);
    // A uniform index from 0 to n-1.
    const auto pick = [&](qsizetype n) {
        return std::uniform_int_distribution<qsizetype>(0, n - 1)(random);
    };
    QStringList names;
    QList<vorn::CompletionSchema::Table> tables;
    for (int i = 0; i < 5000; ++i) {
        // By i % 10, indices ending in 8 go to sales, those ending in 9 to audit, and the other
        // 80% to public.
        const QString schema = i % 10 == 8 ? "sales" : i % 10 == 9 ? "audit" : "public";
        // The index suffix keeps names unique even when the same two words are drawn again.
        const QString name =
            words[pick(words.size())] + '_' + words[pick(words.size())] + '_' + QString::number(i);
        names.append(name);
        tables.append({schema, name, {}, {}});
    }
    tables[0].name = "orders";
    tables[1].name = "customers";
    for (int i = 0; i < 5000; ++i) {
        auto& columns = tables[i].columns;
        columns.append({"id", "int8", true, std::nullopt, std::nullopt});
        columns.append({"created_at", "timestamptz", false, std::nullopt, std::nullopt});
        columns.append(
            {"status", "order_status", false, QStringList{"new", "paid", "shipped"}, std::nullopt});
        for (int k = 0; k < 2; ++k) {
            // Targets are drawn after the renaming above, so a key may point at orders or
            // customers, or at the table itself.
            const auto& target = tables[pick(5000)];
            columns.append({target.name + "_id", "int8", false, std::nullopt,
                            vorn::CompletionSchema::ForeignKey{target.schema, target.name, "id"}});
        }
        // Table 0, orders, also gets a key to customers, so that pair is always joinable.
        if (i == 0)
            columns.append({"customer_id", "int8", false, std::nullopt,
                            vorn::CompletionSchema::ForeignKey{"public", "customers", "id"}});
        // Filler brings each table to 30 columns: table 0 has 6 by now and gets 24 more, the
        // others have 5 and get 25.
        while (columns.size() < 30) {
            const QString column = words[pick(words.size())] + '_' + words[pick(words.size())];
            columns.append({column, "text", false, std::nullopt, std::nullopt});
        }
    }
    return vorn::CompletionSchema(tables);
}
