#include "window/dark_theme.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>

void apply_dark(QApplication& app) {
    QPalette palette;
    const QColor base(30, 32, 36);
    const QColor mid(42, 46, 50);
    const QColor text(220, 225, 232);
    const QColor acc(66, 135, 245);

    // The two-argument form sets every colour group, so disabled and inactive widgets
    // look like active ones.
    palette.setColor(QPalette::Window, base);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, mid);
    palette.setColor(QPalette::AlternateBase, base);
    palette.setColor(QPalette::ToolTipBase, mid);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, mid);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Link, acc);
    palette.setColor(QPalette::Highlight, acc);
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    // A new palette's hint colour is half-transparent black, which vanishes on the dark
    // fields; this grey stands at about 4.9:1 on `mid`, well below the typed text.
    palette.setColor(QPalette::PlaceholderText, QColor(150, 155, 162));
    app.setPalette(palette);

    app.setStyle(APP_STYLE_NAME);

    // Without a notification service the toolkit draws a tray message in a balloon of its
    // own, on a fixed pale yellow; a style sheet gives its labels the palette's light text,
    // so the balloon takes the tooltip colours of this look instead.
    app.setStyleSheet(QStringLiteral("QToolBar QToolButton#qt_toolbar_ext_button {"
                                     " background-color: #d32f2f;"
                                     " color: #ffffff;"
                                     " border: 1px solid #ff6666;"
                                     " border-radius: 4px;"
                                     " font-size: 16px;"
                                     " font-weight: bold;"
                                     " padding: 2px 6px;"
                                     " margin-left: 4px;"
                                     " }"
                                     "QToolBar QToolButton#qt_toolbar_ext_button:hover {"
                                     " background-color: #f44336;"
                                     " }"
                                     "QBalloonTip { background-color: %1; }"
                                     "QBalloonTip QLabel { color: %2; }")
                          .arg(mid.name(), text.name()));

    QFont font;
    font.setPointSize(10);
    font.setBold(true);
    app.setFont(font);
}
