// The command row's faces with the offscreen platform: the keyboard focus is a
// mark over the face, and the faces themselves follow only the state.
#include "ui/command_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

namespace ovidra::ui {
namespace {

class CommandBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Window.resize(1000, 600);
        m_Bar = std::make_unique<CommandBar>(&m_Window);
        m_Bar->Place(ComputeMainLayout(m_Window.size()));
        m_Window.show();
        m_Window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_Window));
    }
    CSkinButton* Button(int id) { return m_Bar->Button(id); }

    QWidget m_Window;
    std::unique_ptr<CommandBar> m_Bar;
};

// Page up is the first to take the focus when the window opens; it used to
// wear its hot (pressed-looking) face for it.
TEST_F(CommandBarTest, FocusShowsAsAMarkOverTheNormalFace) {
    CSkinButton* focused = Button(ID_PAGE_UP);
    CSkinButton* plain = Button(ID_PAGE_DOWN);
    focused->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(focused->hasFocus());
    EXPECT_TRUE(focused->ShowsFocusMark());
    EXPECT_FALSE(focused->ShowsHotFace());
    EXPECT_FALSE(plain->ShowsFocusMark());

    // Beside the glyph both show the same tile; the mark runs along the edge.
    const QImage with_focus = focused->grab().toImage();
    const QImage without = plain->grab().toImage();
    EXPECT_EQ(with_focus.pixel(7, 20), without.pixel(7, 20));
    bool mark_seen = false;
    for (int x = 10; x < 40 && !mark_seen; ++x)
        for (int y = 1; y < 5 && !mark_seen; ++y)
            mark_seen = with_focus.pixel(x, y) != without.pixel(x, y);
    EXPECT_TRUE(mark_seen);

    // A press still shows the hot face, and only for as long as it lasts.
    focused->setDown(true);
    EXPECT_TRUE(focused->ShowsHotFace());
    EXPECT_NE(focused->grab().toImage().pixel(7, 20), without.pixel(7, 20));
    focused->setDown(false);
    EXPECT_FALSE(focused->ShowsHotFace());
}

// Switching recording on and off hands the focus between the pair; neither
// may then look switched on because of it.
TEST_F(CommandBarTest, AlternativesTakeTheFocusWithoutLookingPressed) {
    Button(ID_RECORD_ON)->setFocus(Qt::MouseFocusReason);
    for (int shown : {ID_RECORD_OFF, ID_RECORD_ON, ID_RECORD_OFF, ID_RECORD_ON}) {
        SCOPED_TRACE(shown);
        m_Bar->ShowAlternative(shown);
        CSkinButton* button = Button(shown);
        EXPECT_TRUE(button->hasFocus());
        EXPECT_FALSE(button->ShowsHotFace());
        EXPECT_EQ(button->grab().toImage().pixel(7, 20),
                  Button(ID_PAGE_DOWN)->grab().toImage().pixel(7, 20));
    }
}

}  // namespace
}  // namespace ovidra::ui
