// The wall painted: the canvas (64 panes in the 4 × 4 layout, so 16 on the
// current page) in a window of the offscreen platform, each pane a live
// session against the in-process stand-in on one shared scheduler. While the
// current page plays, reports the GUI thread's CPU share (its CPU time over
// the wall time), its CPU per picture, the paints per picture of the shown
// panes, and the paints of panes on other pages and of the canvas itself.
//
// Usage: QT_QPA_PLATFORM=offscreen ovidra_wall_window_bench [--seconds S]
//        [--size WxH] (the stream's size; 1280x720 by default)
#include <pthread.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "cloud/envelope.h"
#include "platform/scheduler.h"
#include "session/catch_up_turns.h"
#include "session/live_session.h"
#include "ui/canvas.h"
#include "ui/pane_layout.h"
#include "ui/sub_canvas.h"
#include "support/paint_counter.h"
#include "wall/wall_stand_in.h"

namespace {

using namespace ovidra;

// One camera per pane: 64 sessions, of which the 4 × 4 layout shows 16 on a page.
constexpr int CAMERAS = 64;
constexpr int CANVAS_WIDTH = 1600, CANVAS_HEIGHT = 900;

// Runs the event loop until `done` or `seconds` have passed; false on time-out.
bool RunUntil(const std::function<bool()>& done, double seconds) {
    // Each round runs a nested event loop for 20 ms so timers, paints and session callbacks can
    // run, then checks `done` again. The time-out is checked only between rounds, so it can be
    // overrun by up to one round.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > static_cast<qint64>(seconds * 1000)) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is set only when the caller chose none, and it must be set before
    // QApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    double seconds = 10;
    int width = 1280, height = 720;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            // Values under one second are raised to 1: "--seconds 0.2" gives 1, and so does a
            // non-number, which atof reads as 0.
            seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
            // A size is taken only when sscanf fills both numbers, as with "640x360"; anything
            // else falls through to the usage line.
            ++i;
        } else {
            std::fprintf(stderr, "usage: ovidra_wall_window_bench [--seconds S] [--size WxH]\n");
            return 2;
        }
    }
    QApplication app(argc, argv);
    // Naming the thread makes it easy to find in thread listings; it is also the thread that
    // ThreadCpuMs measures below.
    pthread_setname_np(pthread_self(), "WallGui");
    if (!cloud::InitTransport()) return 1;
    bench::WallStandIn stand_in;
    if (!stand_in.Start(width, height, CAMERAS)) return 1;

    platform::Scheduler timers("SessionTimers");
    session::CatchUpTurns catch_up_turns;  // as the client has
    ui::CCanvas canvas;
    canvas.resize(CANVAS_WIDTH, CANVAS_HEIGHT);
    canvas.SetLayout(0, 4, 4);
    canvas.show();
    test::PaintCounter paints;
    // The canvas and all panes are watched before any session starts; the measurement still uses
    // only differences taken later.
    paints.Watch(&canvas);
    for (int i = 0; i < ui::PANE_COUNT; ++i) paints.Watch(canvas.Pane(i));

    session::SessionContext context(stand_in.Identity(), stand_in.UserId());
    context.panes = &canvas;
    context.notifier = &stand_in.Notifier();
    context.scheduler = &timers;
    context.catch_up_turns = &catch_up_turns;
    context.timings.relay_cut = false;
    std::vector<std::unique_ptr<session::LiveSession>> sessions;
    for (int i = 0; i < CAMERAS; ++i) {
        sessions.push_back(std::make_unique<session::LiveSession>(
            stand_in.Camera(static_cast<std::size_t>(i)), context));
        // Every session shares one context, so all their timers run on the one scheduler `timers`.
        sessions.back()->StartLiveSession();
    }
    const int per_page = canvas.PanesPerPage();
    std::vector<session::LiveSession*> shown;
    const bool playing = RunUntil(
        [&] {
            shown.clear();
            for (const auto& live : sessions)
                if (canvas.IsOnCurrentPage(*live)) shown.push_back(live.get());
            if (static_cast<int>(shown.size()) < per_page) return false;
            for (const session::LiveSession* live : shown)
                if (live->PicturesDecoded() < 25) return false;
            return true;
        },
        120);
    if (!playing) {
        std::fprintf(stderr, "the current page did not play within two minutes\n");
        return 1;
    }

    auto pictures_shown = [&] {
        uint64_t sum = 0;
        for (const session::LiveSession* live : shown) sum += live->PicturesDecoded();
        return sum;
    };
    auto paints_of = [&](bool on_page) {
        int sum = 0;
        for (int i = 0; i < ui::PANE_COUNT; ++i)
            if ((i / per_page == canvas.CurrentPage()) == on_page)
                sum += paints.Count(canvas.Pane(i));
        return sum;
    };
    // The baselines are taken just before the measured span, so pictures and paints from the
    // warm-up are left out.
    const uint64_t pictures_before = pictures_shown();
    const int shown_paints_before = paints_of(true), hidden_paints_before = paints_of(false);
    const int canvas_paints_before = paints.Count(&canvas);
    const double cpu_before = bench::ThreadCpuMs();
    QElapsedTimer wall;
    wall.start();
    {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The share is gui_ms over wall_ms: 2500 ms of CPU over 10,000 ms of wall time prints 25.0 %.
    const double gui_ms = bench::ThreadCpuMs() - cpu_before;
    const double wall_ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    const uint64_t pictures = pictures_shown() - pictures_before;
    const int shown_paints = paints_of(true) - shown_paints_before;
    const int hidden_paints = paints_of(false) - hidden_paints_before;
    const int canvas_paints = paints.Count(&canvas) - canvas_paints_before;

    // Every session gets its asynchronous close request before any CloseLiveSession call is made.
    for (auto& live : sessions) live->CloseLiveSessionAsync();
    for (auto& live : sessions) live->CloseLiveSession();
    // Events still queued are run before the sessions are destroyed.
    QCoreApplication::processEvents();
    sessions.clear();

    std::printf(
        "| stream | canvas | panes shown / sessions | seconds | pictures shown | GUI CPU ms "
        "| GUI share of a core | GUI ms/picture | paints per picture (shown panes) "
        "| paints of other panes | paints of the canvas |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    // With no pictures, both per-picture ratios print 0 instead of dividing by zero. Otherwise,
    // for example, 4000 paints over 4000 pictures prints 1.00.
    std::printf(
        "| %dx%d | %dx%d | %zu / %d | %.1f | %llu | %.0f | %.1f %% | %.3f | %.2f | %d | %d |\n",
        width, height, CANVAS_WIDTH, CANVAS_HEIGHT, shown.size(), CAMERAS, wall_ms / 1000,
        static_cast<unsigned long long>(pictures), gui_ms, 100.0 * gui_ms / wall_ms,
        pictures > 0 ? gui_ms / static_cast<double>(pictures) : 0.0,
        pictures > 0 ? static_cast<double>(shown_paints) / static_cast<double>(pictures) : 0.0,
        hidden_paints, canvas_paints);
    return 0;
}
