// Window frames kept in the settings: stored when the shown window changes or closes, restored
// onto the next window of the same name, and nothing restored from a value that is not a frame.

#include "app/support/window_frame_autosave.h"

#include "tests/app/app_test_support.h"

#include <QWidget>

#include <gtest/gtest.h>

using WindowFrameAutosaveTest = SettingsTest;

TEST_F(WindowFrameAutosaveTest, StoresWhileShownAndRestoresOntoTheNextWindow) {
    QWidget first;
    first.resize(300, 200);
    EXPECT_FALSE(WindowFrameAutosave::attach(&first, "TestWindow")) << "nothing stored yet";
    first.close();
    EXPECT_FALSE(Preferences::store().contains("TestWindow")) << "a hidden window stores nothing";
    first.show();
    first.setGeometry(30, 40, 320, 240);
    EXPECT_TRUE(Preferences::store().contains("TestWindow"));

    QWidget second;
    EXPECT_TRUE(WindowFrameAutosave::attach(&second, "TestWindow"));
    EXPECT_EQ(second.geometry(), QRect(30, 40, 320, 240));

    QWidget other;
    other.resize(100, 100);
    EXPECT_FALSE(WindowFrameAutosave::attach(&other, "OtherWindow"));
    EXPECT_EQ(other.size(), QSize(100, 100));
}

TEST_F(WindowFrameAutosaveTest, RestoresNothingFromAValueThatIsNotAFrame) {
    for (const QByteArray& ini : {QByteArray("[General]\nTestWindow=hello\n"),
                                  QByteArray("[General]\nTestWindow=@ByteArray(nonsense)\n")}) {
        SCOPED_TRACE(ini.toStdString());
        useIni(ini);
        QWidget window;
        window.resize(100, 100);
        EXPECT_FALSE(WindowFrameAutosave::restore(&window, "TestWindow"));
        EXPECT_EQ(window.size(), QSize(100, 100));
    }
}
