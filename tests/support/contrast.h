#pragma once
// How readable a text is on its background, measured on what the toolkit drew.

#include <QColor>
#include <QImage>
#include <QRect>

#include <utility>

// WCAG's relative luminance and contrast ratio: 4.5 is the least for normal text, 3 for
// large text and hints.
double luminance(const QColor& c);
double contrast(const QColor& a, const QColor& b);

// In `area` of `shot`: the colour most pixels have (the background) and the one that stands out
// most from it (the text's ink).
std::pair<QColor, QColor> background_and_ink(const QImage& shot, const QRect& area);
