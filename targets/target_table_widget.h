#pragma once
// The main window's target table. Rows are reordered by dragging; the widget only reports
// the wish through row_moved, the window moves the target in config.ini and rebuilds.

#include "window/table_columns.h"

#include <QPoint>
#include <QTableWidget>
#include <optional>

class QDropEvent;

class TargetTableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit TargetTableWidget(int rows = 0, int cols = column_count, QWidget* parent = nullptr);

    // Viewport coordinates of a left press on a draggable row; none while idle.
    std::optional<QPoint> drag_start_pos;
    int drag_source_row = -1;
    // Insertion index the marker shows, 0..rowCount(); -1 = no marker.
    int drop_target_row = -1;

    // The insertion index for a cursor at `pos` (viewport coordinates): below the middle of
    // a row is the gap after it; where no item lies, the gap after the last row.
    int insertion_index_at(const QPoint& pos) const;
    // The y of the marker line for insertion index `index`.
    int marker_y(int index) const;

Q_SIGNALS:
    // target_row is an insertion index counted before the move (rowCount() = below the last).
    void row_moved(int source_row, int target_row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // None of the drag handlers calls the view's own: its drop handling, indicator and
    // auto-scroll would move items behind the configuration's back.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    // Whether the drag of `event` was started by this table. Virtual so that a test, whose
    // headless platform cannot run a real drag, can stand in for the drag manager.
    virtual bool is_own_drag(const QDropEvent* event) const;

private:
    void clear_marker();
};

// A cell widget that keeps its one child centred with no margins.
QWidget* centred_cell(QWidget* child);
