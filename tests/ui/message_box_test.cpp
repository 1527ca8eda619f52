// Message boxes keep their title whole with the offscreen platform.
#include "ui/message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace ovidra::ui {
namespace {

// A short text under a long title: the box is wide enough for the title, at
// the test's font and at twice its size.
TEST(MessageBoxTitle, ShortTextUnderALongTitleKeepsTheTitleWhole) {
    const QFont original = QApplication::font();
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        QFont font = original;
        if (original.pointSizeF() > 0)
            font.setPointSizeF(original.pointSizeF() * scale);
        else
            font.setPixelSize(original.pixelSize() * scale);
        QApplication::setFont(font);
        QMessageBox box(QMessageBox::Information, "About Ovidra video client", "Ovidra client v1.0",
                        QMessageBox::Ok);
        FitTitle(box);
        int width = 0;
        QTimer::singleShot(0, &box, [&] {
            width = box.width();
            box.accept();
        });
        box.exec();
        QFont bold = box.font();
        bold.setBold(true);
        // The title, and room for an icon and three caption buttons.
        const QFontMetrics metrics(bold);
        EXPECT_GE(width, metrics.horizontalAdvance(box.windowTitle()) + 4 * metrics.height());
    }
    QApplication::setFont(original);
}

}  // namespace
}  // namespace ovidra::ui
