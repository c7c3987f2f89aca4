#include <QCoreApplication>
#include <gtest/gtest.h>

// Tests of coroutine code need an event loop; QCoro::waitFor spins this application's loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
