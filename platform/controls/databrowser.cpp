// Data browsers: a tree view over the browser's item model, and the calls
// of databrowser.h.
#include "platform/controls/browsermodel.h"
#include "platform/controls/control_qt.h"

#include "platform/events/application.h"

#include <QHeaderView>
#include <QStyle>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <map>

namespace plat::controls {
namespace {

// Elides each column's text as its flags say, and keeps the selection's
// highlight off the other columns when it covers the first one only.
class CellDelegate final : public QStyledItemDelegate {
public:
    // Keeps a reference to the browser's model so it can read each column's flags while painting.
    CellDelegate(const BrowserModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
    // When false, only the first column of a selected row is drawn as selected, though the
    // selection model still holds whole rows.
    bool fullRow = true;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const size_t column = static_cast<size_t>(index.column());
        // Columns beyond the model's list keep the default elide mode. For the rest, only
        // TruncateTextAtEnd gives ElideRight, and any other truncate setting elides in the middle.
        if (column < model_.columns.size())
            option->textElideMode = (model_.columns[column].flags & kDataBrowserTruncateMask) ==
                                            kDataBrowserTruncateTextAtEnd
                                        ? Qt::ElideRight
                                        : Qt::ElideMiddle;
        // Clearing the state changes only how the cell is drawn, not what is selected.
        if (!fullRow && index.column() != 0)
            option->state &= ~QStyle::State_Selected;
    }

private:
    const BrowserModel& model_;
};

class DataBrowser final : public QTreeView, public ControlWidget {
public:
    explicit DataBrowser(const ControlSpec&)
    {
        // The delegate is parented to the view, so Qt deletes it with the view. It reads model_, a
        // member already built before the constructor body runs.
        delegate_ = new CellDelegate(model_, this);
        setItemDelegate(delegate_);
        setModel(&model_);
        setUniformRowHeights(true);
        // No disclosure triangles until SetDataBrowserDisclosureTriangles turns them on; items can
        // still be expanded from code.
        setRootIsDecorated(false);
        setItemsExpandable(true);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setAllColumnsShowFocus(true);
        // Cells are never edited in place.
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        // Qt's own sorting stays off. Header clicks go to HeaderClicked, which sorts the model by
        // its own sort property and order.
        setSortingEnabled(false);
        header()->setStretchLastSection(false);
        header()->setSectionsMovable(true);
        header()->setFirstSectionMovable(false);
        header()->setSectionsClickable(true);
        // A one-pixel minimum leaves each column's minWidth, enforced in the sectionResized
        // handler, as the real limit.
        header()->setMinimumSectionSize(1);
        // Every selection change, by the user or by code, reaches the client as one notification
        // with item 0.
        connect(selectionModel(), &QItemSelectionModel::selectionChanged, [this] { Notify(0, kDataBrowserSelectionSetChanged); });
        connect(this, &QAbstractItemView::doubleClicked, [this](const QModelIndex& index) {
            if (const DataBrowserItemId item = BrowserModel::ItemOf(index))
                Notify(item, kDataBrowserItemDoubleClicked);
        });
        // A collapse by the user closes the container in the model too, keeping model and view in
        // agreement on what is open.
        connect(this, &QTreeView::collapsed, [this](const QModelIndex& index) { model_.Close(BrowserModel::ItemOf(index)); });
        connect(header(), &QHeaderView::sectionClicked, [this](int section) { HeaderClicked(section); });
        connect(header(), &QHeaderView::sectionResized, [this](int section, int, int size) {
            if (section < 0 || section >= static_cast<int>(model_.columns.size()))
                return;
            const DataBrowserColumnSpec& c = model_.columns[static_cast<size_t>(section)];
            // Example: with minWidth 40 and maxWidth 200, a drag to 250 is set back to 200.
            // resizeSection then emits this signal again with 200, which now equals the clamp, so
            // it stops.
            const int kept = std::clamp(size, static_cast<int>(c.minWidth), static_cast<int>(c.maxWidth));
            if (kept != size)
                header()->resizeSection(section, kept);
        });
    }

    QWidget* Widget() override { return this; }

    BrowserModel& Model() { return model_; }
    CellDelegate& Delegate() { return *delegate_; }

    void SetClient(DataBrowserClient* client)
    {
        model_.client = client;
        model_.UpdateItems({}, kDataBrowserNoProperty);
    }

    // Without a client, notifications are dropped.
    void Notify(DataBrowserItemId item, DataBrowserNotification what)
    {
        if (model_.client)
            model_.client->Notify(item, what);
    }

    void ShowSortIndicator()
    {
        // ColumnOf gives -1 when the sort property has no column, including no property at all,
        // and the indicator is then hidden. Only the decreasing order shows a descending arrow.
        const int column = model_.ColumnOf(model_.sortProperty);
        header()->setSortIndicatorShown(column >= 0);
        if (column >= 0)
            header()->setSortIndicator(column, model_.sortOrder == kDataBrowserOrderDecreasing ? Qt::DescendingOrder
                                                                                               : Qt::AscendingOrder);
    }

    // The rows the user can see, top to bottom (open containers' items
    // after them): the model's order, filtered to what is expanded.
    std::vector<DataBrowserItemId> ShownRows() const
    {
        std::vector<DataBrowserItemId> out;
        // Each item's ancestors are walked up to the root, so one call costs the number of items
        // times their depth. An item is left out as soon as one ancestor is collapsed.
        for (DataBrowserItemId id : model_.ShownItems()) {
            bool shown = true;
            for (DataBrowserItemId p = model_.Find(id)->parent; p != 0 && shown; p = model_.Find(p)->parent)
                shown = isExpanded(model_.IndexOf(p));
            if (shown)
                out.push_back(id);
        }
        return out;
    }

    // Takes a point in the browser's own coordinates and moves it into the viewport's, which lie
    // below the header and inside the frame.
    QPoint ToViewport(PointI p) const { return viewport()->mapFrom(this, QPoint(p.x, p.y)); }

    Text HelpTextAt(QPoint inViewport) const
    {
        const QModelIndex index = indexAt(inViewport);
        // No row under the point, or no client, gives a null Text, which viewportEvent treats as
        // no tip.
        if (!index.isValid() || !model_.client)
            return Text();
        return model_.client->HelpText(BrowserModel::ItemOf(index),
                                       model_.columns[static_cast<size_t>(index.column())].property);
    }

    int RowHeight()
    {
        // Uses the first top-level row's real height, which uniform row heights make valid for
        // every row. An empty list has no row to measure, so the font height plus 4 is used: 16
        // gives 20.
        if (model_.rowCount(QModelIndex()) > 0)
            return rowHeight(model_.index(0, 0, QModelIndex()));
        return fontMetrics().height() + 4;
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // A right press is first offered as a contextual-menu click. When a handler takes it, the
        // tree view never sees the press and the selection stays as it was.
        if (event->button() == Qt::RightButton && SendContextualClick(event->position().toPoint()))
            return;
        QTreeView::mousePressEvent(event);
    }

    bool viewportEvent(QEvent* event) override
    {
        // Tooltips come from the client's help text, not the model's data roles. Returning true
        // keeps the base class from showing its own tip, and an empty text hides any tip already
        // shown.
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const Text text = HelpTextAt(help->pos());
            if (text.IsNull() || text.Length() == 0)
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), QStr(text), viewport());
            return true;
        }
        return QTreeView::viewportEvent(event);
    }

private:
    // 'cntl' 12 for a press at a point of the viewport; true when a
    // handler took it.
    bool SendContextualClick(QPoint inViewport)
    {
        TargetRef target = ViewTarget(view);
        // Without a target the press goes on to the tree view's normal handling.
        if (!target)
            return false;
        // The event carries the point in the browser's coordinates, the same ones ToViewport and
        // the public calls take.
        const QPoint p = viewport()->mapTo(this, inViewport);
        EventPtr e = Event::Create(kEventClassControl, kEventControlContextualMenuClick);
        e->Set(kParamDirectObject, kTypeView, view);
        e->Set(kParamMouseInView, kTypePoint, PointF{static_cast<double>(p.x()), static_cast<double>(p.y())});
        e->Set(kParamKeyModifiers, kTypeUInt32, CurrentKeyModifiers());
        return SendEvent(*e, target) == kNoErr;
    }

    void HeaderClicked(int section)
    {
        if (section < 0 || section >= static_cast<int>(model_.columns.size()))
            return;
        const DataBrowserColumnSpec& c = model_.columns[static_cast<size_t>(section)];
        // A click on a column that cannot sort leaves the model alone; the indicator is set again
        // from the model's sort in case the header moved it.
        if (!(c.flags & kDataBrowserListViewSortableColumn)) {
            ShowSortIndicator();
            return;
        }
        // A second click on the sort column flips the order, while a click on another sortable
        // column switches to it and keeps the order. Sorted by A increasing, a click on A gives A
        // decreasing; a click on B then gives B decreasing.
        if (model_.sortProperty == c.property)
            model_.sortOrder = model_.sortOrder == kDataBrowserOrderDecreasing ? kDataBrowserOrderIncreasing
                                                                               : kDataBrowserOrderDecreasing;
        else
            model_.sortProperty = c.property;
        model_.SortAll();
        ShowSortIndicator();
    }

    BrowserModel model_;
    CellDelegate* delegate_ = nullptr;
};

DataBrowser* BrowserOf(ViewRef view, Status* err)
{
    // When no browser is found, a view that has a control or a view record gives kErrBadArgument,
    // and one with neither gives kErrTargetGone. err may be null for calls that return a default
    // instead.
    ControlWidget* c = ControlOf(view);
    auto* b = c ? dynamic_cast<DataBrowser*>(c) : nullptr;
    if (err)
        *err = b ? kNoErr : c || bridge::GetViewRec(view) ? kErrBadArgument : kErrTargetGone;
    return b;
}

// Looks the browser up for a call that returns a status.
#define BROWSER_OR_RETURN(view)                                                                                       \
    Status err_ = kNoErr;                                                                                             \
    DataBrowser* b = BrowserOf(view, &err_);                                                                          \
    if (!b)                                                                                                           \
    return err_

} // namespace

ControlWidget* CreateDataBrowser(const ControlSpec& spec)
{
    // Returns nullptr for every other control kind.
    return spec.kind == kControlKindDataBrowser ? new DataBrowser(spec) : nullptr;
}

} // namespace plat::controls

namespace plat {

using controls::BrowserModel;
using controls::BrowserOf;
using controls::DataBrowser;

Status SetDataBrowserClient(ViewRef view, DataBrowserClient* client)
{
    BROWSER_OR_RETURN(view);
    b->SetClient(client);
    return kNoErr;
}

Status AddDataBrowserColumn(ViewRef view, const DataBrowserColumnSpec& column, int position)
{
    BROWSER_OR_RETURN(view);
    BrowserModel& m = b->Model();
    // Refuses a column with no property, a property already in a column, and a minimum width above
    // the maximum.
    if (column.property == kDataBrowserNoProperty || m.ColumnOf(column.property) >= 0 ||
        column.minWidth > column.maxWidth)
        return kErrBadArgument;
    // The widths of the columns there are stay theirs.
    std::map<DataBrowserPropertyId, int> widths;
    // Widths are saved by property before the insert, because header sections follow positions and
    // every column after the new one shifts by one.
    for (size_t i = 0; i < m.columns.size(); ++i)
        widths[m.columns[i].property] = b->header()->sectionSize(static_cast<int>(i));
    // A negative position inserts at the front and one past the end appends: with 3 columns,
    // position 10 gives 3.
    const size_t at = std::min(static_cast<size_t>(std::max(position, 0)), m.columns.size());
    m.columns.insert(m.columns.begin() + static_cast<std::ptrdiff_t>(at), column);
    m.ColumnsChanged();
    for (size_t i = 0; i < m.columns.size(); ++i) {
        auto w = widths.find(m.columns[i].property);
        // A new column starts at 100 pixels, which the sectionResized handler then clamps into its
        // own min and max.
        b->header()->resizeSection(static_cast<int>(i), w != widths.end() ? w->second : 100);
    }
    b->ShowSortIndicator();
    return kNoErr;
}

Status RemoveDataBrowserColumn(ViewRef view, DataBrowserPropertyId property)
{
    BROWSER_OR_RETURN(view);
    BrowserModel& m = b->Model();
    const int column = m.ColumnOf(property);
    if (column < 0)
        return kErrParamNotFound;
    std::map<DataBrowserPropertyId, int> widths;
    for (size_t i = 0; i < m.columns.size(); ++i)
        widths[m.columns[i].property] = b->header()->sectionSize(static_cast<int>(i));
    m.columns.erase(m.columns.begin() + column);
    // If the removed column held the sort property, sorting falls back to none, and
    // ShowSortIndicator below hides the indicator.
    if (m.sortProperty == property)
        m.sortProperty = kDataBrowserNoProperty;
    m.ColumnsChanged();
    for (size_t i = 0; i < m.columns.size(); ++i)
        b->header()->resizeSection(static_cast<int>(i), widths[m.columns[i].property]);
    b->ShowSortIndicator();
    return kNoErr;
}

int CountDataBrowserColumns(ViewRef view)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    return b ? static_cast<int>(b->Model().columns.size()) : 0;
}

DataBrowserPropertyId GetDataBrowserColumnProperty(ViewRef view, int position)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    if (!b || position < 0 || position >= static_cast<int>(b->Model().columns.size()))
        return kDataBrowserNoProperty;
    return b->Model().columns[static_cast<size_t>(position)].property;
}

Status SetDataBrowserColumnTitle(ViewRef view, DataBrowserPropertyId property, const Text& title)
{
    BROWSER_OR_RETURN(view);
    const int column = b->Model().ColumnOf(property);
    if (column < 0)
        return kErrParamNotFound;
    b->Model().columns[static_cast<size_t>(column)].title = title;
    // Tells the header to repaint that section.
    emit b->Model().headerDataChanged(Qt::Horizontal, column, column);
    return kNoErr;
}

Status SetDataBrowserColumnJustification(ViewRef view, DataBrowserPropertyId property, int16_t justification)
{
    BROWSER_OR_RETURN(view);
    const int column = b->Model().ColumnOf(property);
    if (column < 0)
        return kErrParamNotFound;
    b->Model().columns[static_cast<size_t>(column)].justification = justification;
    emit b->Model().headerDataChanged(Qt::Horizontal, column, column);
    // Cells are repainted too, since justification applies to them as well as to the header.
    b->viewport()->update();
    return kNoErr;
}

Status SetDataBrowserColumnWidth(ViewRef view, DataBrowserPropertyId property, int width)
{
    BROWSER_OR_RETURN(view);
    const int column = b->Model().ColumnOf(property);
    if (column < 0)
        return kErrParamNotFound;
    const DataBrowserColumnSpec& c = b->Model().columns[static_cast<size_t>(column)];
    // The requested width is clamped into the column's min and max.
    b->header()->resizeSection(column, std::clamp(width, static_cast<int>(c.minWidth), static_cast<int>(c.maxWidth)));
    return kNoErr;
}

Status GetDataBrowserColumnWidth(ViewRef view, DataBrowserPropertyId property, int* width)
{
    BROWSER_OR_RETURN(view);
    const int column = b->Model().ColumnOf(property);
    if (column < 0)
        return kErrParamNotFound;
    if (width)
        *width = b->header()->sectionSize(column);
    return kNoErr;
}

Status GetDataBrowserRowsWidth(ViewRef view, int* width)
{
    BROWSER_OR_RETURN(view);
    if (width)
        *width = std::max(0, b->maximumViewportSize().width() - b->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, b));
    return kNoErr;
}

Status SetDataBrowserColumnFills(ViewRef view, DataBrowserPropertyId property, bool fills)
{
    BROWSER_OR_RETURN(view);
    const int column = b->Model().ColumnOf(property);
    if (column < 0)
        return kErrParamNotFound;
    // Stretch gives the column the space left over; Interactive lets the user drag its edge.
    b->header()->setSectionResizeMode(column, fills ? QHeaderView::Stretch : QHeaderView::Interactive);
    return kNoErr;
}

Status SetDataBrowserHeaderVisible(ViewRef view, bool visible)
{
    BROWSER_OR_RETURN(view);
    b->setHeaderHidden(!visible);
    return kNoErr;
}

bool IsDataBrowserHeaderVisible(ViewRef view)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    return b && !b->isHeaderHidden();
}

Status SetDataBrowserScrollBars(ViewRef view, bool horizontal, bool vertical)
{
    BROWSER_OR_RETURN(view);
    // There is no as-needed setting: each bar is either always shown or always hidden.
    b->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    b->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    return kNoErr;
}

Status GetDataBrowserScrollBars(ViewRef view, bool* horizontal, bool* vertical)
{
    BROWSER_OR_RETURN(view);
    // Any policy other than always off counts as shown.
    if (horizontal)
        *horizontal = b->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    if (vertical)
        *vertical = b->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    return kNoErr;
}

Status SetDataBrowserStriped(ViewRef view, bool striped)
{
    BROWSER_OR_RETURN(view);
    b->setAlternatingRowColors(striped);
    return kNoErr;
}

bool IsDataBrowserStriped(ViewRef view)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    return b && b->alternatingRowColors();
}

Status SetDataBrowserFullRowHighlight(ViewRef view, bool fullRow)
{
    BROWSER_OR_RETURN(view);
    b->Delegate().fullRow = fullRow;
    // Only drawing changes, so the viewport is repainted by hand.
    b->viewport()->update();
    return kNoErr;
}

bool IsDataBrowserFullRowHighlight(ViewRef view)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    return b && b->Delegate().fullRow;
}

Status SetDataBrowserFrameVisible(ViewRef view, bool visible)
{
    BROWSER_OR_RETURN(view);
    b->setFrameShape(visible ? QFrame::StyledPanel : QFrame::NoFrame);
    return kNoErr;
}

Status SetDataBrowserSelectOnlyOne(ViewRef view, bool one)
{
    BROWSER_OR_RETURN(view);
    b->setSelectionMode(one ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
    if (one) {
        // Keep the last of a wider selection, as choosing one would.
        std::vector<DataBrowserItemId> selected = GetDataBrowserSelectedItems(view);
        if (selected.size() > 1)
            SetDataBrowserSelectedItems(view, std::span(&selected.back(), 1), DataBrowserSetOption::Assign);
    }
    return kNoErr;
}

bool IsDataBrowserSelectOnlyOne(ViewRef view)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    return b && b->selectionMode() == QAbstractItemView::SingleSelection;
}

Status AddDataBrowserItems(ViewRef view, DataBrowserItemId container, std::span<const DataBrowserItemId> items)
{
    BROWSER_OR_RETURN(view);
    return b->Model().AddItems(container, items);
}

Status RemoveDataBrowserItems(ViewRef view, std::span<const DataBrowserItemId> items)
{
    BROWSER_OR_RETURN(view);
    b->Model().RemoveItems(items);
    return kNoErr;
}

Status RemoveAllDataBrowserItems(ViewRef view)
{
    BROWSER_OR_RETURN(view);
    // A reset drops the selection without a word: the client hears of it.
    const bool hadSelection = b->selectionModel()->hasSelection();
    b->Model().RemoveAll();
    if (hadSelection)
        b->Notify(0, kDataBrowserSelectionSetChanged);
    return kNoErr;
}

Status UpdateDataBrowserItems(ViewRef view, std::span<const DataBrowserItemId> items, DataBrowserPropertyId property)
{
    BROWSER_OR_RETURN(view);
    b->Model().UpdateItems(items, property);
    return kNoErr;
}

int CountDataBrowserItems(ViewRef view, DataBrowserItemId container, bool recurse)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    return b ? b->Model().CountItems(container, recurse) : 0;
}

bool IsDataBrowserItem(ViewRef view, DataBrowserItemId item)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    return b && b->Model().Has(item);
}

DataBrowserItemId GetDataBrowserItemParent(ViewRef view, DataBrowserItemId item)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    // Item 0 and unknown items give 0, the same as a top-level item's parent; IsDataBrowserItem
    // tells them apart.
    const BrowserModel::Node* n = b && item ? b->Model().Find(item) : nullptr;
    return n ? n->parent : 0;
}

Status GetDataBrowserItemAtRow(ViewRef view, int row, DataBrowserItemId* item)
{
    BROWSER_OR_RETURN(view);
    // Cleared first so every failure leaves 0 in the output.
    if (item)
        *item = 0;
    if (row < 0)
        return kErrParamNotFound;
    // A flat list's rows are the top level's (known without counting its
    // items: a caller that walks the rows asks once a row).
    BrowserModel& m = b->Model();
    if (m.Flat()) {
        const QModelIndex index = m.index(row, 0, QModelIndex());
        if (!index.isValid())
            return kErrParamNotFound;
        if (item)
            *item = BrowserModel::ItemOf(index);
        return kNoErr;
    }
    // With nested items, rows count only items under expanded containers, and the whole list is
    // rebuilt on each call.
    std::vector<DataBrowserItemId> rows = b->ShownRows();
    if (row >= static_cast<int>(rows.size()))
        return kErrParamNotFound;
    if (item)
        *item = rows[static_cast<size_t>(row)];
    return kNoErr;
}

int GetDataBrowserItemRow(ViewRef view, DataBrowserItemId item)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    if (!b || !b->Model().Has(item))
        return -1;
    BrowserModel& m = b->Model();
    // A top-level item of a flat list takes its row straight from the model. Otherwise the item is
    // searched among the rows the user can see, and one under a collapsed container gives -1.
    if (m.Find(item)->parent == 0 && m.Flat())
        return m.IndexOf(item).row();
    std::vector<DataBrowserItemId> rows = b->ShownRows();
    auto it = std::find(rows.begin(), rows.end(), item);
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

Status GetDataBrowserItemAt(ViewRef view, PointI point, DataBrowserItemId* item, DataBrowserPropertyId* property)
{
    BROWSER_OR_RETURN(view);
    // A point on no row gives item 0 and property 0.
    const QModelIndex index = b->indexAt(b->ToViewport(point));
    if (item)
        *item = BrowserModel::ItemOf(index);
    if (property)
        *property = index.isValid() ? b->Model().columns[static_cast<size_t>(index.column())].property : 0;
    return kNoErr;
}

Status RevealDataBrowserItem(ViewRef view, DataBrowserItemId item)
{
    BROWSER_OR_RETURN(view);
    const QModelIndex index = b->Model().IndexOf(item);
    if (!index.isValid())
        return kErrParamNotFound;
    // Scrolls only as far as needed to bring the row into view.
    b->scrollTo(index, QAbstractItemView::EnsureVisible);
    return kNoErr;
}

Status SetDataBrowserScrollPosition(ViewRef view, int top, int left)
{
    BROWSER_OR_RETURN(view);
    // Positions are in pixels because scrolling is per pixel; a value outside a bar's range is
    // clamped by the bar.
    b->verticalScrollBar()->setValue(top);
    b->horizontalScrollBar()->setValue(left);
    return kNoErr;
}

Status GetDataBrowserScrollPosition(ViewRef view, int* top, int* left)
{
    BROWSER_OR_RETURN(view);
    if (top)
        *top = b->verticalScrollBar()->value();
    if (left)
        *left = b->horizontalScrollBar()->value();
    return kNoErr;
}

Status SetDataBrowserDisclosureTriangles(ViewRef view, bool on)
{
    BROWSER_OR_RETURN(view);
    b->setRootIsDecorated(on);
    return kNoErr;
}

bool HasDataBrowserDisclosureTriangles(ViewRef view)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    return b && b->rootIsDecorated();
}

Status OpenDataBrowserContainer(ViewRef view, DataBrowserItemId item)
{
    BROWSER_OR_RETURN(view);
    if (!b->Model().Open(item))
        return kErrParamNotFound;
    // Expanded only after the model has opened the container, so the client's items are already in
    // place.
    b->expand(b->Model().IndexOf(item));
    return kNoErr;
}

Status CloseDataBrowserContainer(ViewRef view, DataBrowserItemId item)
{
    BROWSER_OR_RETURN(view);
    if (!b->Model().Has(item))
        return kErrParamNotFound;
    const QModelIndex index = b->Model().IndexOf(item);
    if (b->isExpanded(index))
        b->collapse(index); // the view's signal closes the container
    // Also closes a container the model has open but the view never expanded.
    b->Model().Close(item);
    return kNoErr;
}

bool IsDataBrowserContainerOpen(ViewRef view, DataBrowserItemId item)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    const BrowserModel::Node* n = b && item ? b->Model().Find(item) : nullptr;
    return n && n->open;
}

Status SetDataBrowserSelectedItems(ViewRef view, std::span<const DataBrowserItemId> items, DataBrowserSetOption option)
{
    BROWSER_OR_RETURN(view);
    BrowserModel& m = b->Model();
    std::vector<DataBrowserItemId> chosen;
    // Ids not in the model are dropped silently.
    for (DataBrowserItemId id : items)
        if (m.Has(id))
            chosen.push_back(id);
    QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Rows;
    switch (option) {
    case DataBrowserSetOption::Assign:
        flags |= QItemSelectionModel::ClearAndSelect;
        break;
    case DataBrowserSetOption::Add:
        // Under single selection, adding replaces the selection, since it can hold only one row.
        flags |= b->selectionMode() == QAbstractItemView::SingleSelection ? QItemSelectionModel::ClearAndSelect
                                                                          : QItemSelectionModel::Select;
        break;
    case DataBrowserSetOption::Remove:
        flags |= QItemSelectionModel::Deselect;
        break;
    case DataBrowserSetOption::Toggle:
        flags |= QItemSelectionModel::Toggle;
        break;
    }
    // Single selection keeps only the last id given. Remove keeps them all, as deselecting several
    // rows breaks no rule.
    if (b->selectionMode() == QAbstractItemView::SingleSelection && chosen.size() > 1 &&
        option != DataBrowserSetOption::Remove)
        chosen.erase(chosen.begin(), chosen.end() - 1);
    // Runs of neighbouring rows become one range each.
    std::vector<QModelIndex> indexes;
    indexes.reserve(chosen.size());
    for (DataBrowserItemId id : chosen)
        indexes.push_back(m.IndexOf(id));
    // Sorting by parent, then row, puts each container's rows next to each other in order.
    std::sort(indexes.begin(), indexes.end(), [](const QModelIndex& a, const QModelIndex& c) {
        return a.parent() != c.parent() ? a.parent() < c.parent() : a.row() < c.row();
    });
    QItemSelection selection;
    for (size_t i = 0; i < indexes.size();) {
        size_t j = i + 1;
        // Rows 2, 3, 4 and 7 of one container give the ranges 2 to 4 and 7 to 7; the Rows flag
        // widens each range to every column.
        while (j < indexes.size() && indexes[j].parent() == indexes[i].parent() &&
               indexes[j].row() == indexes[j - 1].row() + 1)
            ++j;
        selection.select(indexes[i], indexes[j - 1]);
        i = j;
    }
    // An empty Assign still goes on, so ClearAndSelect with nothing clears the selection. Other
    // options with nothing to act on change nothing.
    if (selection.isEmpty() && option != DataBrowserSetOption::Assign)
        return kNoErr;
    b->selectionModel()->select(selection, flags);
    // The keyboard's place follows a row the program chose: otherwise the
    // arrows went on from the first row, and a space chose that row again
    // (a settings dialog opened on its fonts' page turned to its first).
    if (!chosen.empty() && option != DataBrowserSetOption::Remove && option != DataBrowserSetOption::Toggle)
        b->selectionModel()->setCurrentIndex(m.IndexOf(chosen.back()), QItemSelectionModel::NoUpdate);
    return kNoErr;
}

std::vector<DataBrowserItemId> GetDataBrowserSelectedItems(ViewRef view)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    if (!b)
        return {};
    std::vector<DataBrowserItemId> out;
    // One index per fully selected row, in the selection model's order rather than the rows'
    // order.
    const QModelIndexList rows = b->selectionModel()->selectedRows(0);
    out.reserve(static_cast<size_t>(rows.size()));
    for (const QModelIndex& i : rows)
        out.push_back(BrowserModel::ItemOf(i));
    if (out.size() < 2)
        return out;
    // In the order the rows show.
    BrowserModel& m = b->Model();
    // A flat list sorts by row number. A nested one sorts by each item's place in ShownItems,
    // which is built once for the whole sort.
    if (m.Flat()) {
        std::sort(out.begin(), out.end(),
                  [&m](DataBrowserItemId a, DataBrowserItemId c) { return m.IndexOf(a).row() < m.IndexOf(c).row(); });
        return out;
    }
    std::unordered_map<DataBrowserItemId, size_t> place;
    const std::vector<DataBrowserItemId> all = m.ShownItems();
    for (size_t i = 0; i < all.size(); ++i)
        place[all[i]] = i;
    std::sort(out.begin(), out.end(), [&place](DataBrowserItemId a, DataBrowserItemId c) { return place[a] < place[c]; });
    return out;
}

bool IsDataBrowserItemSelected(ViewRef view, DataBrowserItemId item)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    if (!b || !b->Model().Has(item))
        return false;
    // Unknown items are refused before IndexOf, so they never count as selected.
    return b->selectionModel()->isSelected(b->Model().IndexOf(item));
}

int CountDataBrowserSelectedItems(ViewRef view)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    return b ? static_cast<int>(b->selectionModel()->selectedRows(0).size()) : 0;
}

Status SetDataBrowserSortProperty(ViewRef view, DataBrowserPropertyId property)
{
    // Changes the property and keeps the current order.
    return SetDataBrowserSort(view, property, GetDataBrowserSortOrder(view));
}

DataBrowserPropertyId GetDataBrowserSortProperty(ViewRef view)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    return b ? b->Model().sortProperty : kDataBrowserNoProperty;
}

Status SetDataBrowserSortOrder(ViewRef view, uint16_t order)
{
    // Changes the order and keeps the current property.
    return SetDataBrowserSort(view, GetDataBrowserSortProperty(view), order);
}

uint16_t GetDataBrowserSortOrder(ViewRef view)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    return b ? b->Model().sortOrder : kDataBrowserOrderIncreasing;
}

Status SetDataBrowserSort(ViewRef view, DataBrowserPropertyId property, uint16_t order)
{
    BROWSER_OR_RETURN(view);
    // Only the two orders are accepted. The property is not checked against the columns: one with
    // no column still sorts the model, and the indicator is then hidden.
    if (order != kDataBrowserOrderIncreasing && order != kDataBrowserOrderDecreasing)
        return kErrBadArgument;
    // An unchanged sort does no work here.
    if (b->Model().sortProperty == property && b->Model().sortOrder == order)
        return kNoErr;
    b->Model().sortProperty = property;
    b->Model().sortOrder = order;
    b->Model().SortAll();
    b->ShowSortIndicator();
    return kNoErr;
}

Status SortDataBrowser(ViewRef view)
{
    BROWSER_OR_RETURN(view);
    // Sorts every container again with the current property and order, even when these are
    // unchanged.
    b->Model().SortAll();
    return kNoErr;
}

Text DataBrowserHelpTextAt(ViewRef view, PointI point)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    return b ? b->HelpTextAt(b->ToViewport(point)) : Text();
}

int GetDataBrowserRowHeight(ViewRef view)
{
    DataBrowser* b = BrowserOf(view, nullptr);
    // 0 when the view is no data browser.
    return b ? b->RowHeight() : 0;
}

} // namespace plat
