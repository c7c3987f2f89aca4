#include "support/TestEnv.h"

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

} // namespace vorn::test
