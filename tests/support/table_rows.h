#pragma once
// What a target table shows, read the way a test compares it.

#include <QStringList>

class TargetTableWidget;

// The name column, top to bottom ("<none>" for a row without one).
QStringList row_names(const TargetTableWidget* table);

// The one selected row, or -1 when none or several are selected.
int selected_row(const TargetTableWidget* table);
