// The yardstick of the start-up benchmark: the smallest Qt program that shows a main window
// of the same size.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1020, 560);
    window.show();
    return app.exec();
}
