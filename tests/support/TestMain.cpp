#include <QCoreApplication>
#include <gtest/gtest.h>

// Tests of coroutine code need an event loop; QCoro::waitFor spins this application's loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // As the program names itself: settings without an organisation report an access error.
    QCoreApplication::setOrganizationName(QStringLiteral("Vorn"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
