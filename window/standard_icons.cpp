/*
 * Keeps style icons in a map shared by all calls, and enlarges icons that come too small.
 * standard_icon fills the map on a miss and ties a style's entries to that style's lifetime, while
 * icon_drawn_at keeps no state.
 */
#include "window/standard_icons.h"

#include <QHash>
#include <QObject>
#include <algorithm>
#include <utility>

namespace {
using Key = std::pair<const QStyle*, int>;

QHash<Key, QIcon>& cache() {
    static QHash<Key, QIcon> icons;
    return icons;
}
} // namespace

QIcon standard_icon(const QStyle* style, QStyle::StandardPixmap kind) {
    if (!style)
        return QIcon();
    QHash<Key, QIcon>& icons = cache();
    const Key key{style, int(kind)};
    const auto found = icons.constFind(key);
    if (found != icons.constEnd())
        return *found;
    // Checked before the insert below, so a style gets one cleanup connection however many kinds
    // are requested.
    const bool first_of_style = std::none_of(icons.keyBegin(), icons.keyEnd(),
                                             [style](const Key& k) { return k.first == style; });
    // A new style may later be created at the address of a destroyed one.
    if (first_of_style)
        QObject::connect(style, &QObject::destroyed, [style] {
            cache().removeIf(
                [style](const QHash<Key, QIcon>::iterator& it) { return it.key().first == style; });
        });
    const QIcon icon = style->standardIcon(kind);
    icons.insert(key, icon);
    return icon;
}

QIcon icon_drawn_at(const QIcon& icon, const QSize& size) {
    if (icon.isNull() || icon.actualSize(size) == size)
        return icon;
    QIcon drawn;
    // This start value still gives a source image when the icon lists no sizes.
    QSize largest = icon.actualSize(size);
    for (const QSize& available : icon.availableSizes()) {
        drawn.addPixmap(icon.pixmap(available, 1.0));
        if (available.width() * available.height() > largest.width() * largest.height())
            largest = available;
    }
    // The aspect ratio is kept, so a 32x16 image wanted at 48x48 becomes 48x24.
    drawn.addPixmap(icon.pixmap(largest, 1.0).scaled(size, Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation));
    return drawn;
}
