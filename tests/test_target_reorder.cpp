// Reordering targets by dragging rows: where a drop lands, what the marker shows, and the
// config.ini a move writes.

#include "support/config_text.h"
#include "support/scripted_dialogs.h"
#include "support/table_rows.h"
#include "support/window_fixture.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace {

// The headless platform runs no real drag, so no drag event names this table as its source;
// the test says whether the drag counts as the table's own.
class DropTable : public TargetTableWidget {
public:
    // True unless a test plays a drag from elsewhere by setting it to false.
    bool own = true;
    using TargetTableWidget::dragEnterEvent;
    using TargetTableWidget::dragLeaveEvent;
    using TargetTableWidget::dragMoveEvent;
    using TargetTableWidget::dropEvent;

protected:
    // Ignores the event, so hand-made events without a source object can pass as the table's own.
    bool is_own_drag(const QDropEvent*) const override { return own; }
};

// Five rows like the window's: text items up to the status, a check box cell for the refresh.
void fill(TargetTableWidget& table, int rows = 5) {
    table.setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        // The text is the row's letter followed by the column number, so the names read back from
        // the table are A0 to E0. Columns outside this range get no item, which the insertion
        // tests rely on.
        for (int c = name_column; c <= status_column; ++c)
            table.setItem(r, c,
                          new QTableWidgetItem(QString(QChar(u'A' + r)) + QString::number(c)));
        // The table takes ownership of the items and of the check boxes. A cell with a widget
        // still has no item.
        table.setCellWidget(r, auto_refresh_column, new QCheckBox);
    }
}

// Gives viewport coordinates, as the event handlers expect them. A positive offset lies below the
// cell's centre, a negative one above it.
QPoint cell_point(const TargetTableWidget& table, int row, int col, int dy_from_centre) {
    const QRect rect = table.visualRect(table.model()->index(row, col));
    return QPoint(rect.center().x(), rect.center().y() + dy_from_centre);
}

// The caller owns the result; the events built from it only borrow the pointer, so it has to
// outlive them.
QMimeData* text_mime(const QString& text) {
    auto* mime = new QMimeData;
    mime->setText(text);
    return mime;
}

void mouse(QWidget* viewport, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
           Qt::MouseButtons held) {
    // The first button is the one that caused the event, the second the set still down. A press
    // lists the left button in both, a release only as the cause, and a drag move only as held.
    QMouseEvent event(type, pos, viewport->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

bool is_marker_red(const QColor& c) {
    // Limits instead of one exact colour let slightly blended pixels count as well.
    return c.red() > 200 && c.green() < 80 && c.blue() < 80;
}

// Rows whose marker line is drawn across the middle of the viewport.
QList<int> red_rows(QWidget* viewport) {
    // Grabbing paints the viewport afresh, so the result shows the state at this moment without
    // waiting for a repaint.
    const QImage image = viewport->grab().toImage();
    QList<int> rows;
    const int x = image.width() / 2;
    for (int y = 0; y < image.height(); ++y)
        if (is_marker_red(image.pixelColor(x, y)))
            rows << y;
    // Collected from top to bottom, so first() and last() are the upper and lower edge of the
    // line.
    return rows;
}

// Writes sections as short as letter and host, with the host made from the name: A gets a.lan. Any
// second argument other than "first" puts the general section behind the targets.
QByteArray ini(const QStringList& names, const QByteArray& general_at = "first") {
    QByteArray targets;
    for (const QString& n : names)
        targets += "[target:" + n.toUtf8() +
                   "]\r\nletter = AUTO\r\nhost = " + n.toLower().toUtf8() + ".lan\r\n\r\n";
    const QByteArray general = WindowFixture::general_section();
    return general_at == "first" ? general + targets : targets + general;
}

} // namespace

// Tests the table alone, without a window: events go straight to its handlers, and the results are
// read from its fields, its painting and the row_moved signal.
class TestTargetReorder : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DropTable> table;

    // Goes through the same order as a real drag: the move sets the drop target, then the drop
    // delivers the dragged row's number as text.
    void drag_to(const QPoint& pos, const QString& text) {
        QDragMoveEvent move(pos, Qt::MoveAction, nullptr, Qt::LeftButton, Qt::NoModifier);
        table->dragMoveEvent(&move);
        std::unique_ptr<QMimeData> mime(text_mime(text));
        QDropEvent drop(QPointF(pos), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        table->dropEvent(&drop);
        // Kept in a member because the event is gone once this helper returns.
        last_drop_accepted = drop.isAccepted();
    }
    bool last_drop_accepted = false;

private Q_SLOTS:
    void init() {
        table = std::make_unique<DropTable>();
        table->resize(900, 400);
        fill(*table);
        table->show();
        // Cell rectangles and grabbed pictures are of use only when the table has been laid out
        // and shown.
        QVERIFY(QTest::qWaitForWindowExposed(table.get()));
    }
    void cleanup() { table.reset(); }

    void insertion_index_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<TableColumn>("column");
        QTest::addColumn<int>("dy"); // from the cell's vertical centre
        QTest::addColumn<int>("index");
        // A position at or above the cell's centre means the row itself, anything lower the row
        // after it: in row 2, offset 0 gives 2 and offset 1 gives 3.
        QTest::newRow("exactly on the centre: above") << 2 << name_column << 0 << 2;
        QTest::newRow("one pixel lower: below") << 2 << name_column << 1 << 3;
        QTest::newRow("one pixel higher: above") << 2 << port_column << -1 << 2;
        QTest::newRow("lower half of the last row") << 4 << status_column << 2 << 5;
        QTest::newRow("upper half of the first row") << 0 << letter_column << -2 << 0;
        // The cell holds a widget but no item, so the position counts as the end, 5, although row
        // 1 is under the cursor.
        QTest::newRow("over a check-box cell: end") << 1 << auto_refresh_column << 0 << 5;
        QTest::newRow("over an empty cell: end") << 0 << ssh_column << -2 << 5;
    }
    void insertion_index() {
        QFETCH(int, row);
        QFETCH(TableColumn, column);
        QFETCH(int, dy);
        QFETCH(int, index);
        const QPoint pos = cell_point(*table, row, column, dy);
        QCOMPARE(table->insertion_index_at(pos), index);
        QDragMoveEvent move(pos, Qt::MoveAction, nullptr, Qt::LeftButton, Qt::NoModifier);
        table->dragMoveEvent(&move);
        QVERIFY(move.isAccepted());
        // The move handler must store the same index that insertion_index_at() returns, since the
        // marker is drawn from this field.
        QCOMPARE(table->drop_target_row, index);
    }

    void below_all_rows_is_the_end() {
        const QRect last = table->visualItemRect(table->item(4, name_column));
        // Twenty pixels below the last row there is no item, which again means the end.
        QCOMPARE(table->insertion_index_at(QPoint(last.center().x(), last.bottom() + 20)), 5);
    }

    void drop_data() {
        QTest::addColumn<int>("over_row");
        QTest::addColumn<int>("dy");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pressed_row"); // drag_source_row; -1: no press
        QTest::addColumn<int>("source");      // -1: nothing emitted
        QTest::addColumn<int>("target");
        // The lower half of row 3 gives index 4. The signal carries that index as counted before
        // the row is taken out, so the window still has to allow for the gap.
        QTest::newRow("B between D and E") << 3 << 5 << "1" << 1 << 1 << 4;
        QTest::newRow("E above A") << 0 << -5 << "4" << 4 << 4 << 0;
        QTest::newRow("A below E") << 4 << 5 << "0" << 0 << 0 << 5;
        // Index 2 and index 3 both leave row 2 where it is, so this row and the next two must emit
        // nothing. The lower half of row 1 is index 2 again.
        QTest::newRow("C just above itself") << 2 << -5 << "2" << 2 << -1 << -1;
        QTest::newRow("C just below itself") << 2 << 5 << "2" << 2 << -1 << -1;
        QTest::newRow("C on the lower half of B") << 1 << 5 << "2" << 2 << -1 << -1;
        // The same rule at the end: row 4 dropped at index 5 would not move.
        QTest::newRow("last row below all rows") << 4 << 5 << "4" << 4 << -1 << -1;
        // When the text is no number, the row remembered from the press, 3, takes its place.
        QTest::newRow("text not a number: the pressed row") << 0 << -5 << "x" << 3 << 3 << 0;
        // Blanks around the number are tolerated, and a readable number needs no remembered press.
        QTest::newRow("text with blanks") << 0 << -5 << " 2 " << -1 << 2 << 0;
        QTest::newRow("text not a number, no press") << 0 << -5 << "" << -1 << -1 << -1;
    }
    void drop() {
        QFETCH(int, over_row);
        QFETCH(int, dy);
        QFETCH(QString, text);
        QFETCH(int, pressed_row);
        QFETCH(int, source);
        QFETCH(int, target);
        // Set directly in place of a mouse press, to control the fallback on its own.
        table->drag_source_row = pressed_row;
        QSignalSpy moved(table.get(), &TargetTableWidget::row_moved);
        drag_to(cell_point(*table, over_row, name_column, dy), text);
        if (source < 0) {
            QCOMPARE(moved.size(), 0);
            // A drop that changes nothing must also be left unaccepted.
            QVERIFY(!last_drop_accepted);
        } else {
            QCOMPARE(moved.size(), 1);
            QCOMPARE(moved.first(), (QVariantList{source, target}));
            QVERIFY(last_drop_accepted);
        }
        QCOMPARE(table->drop_target_row, -1);
        // The table only announces the move and leaves its rows alone; putting them in order is up
        // to the window, which TestTargetMove checks.
        QCOMPARE(row_names(table.get()), (QStringList{"A0", "B0", "C0", "D0", "E0"}));
    }

    // The text 4 above the first row would be a valid move for the table's own drag, so here the
    // refusal can come only from own being false. Enter, move and drop are checked one by one, as
    // each handler is called directly.
    void foreign_drag_is_refused_everywhere() {
        table->own = false;
        QSignalSpy moved(table.get(), &TargetTableWidget::row_moved);
        const QPoint pos = cell_point(*table, 0, name_column, -5);
        std::unique_ptr<QMimeData> mime(text_mime("4"));
        QDragEnterEvent enter(pos, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        table->dragEnterEvent(&enter);
        QVERIFY(!enter.isAccepted());
        QDragMoveEvent move(pos, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        table->dragMoveEvent(&move);
        QVERIFY(!move.isAccepted());
        QCOMPARE(table->drop_target_row, -1);
        QVERIFY(red_rows(table->viewport()).isEmpty());
        QDropEvent drop(QPointF(pos), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        table->dropEvent(&drop);
        QVERIFY(!drop.isAccepted());
        QCOMPARE(moved.size(), 0);
    }

    void marker_follows_the_cursor_data() {
        QTest::addColumn<int>("over_row");
        QTest::addColumn<int>("dy");
        QTest::addColumn<int>(
            "line_row"); // the row whose top edge (or, past the end, bottom) it marks
        QTest::newRow("above row 2") << 2 << -3 << 2;
        // Three pixels below the centre of row 2 gives index 3, so the line belongs on the top
        // edge of row 3.
        QTest::newRow("below row 2") << 2 << 3 << 3;
        QTest::newRow("end") << 4 << 3 << 5;
    }
    void marker_follows_the_cursor() {
        QFETCH(int, over_row);
        QFETCH(int, dy);
        QFETCH(int, line_row);
        QVERIFY(red_rows(table->viewport()).isEmpty());
        QDragMoveEvent move(cell_point(*table, over_row, name_column, dy), Qt::MoveAction, nullptr,
                            Qt::LeftButton, Qt::NoModifier);
        table->dragMoveEvent(&move);
        // Index 5 has no row of its own, so the line moves to the bottom edge of row 4.
        const int y = line_row < 5 ? table->visualItemRect(table->item(line_row, name_column)).top()
                                   : table->visualItemRect(table->item(4, name_column)).bottom();
        QCOMPARE(table->marker_y(table->drop_target_row), y);
        const QList<int> red = red_rows(table->viewport());
        // All red pixels in the middle column must lie within two pixels of the expected height,
        // which allows for the thickness of the line.
        QVERIFY2(!red.isEmpty() && red.first() >= y - 2 && red.last() <= y + 2,
                 qPrintable(QStringLiteral("line expected at %1").arg(y)));
        // The triangles reach 5 px above and below the line at the edges only.
        const QImage image = table->viewport()->grab().toImage();
        // Four pixels above is outside the line's own tolerance, so red at the left edge has to
        // come from a triangle, and the middle column must be clear at that height.
        QVERIFY(is_marker_red(image.pixelColor(1, y - 4)));
        QVERIFY(!is_marker_red(image.pixelColor(image.width() / 2, y - 4)));

        QDragLeaveEvent leave;
        table->dragLeaveEvent(&leave);
        QCOMPARE(table->drop_target_row, -1);
        QVERIFY(red_rows(table->viewport()).isEmpty());
        // The same move sent again must bring the marker back, so leaving the table does not block
        // a drag that returns.
        table->dragMoveEvent(&move);
        QVERIFY(!red_rows(table->viewport()).isEmpty());
    }

    void empty_table_shows_no_marker() {
        table->setRowCount(0);
        // Forces a drop target although there is no row whose edge could be measured; painting
        // must cope with that and draw nothing.
        table->drop_target_row = 0;
        QVERIFY(red_rows(table->viewport()).isEmpty());
    }

    void press_and_drag_start_data() {
        QTest::addColumn<QList<QPoint>>("presses"); // (row, column) pairs; row -1: below the rows
        QTest::addColumn<int>("distance");    // of the move, in multiples of the start distance
        QTest::addColumn<int>("dragged_row"); // -1: no drag
        QTest::newRow("press on a row, long move: drag")
            << QList<QPoint>{{2, letter_column}} << 2 << 2;
        // Distance 0 stands for one pixel less than the start distance, the longest move that must
        // not start a drag.
        QTest::newRow("short move: no drag yet") << QList<QPoint>{{2, letter_column}} << 0 << -1;
        QTest::newRow("press below the rows: no drag")
            << QList<QPoint>{{-1, name_column}} << 2 << -1;
        // The second press hits no row and must wipe out what the first one stored, or row 3 would
        // be dragged from empty space.
        QTest::newRow("row press, then below the rows: no drag")
            << QList<QPoint>{{3, name_column}, {-1, name_column}} << 2 << -1;
        QTest::newRow("later press on another row replaces the first")
            << QList<QPoint>{{3, name_column}, {1, name_column}} << 2 << 1;
    }
    void press_and_drag_start() {
        QFETCH(QList<QPoint>, presses);
        QFETCH(int, distance);
        QFETCH(int, dragged_row);
        QWidget* viewport = table->viewport();
        const QRect last = table->visualItemRect(table->item(4, name_column));
        QPoint pos;
        for (const QPoint& p : presses) {
            // x holds the row and y the column. A negative row means a point 30 pixels below the
            // last row.
            pos = p.x() < 0 ? QPoint(last.center().x(), last.bottom() + 30)
                            : cell_point(*table, p.x(), p.y(), 0);
            mouse(viewport, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
            mouse(viewport, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
        }
        const int last_press_row = presses.last().x();
        // Checked after the release, so the stored row and position outlast letting go of the
        // button. A press below the rows stores -1, the same value as in the data.
        QCOMPARE(table->drag_source_row, last_press_row);
        QCOMPARE(bool(table->drag_start_pos), last_press_row >= 0);
        if (last_press_row >= 0)
            QCOMPARE(selected_row(table.get()), last_press_row);

        const int step = distance ? distance * QApplication::startDragDistance()
                                  : QApplication::startDragDistance() - 1;
        // Moves sideways only, so the cursor stays at the height of the pressed row.
        const QPoint to = pos + QPoint(step, 0);
        // A move without the button held never starts a drag.
        mouse(viewport, QEvent::MouseMove, to, Qt::NoButton, Qt::NoButton);
        QVERIFY(table->findChildren<QDrag*>().isEmpty());
        mouse(viewport, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);

        // The drag is released only once the event loop runs again.
        const QList<QDrag*> drags = table->findChildren<QDrag*>();
        if (dragged_row < 0) {
            QVERIFY(drags.isEmpty());
            // Without a drag the stored press must remain, so that a further move can still start
            // one.
            QCOMPARE(bool(table->drag_start_pos), last_press_row >= 0);
            return;
        }
        QCOMPARE(drags.size(), 1);
        // The row number travels as text, the form in which the drop tests hand it back to the
        // table.
        QCOMPARE(drags.first()->mimeData()->text(), QString::number(dragged_row));
        QVERIFY(!drags.first()->pixmap().isNull());
        // The picture under the cursor spans the cells from the name to the status, not the full
        // width of the row.
        const QRect row_rect =
            table->visualItemRect(table->item(dragged_row, name_column))
                .united(table->visualItemRect(table->item(dragged_row, status_column)));
        QCOMPARE(drags.first()->pixmap().size(), row_rect.size());
        // Measured from where the cursor is when the drag starts, not from the press, so the
        // picture appears exactly over its row.
        QCOMPARE(drags.first()->hotSpot(), to - row_rect.topLeft());
        // Dropped or not, the table is idle again once the drag has run.
        QVERIFY(!table->drag_start_pos);
        QCOMPARE(table->drag_source_row, -1);
        QCOMPARE(table->drop_target_row, -1);
        QCOMPARE(selected_row(table.get()), dragged_row);
    }
};

// The window's handling of a move: config.ini byte for byte, the rows and the selection.
class TestTargetMove : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<Main> main;

    // The window is built only after the file is written, since it is expected to show that file's
    // targets.
    void start(const QByteArray& config) {
        fixture->write_config(config);
        main = std::make_unique<Main>();
    }

private Q_SLOTS:
    void init() { fixture = std::make_unique<WindowFixture>(); }
    void cleanup() {
        // The window is destroyed before the fixture it was started on.
        main.reset();
        fixture.reset();
    }

    void move_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("target");
        QTest::addColumn<QByteArray>("after"); // empty: the file stays as it was
        QTest::addColumn<int>("selected");     // -1: the selection stays as it was
        const QStringList abcde{"A", "B", "C", "D", "E"};
        // The target index counts the rows before B is taken out. Index 4 lies between D and E;
        // without B everything behind it moves up by one, so B ends at row 3.
        QTest::newRow("B between D and E")
            << ini(abcde) << 1 << 4 << ini({"A", "C", "D", "B", "E"}) << 3;
        QTest::newRow("E above A") << ini(abcde) << 4 << 0 << ini({"E", "A", "B", "C", "D"}) << 0;
        QTest::newRow("A below E") << ini(abcde) << 0 << 5 << ini({"B", "C", "D", "E", "A"}) << 4;
        // Index 99 is treated as 5, the end of five rows, which puts B at row 4.
        QTest::newRow("target far past the end is clamped")
            << ini(abcde) << 1 << 99 << ini({"A", "C", "D", "E", "B"}) << 4;
        QTest::newRow("negative target is clamped")
            << ini(abcde) << 3 << -7 << ini({"D", "A", "B", "C", "E"}) << 0;
        // Five targets have rows 0 to 4, so 5 is just outside and must be ignored like a negative
        // source.
        QTest::newRow("source not a target's row") << ini(abcde) << 5 << 0 << QByteArray() << -1;
        QTest::newRow("negative source") << ini(abcde) << -1 << 2 << QByteArray() << -1;
        // Saving a move also sorts the sections: general goes before the targets even if the file
        // had it last.
        QTest::newRow("general after the targets goes first")
            << ini({"A", "B"}, "last") << 1 << 0 << ini({"B", "A"}) << 0;
        // Sections that are not targets keep their own order, zeta before general, and all targets
        // follow them. A moves from row 0 to the end of two, which is row 1.
        QTest::newRow("other sections keep their order before the targets")
            << QByteArray("[target:A]\r\nhost = a\r\n\r\n[zeta]\r\nk = 1\r\n\r\n") +
                   WindowFixture::general_section() + "[target:B]\r\nhost = b\r\n\r\n"
            << 0 << 2
            << QByteArray("[zeta]\r\nk = 1\r\n\r\n") + WindowFixture::general_section() +
                   "[target:B]\r\nhost = b\r\n\r\n[target:A]\r\nhost = a\r\n\r\n"
            << 1;
    }
    void move() {
        QFETCH(QByteArray, before);
        QFETCH(int, source);
        QFETCH(int, target);
        QFETCH(QByteArray, after);
        QFETCH(int, selected);
        start(before);
        // The cases that expect no change have five targets, so row 2 exists and must still be
        // selected afterwards.
        main->table->selectRow(2);
        const QStringList rows_before = row_names(main->table);
        // Through the table's signal, as a drop delivers it.
        Q_EMIT main->table->row_moved(source, target);
        if (after.isEmpty()) {
            QCOMPARE(file_or_unreadable(main->ini_path), before);
            QCOMPARE(row_names(main->table), rows_before);
            QCOMPARE(selected_row(main->table), 2);
            return;
        }
        QCOMPARE(file_or_unreadable(main->ini_path), after);
        // Parsing the expected bytes gives the section order to compare with the window's
        // configuration, so file, memory and table are all held to the same result.
        IniConfig expected;
        expected.read_bytes(after, QStringLiteral("config.ini"));
        QCOMPARE(main->cfg.sections(), expected.sections());
        QStringList names;
        for (const QString& s : expected.sections())
            if (s.startsWith("target:"))
                names << s.mid(7);
        // The names come from the section headers without "target:", which is seven characters
        // long.
        QCOMPARE(row_names(main->table), names);
        QCOMPARE(selected_row(main->table), selected);
    }

    void failed_save_keeps_the_new_order_in_memory_only() {
        ScriptedDialogs boxes;
        start(ini({"A", "B", "C"}));
        // A folder where the file was: the save cannot replace it.
        QVERIFY(QFile::remove(main->ini_path));
        QVERIFY(QDir().mkdir(main->ini_path));
        Q_EMIT main->table->row_moved(0, 3);
        const QList<DialogCall> errors = boxes.of_kind(DialogKind::critical);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().text.contains("Cannot write '" + main->ini_path + "'"),
                 qPrintable(errors.first().text));
        QCOMPARE(row_names(main->table), (QStringList{"A", "B", "C"}));
        QCOMPARE(main->cfg.sections(),
                 (QStringList{"general", "target:B", "target:C", "target:A"}));
        // The next successful save writes it.
        QVERIFY(QDir().rmdir(main->ini_path));
        main->on_target_row_moved(0, 0);
        main->on_target_row_moved(2, 0);
        QCOMPARE(file_or_unreadable(main->ini_path), ini({"A", "B", "C"}));
    }
};

// Written out by hand because two test classes share one QApplication, while QTEST_MAIN runs a
// single class.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int status = 0;
    {
        TestTargetReorder t;
        // qExec() returns a value other than zero when tests fail. Combining the results with |=
        // keeps a failure of the first class even if the second one passes.
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        TestTargetMove t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "test_target_reorder.moc"
