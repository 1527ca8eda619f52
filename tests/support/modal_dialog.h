// Acting on a modal dialog that the code under test opens with exec(): a
// timer waits for it to become the active modal widget, then runs `act`,
// which must close it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace ovidra::test {

template <typename Dialog>
void WhenModal(std::function<void(Dialog*)> act, int limit_ms = 10000) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act, limit_ms] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        } else if (clock->elapsed() > limit_ms) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal " << Dialog::staticMetaObject.className();
        }
    });
    timer->start();
}

// Clicks the button whose objectName is `id` inside `parent`.
inline bool ClickId(QWidget* parent, int id) {
    auto* button = parent->findChild<QPushButton*>(QString::number(id));
    if (button == nullptr || !button->isVisible()) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

inline bool SpinUntil(const std::function<bool()>& done, int limit_ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit_ms) QTest::qWait(20);
    return done();
}

}  // namespace ovidra::test
