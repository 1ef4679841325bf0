#include "targets/target_table_widget.h"

TargetTableWidget::TargetTableWidget(int rows, int cols, QWidget* parent)
    : QTableWidget(rows, cols, parent) {
    // The table runs its own row drag; the view's item drag and drop indicator stay off.
    setDragEnabled(false);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    drag_start_pos.reset();
    drag_source_row = -1;
    drop_target_row = -1;
}
