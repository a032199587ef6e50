// A small program for the X11 test of painting: a window whose pixels on
// the screen must always be what its widgets painted, while it is painted
// in small pieces (whose copy by the server is left to Qt to wait for),
// scrolled by the server, and rendered into images on the side (paints
// that are not the window's), and painted from a task of the queue in the
// same turn of the loop, with the wait for the server's copy made right
// after that turn's paint. Before the first paint its store is prepared as
// the program's first window's is:
//   PREPARED <w>x<h> of <window w>x<h>
//   PREPARED AGAIN no|yes
// After each step it reads the window
// back from the screen and compares it with the widgets rendered afresh:
//   STEP <n> <what> same
//   STEP <n> <what> differs at <x>,<y> (screen <rgb>, widgets <rgb>)
//   DONE
// Ends after 30 s whatever happens.
#include "platform/events/application.h"
#include "platform/events/bridge_qt.h"
#include "platform/events/queue.h"
#include "platform/events/timers.h"
#include "platform/events/probes/probe_start.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace plat;

namespace {

// Horizontal stripes that move with the widget's scrolling.
class Stripes : public QWidget {
public:
    explicit Stripes(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
    int Offset = 0;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        const QRect r = e->rect();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const int band = ((y - Offset) / 5) % 4;
            const int b = band < 0 ? band + 4 : band;
            p.fillRect(QRect(r.left(), y, r.width(), 1), QColor::fromHsv(b * 80, 200, 220));
        }
    }
};

// A patch of one colour.
class Patch : public QWidget {
public:
    explicit Patch(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
    QColor Colour = Qt::red;

protected:
    void paintEvent(QPaintEvent* e) override { QPainter(this).fillRect(e->rect(), Colour); }
};

QString Rgb(QRgb c)
{
    return QString::asprintf("%02x%02x%02x", qRed(c), qGreen(c), qBlue(c));
}

void Report(QWidget& top, int step, const char* what)
{
    const QImage screen = top.screen()->grabWindow(top.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage widgets = top.grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::string verdict = "same";
    if (screen.size() != widgets.size()) {
        verdict = "differs in size";
    } else {
        for (int y = 0; y < screen.height() && verdict == "same"; ++y)
            for (int x = 0; x < screen.width(); ++x)
                if (screen.pixel(x, y) != widgets.pixel(x, y)) {
                    verdict = QString::asprintf("differs at %d,%d (screen %s, widgets %s)", x, y,
                                                qPrintable(Rgb(screen.pixel(x, y))),
                                                qPrintable(Rgb(widgets.pixel(x, y))))
                                  .toStdString();
                    break;
                }
    }
    std::printf("STEP %d %s %s\n", step, what, verdict.c_str());
    std::fflush(stdout);
}

} // namespace

int main()
{
    if (!probe::Start())
        return 2;

    QWidget top;
    top.setWindowTitle("xcb paint probe");
    top.resize(320, 220);
    auto* stripes = new Stripes(&top);
    stripes->setGeometry(10, 10, 200, 150);
    auto* patch = new Patch(&top);
    patch->setGeometry(230, 10, 30, 30);
    top.show();
    // As the program's first window waits for its first paint: its store
    // is made ready ahead of that paint, which must still show just what
    // the widgets paint (the first step).
    const QSize prepared = bridge::PrepareFirstPaint(&top);
    std::printf("PREPARED %dx%d of %dx%d\n", prepared.width(), prepared.height(),
                top.width() * static_cast<int>(top.devicePixelRatio()),
                top.height() * static_cast<int>(top.devicePixelRatio()));
    std::printf("PREPARED AGAIN %s\n", bridge::PrepareFirstPaint(&top).isEmpty() ? "no" : "yes");
    std::fflush(stdout);

    const QColor colours[] = {Qt::green, Qt::blue, Qt::yellow, Qt::magenta, Qt::cyan};
    int next = 0;
    auto recolour = [&] {
        patch->Colour = colours[next++ % 5];
        patch->update();
    };
    auto scroll = [&] {
        stripes->Offset += 7;
        stripes->scroll(0, 7);
    };
    // As the terminal's echo is painted: a small change made by a task,
    // painted once the queue's batch is done; after a key typed (an echo
    // due) the server's copy is waited for right after, otherwise (a
    // status light) left to Qt.
    auto recolourFromTask = [&] {
        PostTask([&] {
            recolour();
            bridge::NoteSmallUpdate(patch, patch->rect());
        });
    };
    auto echoFromTask = [&] {
        bridge::NoteKeyTyped();
        recolourFromTask();
    };
    auto render = [&] {
        QImage aside(stripes->size(), QImage::Format_RGB32);
        stripes->render(&aside);
        QImage small(patch->size(), QImage::Format_RGB32);
        patch->render(&small);
    };
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"shown", [] {}},
        {"patch", recolour},
        {"patch", recolour},
        {"scroll", scroll},
        {"patch", recolour},
        {"rendered aside", render},
        {"scroll", scroll},
        {"rendered aside", render},
        {"stripe", [&] { stripes->update(QRect(20, 40, 10, 10)); }},
        {"patch", recolour},
        {"scroll and patch", [&] { scroll(); recolour(); }},
        {"patch from a task", recolourFromTask},
        {"echo from a task", echoFromTask},
        {"patch from a task", recolourFromTask},
        {"echo from a task", echoFromTask},
        {"whole", [&] { top.update(); }},
    };
    size_t at = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!top.windowHandle() || !top.windowHandle()->isExposed())
            return;
        if (at > 0)
            Report(top, static_cast<int>(at), steps[at - 1].first);
        if (at == steps.size()) {
            std::printf("DONE\n");
            std::fflush(stdout);
            timer.stop();
            QuitMainLoop(0);
            return;
        }
        steps[at++].second();
    });
    timer.start(150);
    const int code = RunMainLoop();
    StopApplication();
    return code;
}
