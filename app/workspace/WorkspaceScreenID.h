#pragma once

#include <QHashFunctions>
#include <QString>

namespace vorn {

// A workspace screen by its name, the text its button shows and saved state stores. A feature
// registers its screens under their ids; the ids here are those of the screens other parts of the
// program switch to, so that they need nothing of the feature that shows them.
class WorkspaceScreenID {
public:
    WorkspaceScreenID() = default;
    explicit WorkspaceScreenID(QString name) : name_(std::move(name)) {}

    const QString& name() const { return name_; }
    bool operator==(const WorkspaceScreenID&) const = default;

    static WorkspaceScreenID structure() { return WorkspaceScreenID(QStringLiteral("Structure")); }
    static WorkspaceScreenID data() { return WorkspaceScreenID(QStringLiteral("Data")); }
    static WorkspaceScreenID query() { return WorkspaceScreenID(QStringLiteral("Query")); }
    static WorkspaceScreenID diagram() { return WorkspaceScreenID(QStringLiteral("Diagram")); }

private:
    QString name_;
};

inline size_t qHash(const WorkspaceScreenID& id, size_t seed = 0) noexcept {
    return qHash(id.name(), seed);
}

} // namespace vorn
