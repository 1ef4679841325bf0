#include "support/table_rows.h"

#include "targets/target_table_widget.h"

QStringList row_names(const TargetTableWidget* table) {
    QStringList names;
    for (int r = 0; r < table->rowCount(); ++r)
        names << (table->item(r, 0) ? table->item(r, 0)->text() : QStringLiteral("<none>"));
    return names;
}

int selected_row(const TargetTableWidget* table) {
    const auto rows = table->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.first().row() : -1;
}
