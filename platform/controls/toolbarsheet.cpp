// The toolbar's customisation sheet: two lists (the items one may add, the
// toolbar's own in their order) with the buttons between and beside them,
// over the toolbar's window.
#include "platform/controls/toolbar_p.h"

#include "platform/events/application.h"
#include "platform/events/bridge_qt.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <map>

namespace plat {
namespace toolbars {
namespace {

// Side of every list icon in logical pixels; Blank pads iconless rows to it, and DrawStandard
// draws at twice it in device pixels.
constexpr int kIconSize = 24;
// Each row keeps its item's identifier under this role; Current, Available and Contains read it
// back, because labels may be translated or repeat.
constexpr int kIdentifierRole = Qt::UserRole;

// A list of the sheet: items dragged onto it (from itself or the other
// list) are handed to the sheet, which changes both lists; Delete is the
// Remove button.
class SheetList final : public QListWidget {
public:
    // from: the list dragged from; row: its row; to: where the item goes
    // in this list (the row it goes before; count() for the end).
    using DropFn = std::function<void(SheetList* from, int row, int to)>;

    // Single selection with move drags, both within a list and to the other one; uniform item
    // sizes match the fixed-size icons of Make.
    explicit SheetList(QWidget* parent) : QListWidget(parent)
    {
        setSelectionMode(QAbstractItemView::SingleSelection);
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::MoveAction);
        setIconSize(QSize(kIconSize, kIconSize));
        setUniformItemSizes(true);
    }

    DropFn onDrop;
    std::function<void()> onDelete;

protected:
    // A drag is taken only when Ours says it comes from a list of this same sheet; other drags,
    // including those with no source widget, are ignored.
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        if (Ours(e))
            QListWidget::dragEnterEvent(e);
        else
            e->ignore();
    }
    // The base call places the drop indicator; the event is then accepted as a move whatever the
    // base chose, so both lists take rows from each other.
    void dragMoveEvent(QDragMoveEvent* e) override
    {
        if (!Ours(e)) {
            e->ignore();
            return;
        }
        QListWidget::dragMoveEvent(e);
        e->setDropAction(Qt::MoveAction);
        e->accept();
    }
    // Works out the target row and hands the drop to onDrop, leaving both lists untouched while
    // the drag is still running.
    void dropEvent(QDropEvent* e) override
    {
        auto* from = dynamic_cast<SheetList*>(e->source());
        if (!Ours(e) || !from || from->currentRow() < 0) {
            e->ignore();
            return;
        }
        const QPoint at = e->position().toPoint();
        // Over no row the item goes at the end; over a row, the lower half means after it. For
        // example, a drop below the centre of row 2 gives to = 3.
        int to = count();
        if (QListWidgetItem* over = itemAt(at)) {
            const QRect r = visualItemRect(over);
            to = row(over) + (at.y() >= r.center().y() ? 1 : 0);
        }
        // The lists change after the drag has ended; the view that started
        // it must not remove anything itself.
        e->setDropAction(Qt::CopyAction);
        e->accept();
        const int fromRow = from->currentRow();
        QPointer<SheetList> source(from);
        // A zero timer runs onDrop after the drag has returned. The source row is captured now,
        // while it is still current, and the QPointer skips the call if the source list is gone by
        // then.
        QTimer::singleShot(0, this, [this, source, fromRow, to] {
            if (source && onDrop)
                onDrop(source, fromRow, to);
        });
    }
    // Delete and Backspace call onDelete and stop there. Only the toolbar list sets onDelete, so
    // in the other list these keys go to QListWidget.
    void keyPressEvent(QKeyEvent* e) override
    {
        if ((e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) && onDelete) {
            onDelete();
            return;
        }
        QListWidget::keyPressEvent(e);
    }

private:
    // Both lists of a sheet share its dialog as parent. A list of another sheet therefore fails
    // this test, and so does a drag with no SheetList source.
    bool Ours(QDropEvent* e) const
    {
        auto* from = dynamic_cast<SheetList*>(e->source());
        return from && from->parentWidget() == parentWidget();
    }
};

// Keeps entries_ (every allowed item once, by identifier) and order_ (their allowed order).
// current_ holds the user's toolbar order, and available_ is recomputed from order_ by Rebuild
// after each change; the list is applied only in done.
class ToolbarSheet final : public QDialog {
public:
    ToolbarSheet(ToolbarRef toolbar, QWidget* parent) : QDialog(parent), toolbar_(toolbar)
    {
        setObjectName(QStringLiteral("toolbarSheet"));
        setWindowTitle(SheetText("PLATFORM_TOOLBAR_SHEETTITLE", "Customize Toolbar"));
        // Window-modal, so it blocks only the toolbar's window. It is deleted on close, which is
        // why Sheets and the timers hold it through QPointer.
        setWindowModality(Qt::WindowModal);
        setAttribute(Qt::WA_DeleteOnClose);
        setSizeGripEnabled(true);

        auto* hint = new QLabel(SheetText("PLATFORM_TOOLBAR_HINT",
                                          "Choose the items of the toolbar and their order: add them from the list "
                                          "on the left, or drag them between the lists."),
                                this);
        hint->setWordWrap(true);
        available_ = new SheetList(this);
        available_->setObjectName(QStringLiteral("availableItems"));
        current_ = new SheetList(this);
        current_->setObjectName(QStringLiteral("toolbarItems"));
        auto* availableLabel = new QLabel(SheetText("PLATFORM_TOOLBAR_AVAILABLE", "Available &items:"), this);
        availableLabel->setBuddy(available_);
        auto* currentLabel = new QLabel(SheetText("PLATFORM_TOOLBAR_CURRENT", "&Toolbar items:"), this);
        currentLabel->setBuddy(current_);

        add_ = Button("PLATFORM_TOOLBAR_ADD", "&Add", "addItem");
        remove_ = Button("PLATFORM_TOOLBAR_REMOVE", "&Remove", "removeItem");
        up_ = Button("PLATFORM_TOOLBAR_UP", "Move &Up", "moveItemUp");
        down_ = Button("PLATFORM_TOOLBAR_DOWN", "Move &Down", "moveItemDown");
        auto* buttons = new QDialogButtonBox(this);
        defaults_ = buttons->addButton(SheetText("PLATFORM_TOOLBAR_DEFAULTS", "Use Default &Set"),
                                       QDialogButtonBox::ResetRole);
        defaults_->setObjectName(QStringLiteral("useDefaultSet"));
        // Only OK is a default button; turning autoDefault off on the others keeps Enter from
        // pressing whichever button has focus.
        QPushButton* ok = buttons->addButton(SheetText("IDS_OK", "OK"), QDialogButtonBox::AcceptRole);
        QPushButton* cancel = buttons->addButton(SheetText("IDS_CANCEL", "Cancel"), QDialogButtonBox::RejectRole);
        ok->setDefault(true);
        for (QPushButton* b : {defaults_, ok, cancel})
            b->setAutoDefault(false);

        // Add and Remove between the lists, the order beside the toolbar's.
        auto* middle = new QVBoxLayout;
        middle->addStretch(1);
        middle->addWidget(add_);
        middle->addWidget(remove_);
        middle->addStretch(1);
        auto* side = new QVBoxLayout;
        side->addStretch(1);
        side->addWidget(up_);
        side->addWidget(down_);
        side->addStretch(1);
        auto* grid = new QGridLayout;
        grid->addWidget(availableLabel, 0, 0);
        grid->addWidget(currentLabel, 0, 2);
        grid->addWidget(available_, 1, 0);
        grid->addLayout(middle, 1, 1);
        grid->addWidget(current_, 1, 2);
        grid->addLayout(side, 1, 3);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(2, 1);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(hint);
        layout->addLayout(grid, 1);
        layout->addWidget(buttons);
        // Tab runs left to right through the grid: available list, Add, Remove, toolbar list, Move
        // Up, Move Down.
        setTabOrder(available_, add_);
        setTabOrder(add_, remove_);
        setTabOrder(remove_, current_);
        setTabOrder(current_, up_);
        setTabOrder(up_, down_);

        connect(add_, &QPushButton::clicked, this, [this] { Add(); });
        connect(remove_, &QPushButton::clicked, this, [this] { Remove(); });
        connect(up_, &QPushButton::clicked, this, [this] { Move(-1); });
        connect(down_, &QPushButton::clicked, this, [this] { Move(1); });
        connect(defaults_, &QPushButton::clicked, this, [this] { UseDefaults(); });
        connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
        connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
        // A double click on an available item adds it after the toolbar's selected row; one on a
        // toolbar item removes it.
        connect(available_, &QListWidget::itemDoubleClicked, this, [this] { Add(); });
        connect(current_, &QListWidget::itemDoubleClicked, this, [this] { Remove(); });
        connect(available_, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
        connect(current_, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
        // Only rows dragged out of the toolbar list matter here; they are removed. The drop row is
        // ignored because this list always follows order_, and drops from within this list do
        // nothing.
        available_->onDrop = [this](SheetList* from, int row, int) {
            if (from == current_) {
                current_->setCurrentRow(row);
                Remove();
            }
        };
        // A row from the available list is inserted before `to`; a row from this list itself is
        // moved there.
        current_->onDrop = [this](SheetList* from, int row, int to) {
            if (from == available_) {
                available_->setCurrentRow(row);
                AddAt(to);
            } else {
                MoveTo(row, to);
            }
        };
        current_->onDelete = [this] { Remove(); };

        // Every item once: the allowed ones, in their order.
        std::vector<std::string> allowed = GetToolbarAllowedIdentifiers(toolbar_);
        // Should the allowed list name an identifier twice, only its first entry is kept.
        // Identifiers that Describe leaves out never enter entries_, so Fill and AddAt cannot show
        // them.
        for (Entry& e : Describe(toolbar_, allowed)) {
            if (entries_.count(e.identifier))
                continue;
            order_.push_back(e.identifier);
            entries_.emplace(e.identifier, std::move(e));
        }
        // The toolbar's current items fill its list; Rebuild then puts everything else that is
        // allowed into the other list.
        Fill(GetToolbarIdentifiers(toolbar_));
        available_->setCurrentRow(0);
        current_->setCurrentRow(current_->count() ? 0 : -1);
        available_->setFocus();
        // Never smaller than 600 by 460, even when the layout asks for less.
        resize(sizeHint().expandedTo(QSize(600, 460)));
    }

    ToolbarRef Toolbar() const { return toolbar_; }

    // The toolbar list's identifiers, top to bottom. done passes them to SetToolbarIdentifiers,
    // and Offer passes them to the responders.
    std::vector<std::string> Current() const
    {
        std::vector<std::string> ids;
        for (int i = 0; i < current_->count(); ++i)
            ids.push_back(current_->item(i)->data(kIdentifierRole).toString().toStdString());
        return ids;
    }
    std::vector<std::string> Available() const
    {
        std::vector<std::string> ids;
        for (int i = 0; i < available_->count(); ++i)
            ids.push_back(available_->item(i)->data(kIdentifierRole).toString().toStdString());
        return ids;
    }

    // The toolbar's list becomes these items (those it does not allow are
    // left out), the other list what is left.
    void Fill(const std::vector<std::string>& ids)
    {
        // Unknown identifiers, and second copies of non-repeatable ones, are dropped. For example,
        // {a, separator, a, separator} with a not repeatable gives a, separator, separator.
        current_->clear();
        for (const std::string& id : ids)
            if (entries_.count(id) && (entries_.at(id).repeatable || !Contains(id)))
                current_->addItem(Make(entries_.at(id)));
        Rebuild();
    }

    // "Use Default Set": the handlers' default items.
    void UseDefaults()
    {
        // The default identifiers go through Fill, so any the handlers do not allow drop out.
        // Nothing is applied until OK.
        Fill(DefaultIdentifiers(toolbar_));
        current_->setCurrentRow(current_->count() ? 0 : -1);
    }

    // accept and reject both end here. Only an accept whose toolbar is still valid applies the
    // list; otherwise the sheet just closes.
    void done(int result) override
    {
        if (result == QDialog::Accepted && IsValidToolbar(toolbar_))
            SetToolbarIdentifiers(toolbar_, Current());
        QDialog::done(result);
    }

private:
    QPushButton* Button(const char* id, const char* fallback, const char* name)
    {
        auto* b = new QPushButton(SheetText(id, fallback), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    }

    // A null icon is replaced by a transparent square so every label starts at the same x. The
    // tooltip is set only when the help text is non-empty and differs from the label.
    QListWidgetItem* Make(const Entry& e) const
    {
        // Every row the same height, every label at the same place.
        auto* item = new QListWidgetItem(e.icon.isNull() ? Blank() : e.icon, e.label);
        item->setData(kIdentifierRole, QString::fromStdString(e.identifier));
        if (!e.help.isEmpty() && e.help != e.label)
            item->setToolTip(e.help);
        return item;
    }

    static QIcon Blank()
    {
        QPixmap pixmap(kIconSize, kIconSize);
        pixmap.fill(Qt::transparent);
        return QIcon(pixmap);
    }

    // A linear scan of the toolbar list's rows by stored identifier.
    bool Contains(const std::string& id) const
    {
        const QString wanted = QString::fromStdString(id);
        for (int i = 0; i < current_->count(); ++i)
            if (current_->item(i)->data(kIdentifierRole).toString() == wanted)
                return true;
        return false;
    }

    // The other list: every allowed item the toolbar does not show yet, and
    // the separators and spaces always; the chosen row stays where it was.
    void Rebuild(const std::string& select = {})
    {
        const int row = available_->currentRow();
        available_->clear();
        int selectRow = -1;
        for (const std::string& id : order_) {
            const Entry& e = entries_.at(id);
            if (!e.repeatable && Contains(id))
                continue;
            if (id == select)
                selectRow = available_->count();
            available_->addItem(Make(e));
        }
        if (selectRow < 0)
            selectRow = std::min(row, available_->count() - 1);
        available_->setCurrentRow(std::max(selectRow, available_->count() ? 0 : -1));
        UpdateButtons();
    }

    // Inserts after the toolbar's selected row; with nothing selected (-1) it goes first.
    void Add() { AddAt(current_->currentRow() + 1); }

    void AddAt(int to)
    {
        QListWidgetItem* chosen = available_->currentItem();
        if (!chosen)
            return;
        const std::string id = chosen->data(kIdentifierRole).toString().toStdString();
        // A drop target past the end is clamped to count(), which appends.
        to = std::clamp(to, 0, current_->count());
        // Only the chosen item's identifier is read; Rebuild then takes a non-repeatable item out
        // of the available list.
        current_->insertItem(to, Make(entries_.at(id)));
        current_->setCurrentRow(to);
        Rebuild();
    }

    // Rebuild selects the removed item in the available list so it can be added back at once.
    // Repeatable items are always listed there, so for them the old row is kept instead.
    void Remove()
    {
        const int row = current_->currentRow();
        if (row < 0)
            return;
        const std::string id = current_->item(row)->data(kIdentifierRole).toString().toStdString();
        delete current_->takeItem(row);
        // The selection stays on the same row, or on the new last one. Removing row 2 of 3 selects
        // row 1; removing the only row selects -1.
        current_->setCurrentRow(std::min(row, current_->count() - 1));
        Rebuild(entries_.at(id).repeatable ? std::string() : id);
    }

    // Because `to` means "goes before", up is row - 1 and down is row + 2. Row 1 moved down gives
    // to = 3, so it lands at index 2.
    void Move(int delta)
    {
        const int row = current_->currentRow();
        if (row >= 0)
            MoveTo(row, delta < 0 ? row - 1 : row + 2);
    }

    // Moves the item at row to go before `to` (count() for the end).
    void MoveTo(int row, int to)
    {
        // A `to` of row or row + 1 would leave the order unchanged, so only the selection is set.
        // After takeItem, later rows shift up by one, hence the decrement. With a b c d, moving
        // row 0 to 3 takes a, then inserts it at 2, giving b c a d.
        if (row < 0 || row >= current_->count())
            return;
        to = std::clamp(to, 0, current_->count());
        if (to == row || to == row + 1) {
            current_->setCurrentRow(row);
            return;
        }
        QListWidgetItem* item = current_->takeItem(row);
        if (to > row)
            --to;
        current_->insertItem(to, item);
        current_->setCurrentRow(to);
        UpdateButtons();
    }


    // Add needs a chosen available item, Remove a chosen toolbar item, Up a row above it, and Down
    // a row below it.
    void UpdateButtons()
    {
        const int row = current_->currentRow();
        add_->setEnabled(available_->currentRow() >= 0);
        remove_->setEnabled(row >= 0);
        up_->setEnabled(row > 0);
        down_->setEnabled(row >= 0 && row + 1 < current_->count());
    }

    ToolbarRef toolbar_;
    // Every item the handlers allow and describe, by identifier; filled once in the constructor.
    std::map<std::string, Entry> entries_;
    // The allowed order, which the available list always keeps.
    std::vector<std::string> order_;
    SheetList* available_ = nullptr;
    SheetList* current_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* up_ = nullptr;
    QPushButton* down_ = nullptr;
    QPushButton* defaults_ = nullptr;
};

// The sheets that show, by toolbar.
std::map<ToolbarRef, QPointer<ToolbarSheet>>& Sheets()
{
    // One sheet per toolbar. The QPointer becomes null when a closed sheet is deleted, and the map
    // itself is never freed.
    static auto* sheets = new std::map<ToolbarRef, QPointer<ToolbarSheet>>;
    return *sheets;
}

// Returns the sheet showing for this toolbar, erasing the entry of one that is gone or hidden.
ToolbarSheet* SheetOf(ToolbarRef toolbar)
{
    auto it = Sheets().find(toolbar);
    if (it == Sheets().end())
        return nullptr;
    // One that was closed goes at the next turn of the loop.
    if (!it->second || !it->second->isVisible()) {
        Sheets().erase(it);
        return nullptr;
    }
    return it->second;
}

// Joins identifiers with newlines and no trailing one: {a, b} gives "a\nb", and an empty list
// gives an empty text.
std::string Lines(const std::vector<std::string>& ids)
{
    std::string out;
    for (const std::string& id : ids)
        out += (out.empty() ? "" : "\n") + id;
    return out;
}

// Once the sheet shows: the responders may answer it.
void Offer(QPointer<ToolbarSheet> sheet)
{
    // Runs from a zero timer, so the sheet may have closed in between.
    if (!sheet || !sheet->isVisible())
        return;
    ModalRequest req;
    req.kind = kModalToolbarSheet;
    req.title = sheet->windowTitle().toStdString();
    req.choices = sheet->Current();
    req.text = Lines(sheet->Available());
    req.window = WindowOfToolbar(sheet->Toolbar());
    req.native = static_cast<QDialog*>(sheet.data());
    ModalAnswer answer;
    // A responder may close the sheet while it answers, so it is checked again before the answer
    // is used.
    if (!OfferModal(req, answer) || !sheet || !sheet->isVisible())
        return;
    if (answer.choice == 1) {
        // Answered items go through Fill, so disallowed identifiers and duplicates are dropped
        // just as for the user. accept then applies them through done.
        if (!answer.items.empty())
            sheet->Fill(answer.items);
        sheet->accept();
    } else if (answer.choice == 2) {
        sheet->reject();
    } else if (answer.choice == 3) {
        // Any choice other than 1, 2 or 3 leaves the sheet showing for the user.
        sheet->UseDefaults();
        sheet->accept();
    }
}

// Lines, dashed boxes and arrows in the text colour, half strength.
QIcon DrawStandard(const std::string& id)
{
    // Drawn on a 48 by 48 pixmap with device ratio 2, so the 24-unit drawing coordinates below
    // keep their sharpness on dense screens.
    const qreal ratio = 2;
    QPixmap pixmap(QSize(kIconSize, kIconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = QApplication::palette().color(QPalette::WindowText);
    ink.setAlphaF(0.7);
    QPen pen(ink, 1.5);
    // The dashed box of both space items spans x 3.5 to 20.5 and y 6.5 to 17.5.
    const QRectF box(3.5, 6.5, kIconSize - 7, kIconSize - 13);
    if (id == kToolbarSeparatorIdentifier) {
        p.setPen(pen);
        // The separator: a vertical line at x 12, from y 3 to y 21.
        p.drawLine(QPointF(kIconSize / 2.0, 3), QPointF(kIconSize / 2.0, kIconSize - 3));
    } else if (id == kToolbarSpaceIdentifier || id == kToolbarFlexibleSpaceIdentifier) {
        pen.setStyle(Qt::DashLine);
        pen.setWidthF(1);
        p.setPen(pen);
        p.drawRect(box);
        if (id == kToolbarFlexibleSpaceIdentifier) {
            p.setPen(QPen(ink, 1.5));
            const qreal y = kIconSize / 2.0;
            // The flexible space adds a line from x 6 to x 18 at y 12, with three-unit arrowheads
            // at both ends.
            p.drawLine(QPointF(6, y), QPointF(kIconSize - 6, y));
            p.drawLine(QPointF(6, y), QPointF(9, y - 3));
            p.drawLine(QPointF(6, y), QPointF(9, y + 3));
            p.drawLine(QPointF(kIconSize - 6, y), QPointF(kIconSize - 9, y - 3));
            p.drawLine(QPointF(kIconSize - 6, y), QPointF(kIconSize - 9, y + 3));
        }
    } else if (id == kToolbarCustomizeIdentifier) {
        // Three sliders.
        p.setPen(QPen(ink, 1.5));
        // Knob centres along x for the three rails, drawn at y 6, 12 and 18.
        const qreal knobs[] = {8, 15, 11};
        for (int i = 0; i < 3; ++i) {
            const qreal y = 6 + i * 6;
            p.drawLine(QPointF(3, y), QPointF(kIconSize - 3, y));
            // Knobs are filled with the window colour so the rail does not show through them.
            p.setBrush(QApplication::palette().color(QPalette::Window));
            p.drawEllipse(QPointF(knobs[i], y), 2.5, 2.5);
        }
    } else {
        // Returns before p.end(); the painter is ended when it is destroyed.
        return QIcon();
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace

// Each standard icon is drawn once and then cached for good, so it keeps the palette colours of
// its first drawing.
QIcon StandardIcon(const std::string& identifier)
{
    if (!IsStandardIdentifier(identifier))
        return QIcon();
    static auto* icons = new std::map<std::string, QIcon>;
    auto it = icons->find(identifier);
    if (it == icons->end())
        it = icons->emplace(identifier, DrawStandard(identifier)).first;
    return it->second;
}

} // namespace toolbars

// Checks run in order: main thread, a valid toolbar, a window widget showing it, then an existing
// sheet, which is only raised.
Status ShowToolbarCustomization(ToolbarRef toolbar)
{
    if (!CheckMainThread("ShowToolbarCustomization"))
        return kErrWrongThread;
    if (!IsValidToolbar(toolbar))
        return kErrTargetGone;
    QWidget* owner = bridge::WidgetOfWindow(toolbars::WindowOfToolbar(toolbar));
    if (!owner)
        return kErrParamNotFound;
    if (toolbars::ToolbarSheet* open = toolbars::SheetOf(toolbar)) {
        open->raise();
        open->activateWindow();
        return kNoErr;
    }
    // A child of the window: it goes with it.
    auto* sheet = new toolbars::ToolbarSheet(toolbar, owner);
    // Registered before it shows, so later calls find it through SheetOf.
    toolbars::Sheets()[toolbar] = sheet;
    // Centred over the owning window's frame.
    sheet->move(owner->frameGeometry().center() - sheet->rect().center());
    // open() shows it window-modal and returns at once, which is why this function does not wait
    // for the user.
    sheet->open();
    sheet->activateWindow();
    // The responders are offered the sheet only after the loop has turned once, by which time it
    // shows; the QPointer skips a sheet deleted in between.
    QTimer::singleShot(0, sheet, [p = QPointer<toolbars::ToolbarSheet>(sheet)] { toolbars::Offer(p); });
    return kNoErr;
}

bool IsToolbarCustomizationShown(ToolbarRef toolbar)
{
    // Off the main thread the answer is always false; SheetOf also clears the entry of a closed
    // sheet.
    if (!IsMainThread())
        return false;
    toolbars::ToolbarSheet* sheet = toolbars::SheetOf(toolbar);
    return sheet && sheet->isVisible();
}

} // namespace plat
