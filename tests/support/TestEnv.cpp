/*
 * Reads the environment variables the test scripts set, counting an empty value as unset, and
 * moves a test's settings and data into a folder of its own.
 */
#include "support/TestEnv.h"

#include <QSettings>
#include <QtGlobal>

namespace vorn::test {

std::optional<QString> env(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

bool serversRequired() {
    return qEnvironmentVariable("VORN_TEST_REQUIRE_SERVERS") == "1";
}

void keepSettingsAndDataIn(const QString& folder) {
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    qputenv("XDG_DATA_HOME", folder.toUtf8());
    // This runs after the format and path are set, so it empties the INI file in `folder`.
    QSettings().clear();
}

} // namespace vorn::test
