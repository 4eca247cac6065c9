#include <QApplication>
#include <gtest/gtest.h>

// Widgets need a QApplication (on Xvfb when there is no display).
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
