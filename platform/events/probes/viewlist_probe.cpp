// The windows and controls on the screen, for the end-to-end tests: a
// library preloaded into the program (LD_PRELOAD) that, while
// QOR_TEST_VIEWS names a file, writes there what a user sees: each visible
// top-level window (X window id, place, title), each visible view in it
// (its control id and kind, its place on the screen, its text, whether it
// is enabled, focused, ticked) and the items a user clicks inside a widget
// (menu bar titles, menu items, tabs, list rows). The tests find the
// controls they click through it instead of guessing coordinates.
//
// Nothing of the program changes: the library only reads the widgets, on
// the main thread, from a timer of its own, and rewrites the file (a new
// one renamed over the old) when what it shows has changed. It takes both
// variables out of the environment at once, so no program the tested one
// starts loads it. Built only with the tests (tests/e2e).
//
// Lines, fields separated by tabs, texts with tab, line end and backslash
// escaped (\t \n \\):
//   W <xid> <x> <y> <w> <h> <active> <modal> <Qt class> <title>
//   V <xid> <sig> <num> <kind> <x> <y> <w> <h> <enabled> <focus> <checked> <text> <object name>
//   I <xid> <owner sig> <owner num> <what> <x> <y> <w> <h> <enabled> <current> <text>
// Coordinates are the screen's; <checked> is -1 for what cannot be ticked;
// a view that paints its own text gives its accessible name as <text>, and
// the parts it paints (plat::SetViewAccessibleParts) follow it as items
// of their role ("tab");
// <what> is "bar" (a menu bar title), "menu" (a menu item), "tab" or "row",
// or for widgets that are no views (Qt's own question, file and print
// dialogs) "button", "label", "field" or "combo", their <current> telling
// whether they have the keyboard or are ticked; an item outside every view
// has owner "-" 0. Secrets are not written: a
// password field shows as "<hidden N>".
#include "platform/events/bridge_qt.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string& OutPath()
{
    static std::string path;
    return path;
}

std::string Escaped(const QString& text)
{
    std::string out;
    for (char c : text.toStdString()) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c != '\r')
            out += c;
    }
    return out;
}

QString WithoutMnemonic(QString text)
{
    return text.replace(QLatin1String("&&"), QLatin1String("\x01")).remove('&').replace('\x01', '&');
}

std::string Four(uint32_t code)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        s += c >= 0x20 && c < 0x7F && c != '\t' ? c : '?';
    }
    return s;
}

std::string Rect(const QRect& r)
{
    return std::to_string(r.x()) + "\t" + std::to_string(r.y()) + "\t" + std::to_string(r.width()) + "\t" +
           std::to_string(r.height());
}

QRect Global(const QWidget* w, const QRect& local)
{
    return QRect(w->mapToGlobal(local.topLeft()), local.size());
}

// The text a user reads on a widget, and whether it is ticked (-1: it
// cannot be).
QString TextOf(QWidget* w, int* checked)
{
    *checked = -1;
    // A control made of a frame around a widget (a pop-up button, a tab
    // control) hands the keyboard to that widget, which shows the text.
    if (QWidget* proxy = w->focusProxy(); proxy && proxy != w)
        w = proxy;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        if (b->isCheckable())
            *checked = b->isChecked() ? 1 : 0;
        return WithoutMnemonic(b->text());
    }
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        if (e->echoMode() != QLineEdit::Normal)
            return QString("<hidden %1>").arg(e->text().size());
        return e->text();
    }
    if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        return p->toPlainText().left(2000);
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    if (auto* t = qobject_cast<QTabBar*>(w))
        return t->currentIndex() >= 0 ? WithoutMnemonic(t->tabText(t->currentIndex())) : QString();
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        if (g->isCheckable())
            *checked = g->isChecked() ? 1 : 0;
        return WithoutMnemonic(g->title());
    }
    return {};
}

// The view an item belongs to: its signature and number as the view's own
// line gives them (a number may be negative).
struct Owner {
    std::string sig = "-";
    int32_t num = 0;
};

Owner OwnerOf(QWidget* w)
{
    Owner o;
    if (plat::bridge::ViewRec* rec = plat::bridge::NearestViewRec(w)) {
        o.sig = Four(rec->id.signature);
        o.num = rec->id.id;
    }
    return o;
}

void Item(std::string& out, const std::string& xid, const Owner& owner, const char* what, const QRect& r,
          bool enabled, bool current, const QString& text)
{
    out += "I\t" + xid + "\t" + owner.sig + "\t" + std::to_string(owner.num) + "\t" + what + "\t" + Rect(r) + "\t" +
           (enabled ? "1" : "0") + "\t" + (current ? "1" : "0") + "\t" + Escaped(text) + "\n";
}

void Items(QWidget* w, const std::string& xid, std::string& out)
{
    if (auto* bar = qobject_cast<QMenuBar*>(w)) {
        const Owner o = OwnerOf(w);
        for (QAction* a : bar->actions()) {
            const QRect r = bar->actionGeometry(a);
            if (a->isVisible() && !a->isSeparator() && r.isValid())
                Item(out, xid, o, "bar", Global(bar, r), a->isEnabled(), bar->activeAction() == a,
                     WithoutMnemonic(a->text()));
        }
    } else if (auto* menu = qobject_cast<QMenu*>(w)) {
        const Owner o = OwnerOf(w);
        for (QAction* a : menu->actions()) {
            const QRect r = menu->actionGeometry(a);
            if (a->isVisible() && !a->isSeparator() && r.isValid())
                Item(out, xid, o, "menu", Global(menu, r), a->isEnabled(), menu->activeAction() == a,
                     WithoutMnemonic(a->text()).section('\t', 0, 0));
        }
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        const Owner o = OwnerOf(w);
        for (int i = 0; i < tabs->count(); ++i)
            Item(out, xid, o, "tab", Global(tabs, tabs->tabRect(i)), tabs->isTabEnabled(i), tabs->currentIndex() == i,
                 WithoutMnemonic(tabs->tabText(i)));
    } else if (auto* list = qobject_cast<QAbstractItemView*>(w)) {
        QAbstractItemModel* model = list->model();
        if (!model || qobject_cast<QHeaderView*>(w))
            return;
        const Owner o = OwnerOf(w);
        const QRect shown = list->viewport()->rect();
        // The rows the view shows: those below its root (a file dialog's
        // list shows one folder of its model).
        const QModelIndex root = list->rootIndex();
        const int rows = std::min(model->rowCount(root), 500);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex first = model->index(row, 0, root);
            const QRect r = list->visualRect(first);
            if (!r.isValid() || !shown.intersects(r))
                continue;
            QString text;
            for (int col = 0; col < model->columnCount(root); ++col) {
                if (col)
                    text += " | ";
                text += model->index(row, col, root).data().toString();
            }
            const bool selected = list->selectionModel() && list->selectionModel()->isRowSelected(row, root);
            Item(out, xid, o, "row", Global(list->viewport(), r), (model->flags(first) & Qt::ItemIsEnabled) != 0,
                 selected || list->currentIndex().row() == row, text);
        }
    }
}

// What a widget that is no view of ours is to a user ("button", "label",
// "field", "combo"), or null for the rest.
const char* PlainKind(QWidget* w)
{
    if (qobject_cast<QAbstractButton*>(w))
        return "button";
    if (qobject_cast<QLabel*>(w))
        return "label";
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))
        return "field";
    if (qobject_cast<QComboBox*>(w))
        return "combo";
    return nullptr;
}

void Walk(QWidget* w, const std::string& xid, std::string& out)
{
    if (!w->isVisible())
        return;
    if (plat::bridge::ViewRec* rec = plat::bridge::ViewRecOfWidget(w)) {
        int checked = -1;
        QString text = TextOf(w, &checked);
        // A view that paints its own text has it as its accessible name.
        if (text.isEmpty())
            text = w->accessibleName();
        out += "V\t" + xid + "\t" + Four(rec->id.signature) + "\t" + std::to_string(rec->id.id) + "\t" +
               Four(rec->kind) + "\t" + Rect(Global(w, w->rect())) + "\t" + (w->isEnabled() ? "1" : "0") + "\t" +
               (w->hasFocus() ? "1" : "0") + "\t" + std::to_string(checked) + "\t" + Escaped(text) + "\t" +
               Escaped(w->objectName()) + "\n";
        // The parts it paints (a tab bar's tabs), as items of the view.
        const Owner owner{Four(rec->id.signature), rec->id.id};
        for (const plat::AccessiblePart& part : rec->parts) {
            const QRect r(part.frame.left, part.frame.top, part.frame.Width(), part.frame.Height());
            if (r.intersects(w->rect()))
                Item(out, xid, owner, part.role.c_str(), Global(w, r.intersected(w->rect())), w->isEnabled(),
                     part.current, QString::fromStdString(part.name));
        }
    } else if (const char* what = PlainKind(w); what && !plat::bridge::NearestViewRec(w)) {
        // Qt's own boxes (questions, file and print dialogs) are made of
        // widgets outside our windows and views.
        int checked = -1;
        const QString text = TextOf(w, &checked);
        Item(out, xid, Owner{}, what, Global(w, w->rect()), w->isEnabled(), w->hasFocus() || checked == 1, text);
    }
    Items(w, xid, out);
    for (QObject* child : w->children())
        if (auto* cw = qobject_cast<QWidget*>(child); cw && !cw->isWindow())
            Walk(cw, xid, out);
}

std::string Listing()
{
    std::string out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        const std::string xid = std::to_string(static_cast<unsigned long long>(top->winId()));
        out += "W\t" + xid + "\t" + Rect(top->frameGeometry()) + "\t" + (top->isActiveWindow() ? "1" : "0") + "\t" +
               (top->isModal() ? "1" : "0") + "\t" + top->metaObject()->className() + "\t" +
               Escaped(top->windowTitle()) + "\n";
        Walk(top, xid, out);
    }
    return out;
}

void WriteIfChanged()
{
    static std::string last;
    std::string text = Listing();
    if (text == last)
        return;
    const std::string part = OutPath() + ".part";
    FILE* f = std::fopen(part.c_str(), "we");
    if (!f)
        return;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) == 0 && ok && std::rename(part.c_str(), OutPath().c_str()) == 0)
        last = std::move(text);
}

// Waits (on a thread of its own) for the program's application object, then
// starts the timer on the main thread.
void WaitForApplication()
{
    for (int i = 0; i < 6000; ++i) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [] {
                    auto* timer = new QTimer(QCoreApplication::instance());
                    QObject::connect(timer, &QTimer::timeout, &WriteIfChanged);
                    timer->start(100);
                },
                Qt::QueuedConnection);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

__attribute__((constructor)) void StartViewList()
{
    const char* path = std::getenv("QOR_TEST_VIEWS");
    if (!path || !*path)
        return;
    OutPath() = path;
    unsetenv("QOR_TEST_VIEWS");
    unsetenv("LD_PRELOAD");
    std::thread(&WaitForApplication).detach();
}

} // namespace
