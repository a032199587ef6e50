// The toolkit's floor of the key latency benchmark: the least a terminal
// written with bare Qt does between a key typed and its echo painted. One
// window of a fixed-pitch font; a key's text goes to a pseudo terminal
// running the command; what comes back is read when the main loop sees the
// descriptor readable and drawn at the end of one line (the window's
// background repainted under the line's changed part only). No emulation,
// no scroll-back: next to qor in the same run (bench/termextra.py latency
// --extra), the part of qor's figure that is Qt's own road (its X event
// thread, the backing store's flush) and not qor's.
//
//   qtecho COLS ROWS SCROLLBACK TITLE -e COMMAND [ARG...]
//
// (the terminal harness's words; SCROLLBACK is taken and left unused).
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pty.h>
#include <string>
#include <unistd.h>

namespace {

class EchoView final : public QWidget {
public:
    EchoView(int fd, int cols, int rows) : fd_(fd)
    {
        setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        QFontMetrics const fm(font());
        cellW_ = fm.horizontalAdvance(QLatin1Char('M'));
        cellH_ = fm.height();
        ascent_ = fm.ascent();
        cols_ = cols;
        resize(cols * cellW_, rows * cellH_);
        setAttribute(Qt::WA_OpaquePaintEvent);
        auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { ReadHost(); });
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        QByteArray const text = e->text().toUtf8();
        if (!text.isEmpty())
            (void)write(fd_, text.constData(), static_cast<size_t>(text.size()));
    }

    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        p.fillRect(e->rect(), Qt::white);
        p.setPen(Qt::black);
        p.drawText(0, ascent_, QString::fromUtf8(line_));
    }

private:
    void ReadHost()
    {
        char buf[4096];
        ssize_t const n = read(fd_, buf, sizeof buf);
        if (n <= 0) {
            QApplication::quit();
            return;
        }
        int const from = static_cast<int>(line_.size());
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] >= 0x20 && buf[i] < 0x7f)
                line_ += buf[i];
        if (static_cast<int>(line_.size()) >= cols_) {
            line_.clear();
            update(0, 0, width(), cellH_);
            return;
        }
        update(from * cellW_, 0, (static_cast<int>(line_.size()) - from + 1) * cellW_, cellH_);
    }

    int fd_;
    int cols_ = 80;
    int cellW_ = 8, cellH_ = 16, ascent_ = 12;
    std::string line_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 7 || std::string(argv[5]) != "-e") {
        std::fputs("usage: qtecho COLS ROWS SCROLLBACK TITLE -e COMMAND [ARG...]\n", stderr);
        return 2;
    }
    int const cols = std::atoi(argv[1]), rows = std::atoi(argv[2]);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    int master = -1;
    pid_t const child = forkpty(&master, nullptr, nullptr, &ws);
    if (child < 0) {
        std::perror("forkpty");
        return 1;
    }
    if (child == 0) {
        execvp(argv[6], argv + 6);
        _exit(127);
    }
    QApplication app(argc, argv);
    EchoView view(master, cols, rows);
    view.setWindowTitle(QString::fromLocal8Bit(argv[4]));
    view.show();
    int const rc = QApplication::exec();
    kill(child, SIGHUP);
    return rc;
}
