#pragma once
// What a target table shows, read the way a test compares it.

#include <QStringList>

class Main;
class QString;
class TargetTableWidget;

// The name column, top to bottom ("<none>" for a row without one).
QStringList row_names(const TargetTableWidget* table);

// The one selected row, or -1 when none or several are selected.
int selected_row(const TargetTableWidget* table);

// Opens the row menu on `row` of the window's table and picks the entry with text `entry`
// once the menu is open; returns when the menu has closed. A missing entry fails the test.
void choose_row_menu_entry(Main& window, int row, const QString& entry);
