#include "core/program_values.h"
#include "core/translator.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/slot_guard.h"
#include "window/standard_icons.h"
#include "window/table_columns.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QStyle>

#include <optional>

namespace {

// A replaced cell widget is only deleted once the event loop runs again, when the viewport
// shows again: hidden now, its deletion repaints nothing.
void hide_cell_widget(QTableWidget* table, int row, int column) {
    if (QWidget* old = table->cellWidget(row, column))
        old->hide();
}

// Hides the table's viewport, without a repaint, until it goes out of scope.
class HiddenViewport {
public:
    explicit HiddenViewport(QTableWidget* t)
        : table(t), focus_inside(t->viewport()->isAncestorOf(QApplication::focusWidget())) {
        table->setUpdatesEnabled(false);
        table->viewport()->hide();
    }
    ~HiddenViewport() {
        table->viewport()->show();
        table->setUpdatesEnabled(true);
        // A cell widget that had the focus was replaced: the table keeps it.
        if (focus_inside)
            table->setFocus();
    }
    HiddenViewport(const HiddenViewport&) = delete;
    HiddenViewport& operator=(const HiddenViewport&) = delete;

private:
    QTableWidget* table;
    bool focus_inside;
};

} // namespace

TargetList Main::list_targets() const {
    return TargetList(cfg);
}

QStringList Main::selected_names() const {
    QStringList names;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        if (const QTableWidgetItem* item = table->item(index.row(), name_column))
            names.append(item->text());
    return names;
}

void Main::reload_table() {
    // Every record is read before the table changes: a bad section leaves it as it was.
    const QList<TargetPair> targets = list_targets().collect();
    // Each cell widget shown or moved in a visible viewport costs a pass over all its
    // siblings (repaint clipping, the widget under the mouse): with a thousand rows that
    // froze the window for seconds. In a hidden viewport the rows are built without it.
    std::optional<HiddenViewport> hidden;
    if (table->viewport()->isVisible())
        hidden.emplace(table);
    table->setRowCount(int(targets.size()));
    const Qt::ItemFlags flags =
        Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    for (int row = 0; row < int(targets.size()); ++row) {
        const QString& name = targets.at(row).first;
        const TargetRecord& rec = targets.at(row).second;
        const QString kind = rec.type.toLower();
        const QString letter_text = rec.letter == u"AUTO" ? QStringLiteral("Auto") : rec.letter;
        const bool dropbox = kind == dropbox_type;
        const QStringList texts = dropbox
                                      ? QStringList{name,
                                                    letter_text,
                                                    QStringLiteral("Dropbox: ") + rec.remote_name,
                                                    QStringLiteral("-"),
                                                    QStringLiteral("-"),
                                                    rec.path,
                                                    QString()}
                                      : QStringList{name,     letter_text,  rec.host, rec.port,
                                                    rec.user, rec.key_file, QString()};
        for (int col = 0; col < int(texts.size()); ++col) {
            auto* item = new QTableWidgetItem(texts.at(col));
            item->setFlags(flags);
            table->setItem(row, col, item);
        }
        hide_cell_widget(table, row, open_drive_column);
        table->removeCellWidget(row, open_drive_column);

        hide_cell_widget(table, row, auto_refresh_column);
        auto* auto_refresh = new QCheckBox;
        auto_refresh->setChecked(rec.auto_refresh);
        auto_refresh->setToolTip(translator().get(
            QStringLiteral("tooltip_auto_refresh"),
            QStringLiteral("Verzeichnisinhalt alle 10 Sekunden automatisch aktualisieren")));
        // Connected once the state is set: filling the table must not count as a change.
        connect(auto_refresh, &QCheckBox::toggled, this, [this, name](bool enabled) {
            guarded([&] { set_auto_refresh(name, enabled); });
        });
        table->setCellWidget(row, auto_refresh_column, centred_cell(auto_refresh));

        hide_cell_widget(table, row, ssh_column);
        if (kind == sftp_type) {
            auto* ssh = new QPushButton;
            ssh->setIcon(standard_icon(style(), QStyle::SP_ArrowForward));
            ssh->setToolTip(
                translator().get(QStringLiteral("tooltip_ssh_login"),
                                 QStringLiteral("Terminal öffnen und per SSH anmelden")));
            connect(ssh, &QPushButton::clicked, this,
                    [this, name] { guarded([this, &name] { login_to_ssh(name); }); });
            table->setCellWidget(row, ssh_column, centred_cell(ssh));
        } else {
            table->removeCellWidget(row, ssh_column);
        }
    }
    if (hidden) {
        // Placed while still hidden: moving them in a visible viewport costs the same again.
        table->doItemsLayout();
        hidden.reset();
    }
    refresh_status();
}
