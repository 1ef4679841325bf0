#pragma once
// The main window's target table. Rows are reordered by dragging; the widget only reports
// the wish through row_moved, the window moves the target in config.ini and rebuilds.

#include <QPoint>
#include <QTableWidget>
#include <optional>

class TargetTableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit TargetTableWidget(int rows = 0, int cols = 10, QWidget* parent = nullptr);

    // Viewport coordinates of a left press on a draggable row; none while idle.
    std::optional<QPoint> drag_start_pos;
    int drag_source_row = -1;
    // Insertion index the marker shows, 0..rowCount(); -1 = no marker.
    int drop_target_row = -1;

Q_SIGNALS:
    // target_row is an insertion index counted before the move (rowCount() = below the last).
    void row_moved(int source_row, int target_row);
};
