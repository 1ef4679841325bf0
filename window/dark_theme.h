#pragma once
// The program's one look: Fusion, a dark palette, a red toolbar overflow button, bold 10 pt.

#include <QString>

class QApplication;

inline const QString APP_STYLE_NAME = QStringLiteral("Fusion");

void apply_dark(QApplication& app);
