#pragma once

#include <QString>

#include <functional>

class QWidget;

// Applies the application theme once per test program.
void useAppTheme();
// Saves a picture of the widget under /tmp/vekaro-shots/<name>.png.
void saveShot(QWidget *widget, const QString &name);
// Runs `action` with the active modal window as soon as one is shown (polling the
// event loop), so a test can drive a dialog opened by a blocking call.
void whenModalShown(std::function<void(QWidget *)> action);
// Types text key by key, accented letters included (QTest::keyClicks handles
// only ASCII).
void typeText(QWidget *widget, const QString &text);
// Processes pending events, including deferred layout requests.
void settle();
