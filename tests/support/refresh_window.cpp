#include "support/refresh_window.h"

#include "targets/target_table_widget.h"
#include "window/table_columns.h"

#include <QCheckBox>

QCheckBox* refresh_box(const Main& main, const QString& name) {
    const int row = row_of(main, name);
    return row < 0 ? nullptr
                   : main.table->cellWidget(row, auto_refresh_column)->findChild<QCheckBox*>();
}
