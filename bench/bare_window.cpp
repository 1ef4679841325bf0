// The yardstick of the benchmarks: the smallest Qt program that shows a main window of the
// same size with an empty table of the same ten columns.

#include <QApplication>
#include <QMainWindow>
#include <QTableWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QTableWidget(0, 10, &window));
    window.resize(1020, 560);
    window.show();
    return app.exec();
}
