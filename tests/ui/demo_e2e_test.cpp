// The windowed client end to end: `ovidra --demo` offscreen signs in to the
// embedded stand-in by itself and plays the demo cameras in the canvas. Two
// pictures of the main window taken two seconds apart must differ inside the
// panes, which only decoded video does (the placeholders never change).
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

struct PaneChange {
    int changed_panes = 0;
    int changed_pixels = 0;
};

// Compares the 2 × 2 grid of the canvas, which sits at (5, 50) to
// (right − 270, bottom − 70) of the main window.
PaneChange ComparePanes(const QImage& a, const QImage& b) {
    PaneChange result;
    const QRect canvas(5, 50, a.width() - 275, a.height() - 120);
    for (int pane = 0; pane < 4; ++pane) {
        const int w = canvas.width() / 2, h = canvas.height() / 2;
        const QRect cell(canvas.left() + (pane % 2) * w, canvas.top() + (pane / 2) * h, w, h);
        int changed = 0;
        for (int y = cell.top() + 2; y < cell.bottom() - 2; ++y)
            for (int x = cell.left() + 2; x < cell.right() - 2; ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                        std::abs(qBlue(p) - qBlue(q)) > 30)
                    ++changed;
            }
        result.changed_pixels += changed;
        if (changed > 40) ++result.changed_panes;
    }
    return result;
}

TEST(DemoEndToEnd, PanesShowMovingVideo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath("first.png"), second = dir.filePath("second.png");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("OVIDRA_ADAPTER", "lo");
    // Its own lock and demo home, so a client the developer runs does not interfere.
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("XDG_CACHE_HOME", dir.path());
    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(OVIDRA_APP_PATH, {"--demo", "--screenshot", first, "--screenshot", second,
                                   "--quit-after", "20"});
    ASSERT_TRUE(client.waitForStarted(10000));
    ASSERT_TRUE(client.waitForFinished(90000)) << "the client did not quit by itself";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);

    const QImage a(first), b(second);
    ASSERT_FALSE(a.isNull()) << "no first picture";
    ASSERT_FALSE(b.isNull()) << "no second picture";
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GE(a.width(), 900);
    ASSERT_GE(a.height(), 500);
    const PaneChange change = ComparePanes(a, b);
    // Its online cameras auto-play in the 2 × 2 layout; how many of them play
    // by then depends on the machine's load, but one must.
    EXPECT_GE(change.changed_panes, 1) << change.changed_pixels << " pixels changed";
}

}  // namespace
