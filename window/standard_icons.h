#pragma once

#include <QIcon>
#include <QStyle>

// The style's icon of a kind, built once per style: the style reads its image files again
// on every request, and the table asks for the same icon on every row and every rebuild.
// GUI thread only.
QIcon standard_icon(const QStyle* style, QStyle::StandardPixmap kind);

// `icon` as it draws at `size`: QIcon never enlarges an image, so an icon that comes only
// smaller (the style's network drive has 16 px) gets a smoothly enlarged copy of its largest.
QIcon icon_drawn_at(const QIcon& icon, const QSize& size);
