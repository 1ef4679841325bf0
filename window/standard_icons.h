#pragma once

#include <QIcon>
#include <QStyle>

// The style's icon of a kind, built once per style: the style reads its image files again
// on every request, and the table asks for the same icon on every row and every rebuild.
// GUI thread only.
QIcon standard_icon(const QStyle* style, QStyle::StandardPixmap kind);
