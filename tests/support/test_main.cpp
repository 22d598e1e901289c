#include "data/passwords.h"

#include <QApplication>
#include <gtest/gtest.h>

// One QApplication for every test of an executable (pages need it; store tests
// need the event loop for timers and the network).
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    // Chosen passwords cost about 100 ms each in the program; the suite signs
    // in thousands of times, so it records a small cost the same way.
    passwords::setIterations(passwords::Cost::Chosen, 64);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
