#pragma once
// The program's one look: Fusion, a dark palette, a red toolbar overflow button, bold 10 pt.

class QApplication;

void apply_dark(QApplication& app);
