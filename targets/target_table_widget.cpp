/*
 * Lets the user drag a table row to a new gap and reports the result without moving anything
 * itself. A left press stores the start point and row, and a move far enough from there starts a
 * QDrag whose exec call lasts until the drop or cancel. Meanwhile the drag handlers keep the
 * insertion index under the cursor in drop_target_row, which paintEvent turns into the red marker.
 * A drop that would change the order emits row_moved, and the state is reset once exec returns.
 */
#include "targets/target_table_widget.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

TargetTableWidget::TargetTableWidget(int rows, int cols, QWidget* parent)
    : QTableWidget(rows, cols, parent) {
    // The table runs its own row drag; the view's item drag and drop indicator stay off.
    setDragEnabled(false);
    // Still needed with the view's own dragging off: without it the drag handlers below would get
    // no events.
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    drag_start_pos.reset();
    drag_source_row = -1;
    drop_target_row = -1;
}

// For a row 30 pixels high with its top at 60, the centre is 74: y = 74 gives the row's own index,
// y = 75 the next one.
int TargetTableWidget::insertion_index_at(const QPoint& pos) const {
    const QTableWidgetItem* hit = itemAt(pos);
    if (!hit)
        return rowCount();
    // Exactly on the middle counts as the upper half.
    return pos.y() > visualItemRect(hit).center().y() ? hit->row() + 1 : hit->row();
}

// Index rowCount() has no row of its own, so the line goes to the bottom of the last row. Without
// an item in the name column the line falls back to the top or bottom edge of the viewport.
int TargetTableWidget::marker_y(int index) const {
    if (index < rowCount()) {
        const QTableWidgetItem* first = item(index, name_column);
        return first ? visualItemRect(first).top() : 0;
    }
    const QTableWidgetItem* last = item(rowCount() - 1, name_column);
    return last ? visualItemRect(last).bottom() : viewport()->height();
}

bool TargetTableWidget::is_own_drag(const QDropEvent* event) const {
    return event->source() == this;
}

void TargetTableWidget::clear_marker() {
    drop_target_row = -1;
    viewport()->update();
}

void TargetTableWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        // A press beside the items clears the stored start, so that a following move can't drag a
        // row pressed earlier.
        if (const QTableWidgetItem* hit = itemAt(pos)) {
            drag_start_pos = pos;
            drag_source_row = hit->row();
            selectRow(drag_source_row);
        } else {
            drag_start_pos.reset();
            drag_source_row = -1;
        }
    }
    QTableWidget::mousePressEvent(event);
}

void TargetTableWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !drag_start_pos) {
        QTableWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    // With a drag distance of 10, moving 6 right and 3 down is still a click; 6 right and 4 down
    // starts the drag.
    if ((pos - *drag_start_pos).manhattanLength() < QApplication::startDragDistance()) {
        QTableWidget::mouseMoveEvent(event);
        return;
    }
    // The row was stored at the press and may be gone if the table has shrunk since.
    if (drag_source_row < 0 || drag_source_row >= rowCount())
        return;

    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    // dropEvent reads the source row back from this text. The drag takes ownership of the mime
    // data.
    mime->setText(QString::number(drag_source_row));
    drag->setMimeData(mime);

    QRect row_rect;
    for (int col = 0; col < columnCount(); ++col)
        if (const QTableWidgetItem* cell = item(drag_source_row, col))
            row_rect = row_rect.united(visualItemRect(cell));
    // A row without items leaves the rectangle empty, and the drag then runs without a picture.
    if (!row_rect.isEmpty() && row_rect.isValid()) {
        QPixmap image(row_rect.size());
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setOpacity(0.7);
        viewport()->render(&painter, QPoint(0, 0), QRegion(row_rect));
        // Painting must end before the pixmap is handed to the drag.
        painter.end();
        drag->setPixmap(image);
        // Keeps the picture under the cursor as grabbed: a cursor at (40, 75) over a row starting
        // at (0, 60) gives (40, 15).
        drag->setHotSpot(pos - row_rect.topLeft());
    }

    drop_target_row = drag_source_row;
    drag->exec(Qt::MoveAction);

    // Reached after a drop and after a cancelled drag alike. The receiver of row_moved may have
    // rebuilt the table by now, so the old row index must not be used again.
    drag_start_pos.reset();
    drag_source_row = -1;
    drop_target_row = -1;
    viewport()->update();
}

void TargetTableWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (is_own_drag(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TargetTableWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (!is_own_drag(event)) {
        event->ignore();
        return;
    }
    drop_target_row = insertion_index_at(event->position().toPoint());
    viewport()->update();
    event->acceptProposedAction();
}

void TargetTableWidget::dragLeaveEvent(QDragLeaveEvent* event) {
    clear_marker();
    event->accept();
}

void TargetTableWidget::dropEvent(QDropEvent* event) {
    if (is_own_drag(event)) {
        bool is_number = false;
        int source_row =
            event->mimeData() ? event->mimeData()->text().trimmed().toInt(&is_number) : 0;
        if (!is_number)
            source_row = drag_source_row;
        // Saved first, because clear_marker sets the member to -1. For source row 2, targets 2 and
        // 3 change nothing, while 4 is reported as the gap before the old row 4.
        const int target_row = drop_target_row;
        clear_marker();
        // The gaps directly above and below the dragged row leave the order as it is.
        if (source_row >= 0 && target_row >= 0 && target_row != source_row &&
            target_row != source_row + 1) {
            Q_EMIT row_moved(source_row, target_row);
            event->acceptProposedAction();
            return;
        }
    }
    clear_marker();
    event->ignore();
}

void TargetTableWidget::paintEvent(QPaintEvent* event) {
    // The cells are painted first so that the marker lies on top of them.
    QTableWidget::paintEvent(event);
    if (drop_target_row < 0 || rowCount() == 0)
        return;
    const QColor red(255, 30, 30);
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(red, 3, Qt::SolidLine));
    painter.setBrush(red);
    const int y = marker_y(drop_target_row);
    const int w = viewport()->width();
    painter.drawLine(0, y, w, y);
    painter.drawPolygon(QPolygon({QPoint(0, y - 5), QPoint(8, y), QPoint(0, y + 5)}));
    painter.drawPolygon(QPolygon({QPoint(w, y - 5), QPoint(w - 8, y), QPoint(w, y + 5)}));
}

// The layout makes the child belong to the box, but the box itself has no parent: the caller has
// to hand it to an owner.
QWidget* centred_cell(QWidget* child) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->addWidget(child);
    layout->setAlignment(Qt::AlignCenter);
    layout->setContentsMargins(0, 0, 0, 0);
    return box;
}
